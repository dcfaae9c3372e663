#!/usr/bin/env bash
# Sets up the machine, builds Qor and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
export TZ=UTC LC_ALL=C.UTF-8
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${QOR_JOBS:-2}"
DATA=${QOR_DEMO_DATA:-$(mktemp -d)/Qor Home}
echo
echo "qor-cli --data \"$DATA\" paths"
./build/src/cli/qor-cli --data "$DATA" paths
echo
echo "qor-cli --data \"$DATA\" settings"
./build/src/cli/qor-cli --data "$DATA" settings
