#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the main
# build's tests, the same tests under AddressSanitizer + UndefinedBehavior-
# Sanitizer (clang, which also builds the fuzz targets), short fuzz runs,
# and the services the integration tests talk to.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

./scripts/install-deps.sh

export TZ=UTC LC_ALL=C.UTF-8 LANG=C.UTF-8
JOBS=${QOR_JOBS:-2}
FUZZ_SECONDS=${QOR_FUZZ_SECONDS:-4}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export QT_QPA_PLATFORM=offscreen

step() { printf '\n=== %s (%s)\n' "$*" "$(date +%T)"; }
# ctest, leaving out the lines of tests that start and pass (the summary,
# every failure and its output stay).
run_ctest() { ctest "$@" | grep -vE '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$'; }

step "engine layers (no include from a lower folder to a higher one)"
./scripts/layers.sh

step "main build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_WERROR=ON >/dev/null
cmake --build build -j "$JOBS"

# Services for the integration tests; each stops again when we leave.
cleanup() { for s in "${STARTED[@]:-}"; do [ -n "$s" ] && "$s" stop || true; done; }
STARTED=()
trap cleanup EXIT
for svc in scripts/services/*.sh; do
  [ -x "$svc" ] || continue
  step "starting $(basename "$svc" .sh)"
  if "$svc" start; then STARTED+=("$ROOT/$svc"); else echo "$(basename "$svc") could not start; its tests will say so"; fi
done

step "tests"
run_ctest --test-dir build -j "$JOBS" --output-on-failure --timeout 900

step "sanitizer build (clang, ASan + UBSan, fuzz targets)"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="-O1" -DCMAKE_CXX_FLAGS="-O1" \
  -DQOR_SANITIZE=address,undefined -DQOR_FUZZ=ON -DQOR_BUILD_BENCH=OFF -DQOR_BUILD_GUI=OFF >/dev/null
cmake --build build-asan -j "$JOBS"

step "tests under ASan + UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest --test-dir build-asan -j "$JOBS" --output-on-failure --timeout 900

step "threaded tests under ThreadSanitizer (clang)"
TSAN_TESTS=(test_common test_servers)
for t in test_jobs test_download test_extract test_cache test_shell test_headers test_catalogue; do [ -d "tests/${t#test_}" ] && TSAN_TESTS+=("$t"); done
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="-O1" -DCMAKE_CXX_FLAGS="-O1" \
  -DQOR_SANITIZE=thread -DQOR_BUILD_BENCH=OFF -DQOR_BUILD_GUI=OFF >/dev/null
cmake --build build-tsan -j "$JOBS" --target "${TSAN_TESTS[@]}"
for t in "${TSAN_TESTS[@]}"; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/tests/$t" --gtest_brief=1
done

step "fuzz runs (${FUZZ_SECONDS}s each)"
./scripts/fuzz-smoke.sh build-asan "$FUZZ_SECONDS"

step "all tests passed"
