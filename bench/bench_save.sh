#!/usr/bin/env bash
# Whole-command timings of `ktr save` and `ktr merge` on a large generated
# recording against cp / cat of the same bytes in the same run (files in the
# page cache), then peak memory of each command.
#   save to KTR (video + one PCM channel, whole and in 100M parts) vs cp SOURCE   target >= 0.75
#   save one PCM channel to WAV and the text channel to TXT     vs cat SOURCE    target >= 0.70
#   merge of the parts                                          vs cat PARTS>F   target >= 0.75
#   peak RSS of every command                                                    target < 48 MiB
# Usage: bench/bench_save.sh [BUILD_DIR] [SIZE ...]   (sizes default: 1G; add 8G for the large case)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
shift || true
SIZES=("${@:-1G}")
if [ ! -x "$BUILD/cli/ktr" ] || [ ! -x "$BUILD/tools/ktrgen/ktrgen" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$BUILD" --target ktr ktrgen >/dev/null
fi
KTR=$(realpath "$BUILD/cli/ktr")
KTRGEN=$(realpath "$BUILD/tools/ktrgen/ktrgen")
DATA=${KTR_BENCH_DIR:-/tmp/ktr-bench}
mkdir -p "$DATA"
OUT=$DATA/save-out
RUNS=${RUNS:-3}

best() {  # best wall time of N runs of a command, in seconds
  local n=$1; shift
  local best=""
  for _ in $(seq "$n"); do
    local s e t
    s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best" ] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
  done
  echo "$best"
}

rss() {  # peak resident set of a command, KiB
  { /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -1
}

report() {  # label bytes baseline-seconds command-seconds target
  local label=$1 bytes=$2 tb=$3 tc=$4 target=$5
  local ratio verdict
  ratio=$(echo "$tb/$tc" | bc -l)
  verdict=MISS
  if (( $(echo "$ratio >= $target" | bc -l) )); then verdict=ok; fi
  printf '  %-34s %7.3fs %6.0f MB/s   baseline %7.3fs   ratio %.2f (target >= %.2f) %s\n' \
    "$label" "$tc" "$(echo "$bytes/$tc/1000000" | bc -l)" "$tb" "$ratio" "$target" "$verdict"
}

for size in "${SIZES[@]}"; do
  src=$DATA/save-$size.ktr
  [ -f "$src" ] || "$KTRGEN" -o "$src" --seed 5 --size "$size" >/dev/null
  bytes=$(stat -c %s "$src")
  rm -rf "$OUT"; mkdir -p "$OUT"
  cat "$src" > /dev/null
  echo "$size recording: $src ($bytes bytes)"

  tcp=$(best "$RUNS" cp "$src" "$OUT/copy.ktr")
  tsave=$(best "$RUNS" "$KTR" save -q --force "$src" -o "$OUT/whole.ktr" -c 1,16)
  tsplit=$(best "$RUNS" "$KTR" save -q --force "$src" -o "$OUT/parts.ktr" -c 1,16 --split 100M)
  out=$(stat -c %s "$OUT/whole.ktr")
  echo "  KTR output: $out bytes ($(ls "$OUT"/parts.part*.ktr | wc -l) parts)"
  report "cp SOURCE" "$bytes" "$tcp" "$tcp" 1
  report "save -c 1,16 .ktr" "$bytes" "$tcp" "$tsave" 0.75
  report "save -c 1,16 .ktr --split 100M" "$bytes" "$tcp" "$tsplit" 0.75

  tcat=$(best "$RUNS" sh -c "cat '$src' > /dev/null")
  twav=$(best "$RUNS" "$KTR" save -q --force "$src" -o "$OUT/pcm.wav" -c 16)
  ttxt=$(best "$RUNS" "$KTR" save -q --force "$src" -o "$OUT/text.txt" -c 32)
  report "cat SOURCE > /dev/null" "$bytes" "$tcat" "$tcat" 1
  report "save -c 16 .wav" "$bytes" "$tcat" "$twav" 0.70
  report "save -c 32 .txt" "$bytes" "$tcat" "$ttxt" 0.70

  parts=("$OUT"/parts.part*.ktr)
  pbytes=$(cat "${parts[@]}" | wc -c)
  tjoin=$(best "$RUNS" sh -c "cat $(printf "'%s' " "${parts[@]}") > '$OUT/joined.ktr'")
  tmerge=$(best "$RUNS" "$KTR" merge -q --force "${parts[@]}" -o "$OUT/merged.ktr")
  report "cat PARTS > FILE" "$pbytes" "$tjoin" "$tjoin" 1
  report "merge PARTS" "$pbytes" "$tjoin" "$tmerge" 0.75

  echo "  peak RSS (target < 49152 KiB):"
  printf '    save .ktr %s KiB, save --split %s KiB, save .wav %s KiB, save .txt %s KiB, merge %s KiB\n' \
    "$(rss "$KTR" save -q --force "$src" -o "$OUT/whole.ktr" -c 1,16)" \
    "$(rss "$KTR" save -q --force "$src" -o "$OUT/parts.ktr" -c 1,16 --split 100M)" \
    "$(rss "$KTR" save -q --force "$src" -o "$OUT/pcm.wav" -c 16)" \
    "$(rss "$KTR" save -q --force "$src" -o "$OUT/text.txt" -c 32)" \
    "$(rss "$KTR" merge -q --force "${parts[@]}" -o "$OUT/merged.ktr")"
  rm -rf "$OUT"
done
