#!/usr/bin/env bash
# Pictures of qor, the desktop program, for the README: starts the real
# program under Xvfb on a demo data folder -- the demo's two news servers
# (newsd) plus a slow third one, a finished download of the demo set, a
# queued download and one that is still running -- and saves a PNG of every
# tab and tool window into OUTDIR (default: ./screenshots).
#
# Usage: scripts/screenshots.sh [OUTDIR]
# Sets up the machine (scripts/install-deps.sh) and builds what it needs
# first. QOR_DEMO_DIR keeps the demo's files in a folder of your choice.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${1:-$ROOT/screenshots}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

./scripts/install-deps.sh
export TZ=UTC LC_ALL=C.UTF-8
BUILD=${QOR_DEMO_BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "${QOR_JOBS:-2}" --target qor qor-cli newsd qor-demoset
QOR="$ROOT/$BUILD/src/ui/qor"
CLI="$ROOT/$BUILD/src/cli/qor-cli"
NEWSD="$ROOT/$BUILD/tests/newsd/newsd"
DEMOSET="$ROOT/$BUILD/tests/demoset/qor-demoset"
[ -x "$QOR" ] || { echo "qor was not built (Qt 6 Widgets missing?)" >&2; exit 1; }

WORK=${QOR_DEMO_DIR:-$(mktemp -d)}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
rm -rf "$WORK/posted" "$WORK/sets" "$WORK/Qor Home" "$WORK"/*.nzb "$WORK"/*.port
PIDS=()
cleanup() { for p in "${PIDS[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
say() { printf '\n== %s\n' "$*"; }

say "Three posted sets ($WORK/sets)"
mkdir -p "$WORK/posted" "$WORK/rarsrc"
cd "$WORK/posted"
printf 'Qor demo set\n============\n\nA text, a picture and a RAR set, posted as yEnc articles.\n' >"Qor demo - read me.txt"
head -c 700000 /dev/urandom >"demo-picture.jpg"
head -c 2500000 /dev/urandom >"$WORK/rarsrc/demo-video.mkv"
(cd "$WORK/rarsrc" && rar a -m0 -v1m -ep -idq "$WORK/posted/demo-video.rar" demo-video.mkv)
"$DEMOSET" --out "$WORK/sets/demo" --nzb "$WORK/demo.nzb" --group alt.binaries.qor.demo --article-bytes 256000 \
  --tag "demo$$" --second demo-video.part2.rar:2 ./* >/dev/null
cd "$ROOT"
# Served slowly, so its download still runs when the pictures are taken.
"$DEMOSET" --out "$WORK/sets/slow" --nzb "$WORK/holiday-video.nzb" --group alt.binaries.qor.demo \
  --article-bytes 256000 --tag "slow$$" --seeded "holiday-video.mkv:12000000:7" >/dev/null
# Never started: the queued job.
"$DEMOSET" --out "$WORK/sets/later" --nzb "$WORK/concert-photos.nzb" --group alt.binaries.qor.demo \
  --article-bytes 256000 --tag "later$$" --seeded "concert-1.jpg:900000:11" --seeded "concert-2.jpg:1100000:12" \
  --seeded "concert-3.jpg:800000:13" >/dev/null

say "News servers on free local ports"
start_newsd() {  # data folder, extra options; the port goes to <folder>.port
  local data=$1; shift
  "$NEWSD" --port 0 --data "$data" "$@" >"$data.port" 2>/dev/null &
  PIDS+=($!)
}
wait_port() {
  for _ in $(seq 1 200); do [ -s "$1.port" ] && break; sleep 0.05; done
  head -1 "$1.port"
}
start_newsd "$WORK/sets/demo/server1"
start_newsd "$WORK/sets/demo/server2"
# Its LIST also names some groups with articles, for the newsgroup manager.
start_newsd "$WORK/sets/slow/server1" --slow-articles 60 --synthetic-group alt.binaries.pictures 183422 \
  --synthetic-group alt.binaries.pictures.art 20417 --synthetic-group alt.binaries.movies 954310 \
  --synthetic-group alt.binaries.multimedia 412006 --synthetic-group alt.binaries.sounds.mp3 77215 \
  --synthetic-group comp.lang.c 3120 --groups alt.binaries.misc 12
PORT1=$(wait_port "$WORK/sets/demo/server1")
PORT2=$(wait_port "$WORK/sets/demo/server2")
PORT3=$(wait_port "$WORK/sets/slow/server1")
[ -n "$PORT1" ] && [ -n "$PORT2" ] && [ -n "$PORT3" ] || { echo "newsd did not start" >&2; exit 1; }

DATA="$WORK/Qor Home"
q() { "$CLI" --data "$DATA" "$@"; }
say "The data folder ($DATA)"
q server add demo1 --host 127.0.0.1 --port "$PORT1" --connections 4 >/dev/null
q server add demo2 --host 127.0.0.1 --port "$PORT2" --connections 2 >/dev/null
q server add demo-slow --host 127.0.0.1 --port "$PORT3" --connections 2 >/dev/null
q settings set AttDestPath "$WORK/downloads" >/dev/null
q nzb add "$WORK/demo.nzb" --server demo1 --now >/dev/null  # a finished job
q nzb add "$WORK/concert-photos.nzb" --server demo1 >/dev/null  # a queued one
q settings set LastServerName demo-slow >/dev/null
# The NZB file opened below takes the stored choices without asking (the
# pictures show the question on their own).
q settings set LastNZBPromptOnAdd 0 >/dev/null
# The Newsgroups tab: the current server's group list with counts, and categories of favourites.
q groups demo-slow --refresh --limit 1 >/dev/null
q category add "Demo sets" alt.binaries.qor.demo --server demo-slow >/dev/null
q category add Pictures alt.binaries.pictures alt.binaries.pictures.art --server demo-slow >/dev/null
q category add Videos alt.binaries.movies alt.binaries.multimedia --server demo-slow >/dev/null
q jobs

say "A web page offering the demo NZB file (the browser tab's first link)"
mkdir -p "$WORK/web"
cp "$WORK/demo.nzb" "$WORK/web/demo.nzb"
cat >"$WORK/web/index.html" <<'HTML'
<!DOCTYPE html><html><head><title>Qor demo sets</title></head>
<body style="font-family: sans-serif; margin: 2em">
<h1>Qor demo sets</h1>
<p>A text, a picture and a RAR set, posted to alt.binaries.qor.demo.</p>
<p><a href="demo.nzb">demo.nzb</a> (NZB file: a click hands it to Qor's NZB import)</p>
</body></html>
HTML
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$WORK/web" >"$WORK/web.port" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 200); do grep -q "port" "$WORK/web.port" && break; sleep 0.05; done
WEBPORT=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$WORK/web.port" | head -1)
printf 'Qor demo sets\thttp://127.0.0.1:%s/\r\n-\t\r\nQor project\thttps://example.org/qor\r\n' "$WEBPORT" >"$DATA/links.dat"
# The browser engine's sandbox refuses root; the demo page is local.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox"; fi

say "qor under Xvfb, pictures into $OUT"
rm -f "$OUT"/qor-*.png
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
# The running download: the slow server's NZB file, opened from the command line.
xvfb-run -a -s "-screen 0 1280x800x24" "$QOR" --data "$DATA" --screenshots "$OUT" --screenshot-delay 6 \
  "$WORK/holiday-video.nzb"
ls -l "$OUT"/qor-*.png
echo
echo "Demo folder: $WORK"
