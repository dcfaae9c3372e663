#!/usr/bin/env bash
# The main job, on this machine alone: two local news servers (newsd) serve
# a posted set of files -- a text, a picture and a RAR set, as multi-part
# yEnc articles, one of which only the second server has -- and qor-cli
# downloads it through its NZB file, finds the missing article on the
# second server, decodes and joins every file. Ends with the files, their
# checksums checked against the originals, and the RAR set unpacked.
#
# Sets up the machine (scripts/install-deps.sh) and builds what it needs
# first. QOR_DEMO_DIR keeps the demo's files in a folder of your choice.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

./scripts/install-deps.sh
export TZ=UTC LC_ALL=C.UTF-8
BUILD=${QOR_DEMO_BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "${QOR_JOBS:-2}" --target qor-cli newsd qor-demoset
QOR="$ROOT/$BUILD/src/cli/qor-cli"
NEWSD="$ROOT/$BUILD/tests/newsd/newsd"
DEMOSET="$ROOT/$BUILD/tests/demoset/qor-demoset"

WORK=${QOR_DEMO_DIR:-$(mktemp -d)}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
rm -rf "$WORK/posted" "$WORK/servers" "$WORK/Qor Home" "$WORK/downloads" "$WORK/unpacked" "$WORK/demo.nzb"
PIDS=()
cleanup() { for p in "${PIDS[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

say() { printf '\n== %s\n' "$*"; }

say "The posted files ($WORK/posted)"
mkdir -p "$WORK/posted" "$WORK/rarsrc"
cd "$WORK/posted"
cat >"Qor demo - read me.txt" <<'TEXT'
Qor demo set
============

This text, the picture and the RAR set beside it were posted as yEnc
articles to two local news servers. The second article of the RAR set's
second volume only exists on the second server: Qor asks there by its
message-id when the first server does not have it.
TEXT
head -c 700000 /dev/urandom >"demo-picture.jpg"
head -c 2500000 /dev/urandom >"$WORK/rarsrc/demo-video.mkv"
(cd "$WORK/rarsrc" && rar a -m0 -v1m -ep -idq "$WORK/posted/demo-video.rar" demo-video.mkv)
ls -l
"$DEMOSET" --out "$WORK/servers" --nzb "$WORK/demo.nzb" --group alt.binaries.qor.demo --article-bytes 256000 \
  --tag "demo$$" --second demo-video.part2.rar:2 ./*
cd "$ROOT"

say "Two news servers on free local ports"
start_newsd() {  # data folder; its port goes to <folder>.port
  "$NEWSD" --port 0 --data "$1" >"$1.port" 2>/dev/null &
  PIDS+=($!)
}
wait_port() {
  for _ in $(seq 1 200); do [ -s "$1.port" ] && break; sleep 0.05; done
  head -1 "$1.port"
}
start_newsd "$WORK/servers/server1"
start_newsd "$WORK/servers/server2"
PORT1=$(wait_port "$WORK/servers/server1")
PORT2=$(wait_port "$WORK/servers/server2")
[ -n "$PORT1" ] && [ -n "$PORT2" ] || { echo "newsd did not start" >&2; exit 1; }
echo "demo1: 127.0.0.1:$PORT1   demo2: 127.0.0.1:$PORT2 (has the article demo1 lacks)"

DATA="$WORK/Qor Home"
q() { echo "\$ qor-cli $*"; "$QOR" --data "$DATA" "$@"; }
say "The servers, as qor-cli knows them"
q server add demo1 --host 127.0.0.1 --port "$PORT1" --connections 4
q server add demo2 --host 127.0.0.1 --port "$PORT2" --connections 2
q server list

say "Download through the NZB file"
START=$(date +%s%N)
q download "$WORK/demo.nzb" --server demo1 -o "$WORK/downloads"
echo "downloaded in $(( ($(date +%s%N) - START) / 1000000 )) ms"

say "The files and their checksums"
cd "$WORK/posted"
sha256sum -- * >"$WORK/posted.sha256"
cd "$WORK/downloads"
ls -l
sha256sum -c --quiet "$WORK/posted.sha256" && echo "every file is identical to the one posted"

say "The RAR set, unpacked by the download itself"
cmp "$WORK/downloads/demo-video.mkv" "$WORK/rarsrc/demo-video.mkv" && echo "demo-video.mkv unpacked, identical to the original"
echo
echo "Demo folder: $WORK"
