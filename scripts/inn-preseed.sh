#!/usr/bin/env bash
# Makes /etc/news/inn.conf acceptable to INN2's package set-up: it needs the
# host names and a bind address before its post-install step succeeds.
set -eu
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
CONF=/etc/news/inn.conf
$SUDO mkdir -p /etc/news
if [ ! -f "$CONF" ]; then
  echo "# seeded for local use" | $SUDO tee "$CONF" >/dev/null
fi
set_key() {
  if grep -q "^$1:" "$CONF"; then
    $SUDO sed -i "s|^$1:.*|$1: $2|" "$CONF"
  else
    echo "$1: $2" | $SUDO tee -a "$CONF" >/dev/null
  fi
}
set_key domain localdomain
set_key pathhost qor-test.localdomain
set_key server 127.0.0.1
set_key fromhost localhost.localdomain
set_key bindaddress 127.0.0.1
set_key artcutoff 0
