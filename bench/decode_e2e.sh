#!/usr/bin/env bash
# End-to-end decode of a yEnc article set: qor-cli decode side by side with
# cat of the same files to /dev/null (the ceiling) and uudeview -i.
# Usage: bench/decode_e2e.sh BUILD_DIR [MIB] [RUNS]
set -euo pipefail
BUILD=${1:-build}
MIB=${2:-512}
RUNS=${3:-3}
WORK=${TMPDIR:-/tmp}/qor-decode-e2e-$MIB
CLI=$BUILD/src/cli/qor-cli
GEN=$BUILD/bench/gen_yenc_articles
if [ ! -f "$WORK/articles/00001.nws" ]; then
  "$GEN" "$WORK/articles" "$MIB"
fi
secs() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
cat "$WORK"/articles/*.nws >/dev/null   # page cache warm for everybody
for i in $(seq "$RUNS"); do
  c=$(secs sh -c "cat '$WORK'/articles/*.nws > /dev/null")
  rm -rf "$WORK/out-qor"; sync
  q=$(secs "$CLI" --data "$WORK/data" decode "$WORK"/articles/*.nws -o "$WORK/out-qor" --all)
  rm -rf "$WORK/out-uu"; mkdir -p "$WORK/out-uu"; sync
  u=$(secs uudeview -i -q -n -p "$WORK/out-uu/" "$WORK"/articles/*.nws)
  echo "run $i: cat ${c}s  qor-cli decode ${q}s  uudeview ${u}s"
done
cmp "$WORK/out-qor/bench-set.bin" "$WORK/out-uu/bench-set.bin" && echo "outputs identical"
