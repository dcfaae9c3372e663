#!/usr/bin/env bash
# Installs everything Qor needs on Debian 12 (bookworm). Idempotent: quiet and
# quick when all is present. Works as root or as a user with sudo.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang llvm libclang-rt-14-dev
  libssl-dev openssl ca-certificates zlib1g-dev
  libpugixml-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev xvfb xauth qt6-webengine-dev
  inn2
  libunrar-dev libunrar5 rar unrar
  uudeview par2 hyperfine
  debian-archive-keyring locales
)

# A comma-decimal locale for the tests that show numbers never follow the C
# library's locale. Quick and quiet when it is there already.
ensure_test_locale() {
  if locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then return 0; fi
  command -v locale-gen >/dev/null || return 0
  if ! grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  ensure_test_locale
  exit 0
fi

echo "install-deps: installing ${missing[*]}"

# libunrar and rar live in bookworm's non-free component.
NONFREE=/etc/apt/sources.list.d/qor-nonfree.sources
if [ ! -f "$NONFREE" ]; then
  $SUDO apt-get -qq update >/dev/null
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -qq install -y debian-archive-keyring >/dev/null
  $SUDO tee "$NONFREE" >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

APT=(env DEBIAN_FRONTEND=noninteractive apt-get -qq -y --no-install-recommends
     -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
$SUDO apt-get -qq update >/dev/null
# INN2's post-install step fails until inn.conf names the host, which only
# exists once the package is unpacked: install, fill in inn.conf, configure again.
if ! $SUDO "${APT[@]}" install "${missing[@]}" >/tmp/qor-apt.log 2>&1; then
  "$(dirname "$0")/inn-preseed.sh"
  $SUDO env DEBIAN_FRONTEND=noninteractive dpkg --force-confdef --force-confold --configure -a >>/tmp/qor-apt.log 2>&1 || true
  $SUDO "${APT[@]}" install "${missing[@]}" >>/tmp/qor-apt.log 2>&1 || { cat /tmp/qor-apt.log; exit 1; }
fi
"$(dirname "$0")/inn-preseed.sh"
ensure_test_locale
echo "install-deps: done"
