#!/usr/bin/env bash
# Runs every fuzz target of a build for a few seconds on its seed corpus,
# with a fixed seed. Usage: fuzz-smoke.sh BUILD_DIR SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-asan}
SECONDS_EACH=${2:-4}
shift 2 || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$BUILD"/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  seeds=fuzz/corpus/$t
  [ -d "$seeds" ] || seeds=
  if ! ASAN_OPTIONS=detect_leaks=1 "$BUILD/fuzz/$t" -seed=1 -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 \
       -artifact_prefix="$work/" "$work/$t" $seeds >"$work/$t.log" 2>&1; then
    tail -40 "$work/$t.log"
    echo "fuzz: $t FAILED"
    exit 1
  fi
  printf 'fuzz: %-28s %s\n' "$t" "$(grep -Eo "Done [0-9]+ runs in [0-9]+ second" "$work/$t.log" | head -1)"
done
