#!/usr/bin/env bash
# Whole-command timings of the many-recordings form of `ktr save`, and of the
# answers a shell waits for while typing.
#   -j 2 over 8 recordings: throughput against -j 1
#     CPU-bound (AVI in MPEG-4: every picture decoded and encoded)   target >= 1.6 x
#     (the default uncompressed AVI would be bound by writing ~140 x the input)
#     I/O-bound (KTR copy of video + one audio channel)    target >= 1.0 x
#   ktr --help, and the bash completion of `ktr save FILE -c` (a new bash: reads the script, runs ktr once)   target < 20 ms
# Usage: bench/bench_batch.sh [BUILD_DIR] [SIZE]   (SIZE of each recording, default 128M)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
SIZE=${2:-128M}
. bench/common.sh
RUNS=${RUNS:-2}
IN=$DATA/batch-$SIZE
OUT=$DATA/batch-out
mkdir -p "$IN"
for i in 1 2 3 4 5 6 7 8; do
  f=$(recording "batch$i" "$SIZE" --size "$SIZE" --seed "$i")
  ln -sf "$f" "$IN/rec$i.ktr"
done

batch() {  # JOBS EXT CHANNELS [OPTIONS...]
  local jobs=$1 ext=$2 channels=$3
  shift 3
  rm -rf "$OUT"
  "$KTR" save "$IN" -j "$jobs" -c "$channels" "$@" -q -o "$OUT/{stem}.$ext" >/dev/null
}
for kind in "avi 1 --codec mpeg4" "ktr 1,16"; do
  set -- $kind
  one=$(best "$RUNS" batch 1 "$@")
  two=$(best "$RUNS" batch 2 "$@")
  printf '%s: -j 1 %.2f s, -j 2 %.2f s, speed-up %.2f x\n' "$1" "$one" "$two" "$(echo "$one / $two" | bc -l)"
done
rm -rf "$OUT"

help=$(best 10 "$KTR" --help)
"$KTR" --completion bash > "$DATA/ktr.bash"
small=$(recording small 1M --size 1M)
complete_c() {
  PATH="$(dirname "$KTR"):$PATH" bash -c "source '$DATA/ktr.bash'; COMP_WORDS=(ktr save '$small' -c ''); COMP_CWORD=4; _ktr"
}
comp=$(best 10 complete_c)
printf 'ktr --help %.1f ms, completion of -c (1 MiB recording) %.1f ms\n' \
  "$(echo "$help * 1000" | bc -l)" "$(echo "$comp * 1000" | bc -l)"
