#!/usr/bin/env bash
# Whole-command timings of `ktr save` and `ktr merge` on a large generated
# recording against cp / cat of the same bytes in the same run (files in the
# page cache), then peak memory of each command. The wall-time ratio is the
# target; the CPU time of both is shown too, since on a busy machine the wall
# time follows the CPU share a process gets.
#   save to KTR (video + one PCM channel, whole and in 100M parts) vs cp SOURCE   target >= 0.75
#   save one PCM channel to WAV and the text channel to TXT     vs cat SOURCE    target >= 0.70
#   merge of the parts                                          vs cat PARTS>F   target >= 0.75
#   peak RSS of every command                                                    target < 48 MiB
# Usage: bench/bench_save.sh [BUILD_DIR] [SIZE ...]   (sizes default: 1G 256M; add 8G for the large case)
# The 256M recording has another channel mix (bench/common.sh: mix): video,
# two stereo sound channels and text.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
shift || true
. bench/common.sh
SIZES=("${@:-${DEFAULT_SIZES[@]}}")
OUT=$DATA/save-out
RUN=$OUT/run
RUNS=${RUNS:-3}

# One timed run: "wall cpu" in seconds (cpu = user + sys), output discarded.
timed() {
  local f
  f=$(mktemp)
  /usr/bin/time -o "$f" -f "%e %U %S" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$f"
  rm -f "$f"
}

# Empties the folder that every timed command writes into and lets the disk
# settle, so that no timed run pays for truncating or writing back an earlier
# run's output (on a disk mounted with discard that alone costs more than the
# copy).
fresh() {
  rm -rf "$RUN"
  mkdir -p "$RUN"
  sync
}

# Runs a baseline and a command alternately RUNS times (the machine's load
# drifts; alternating exposes both to the same drift), each writing into an
# empty folder, keeps the best wall and CPU time of each, and prints a line
# with both ratios.
# Usage: pair LABEL BYTES TARGET -- BASELINE... -- COMMAND...
pair() {
  local label=$1 bytes=$2 target=$3; shift 4
  local base=() cmd=()
  while [ "$1" != "--" ]; do base+=("$1"); shift; done; shift
  cmd=("$@")
  local bw="" bc_="" cw="" cc=""
  for _ in $(seq "$RUNS"); do
    fresh
    read -r w c < <(timed "${base[@]}")
    if [ -z "$bw" ] || (( $(echo "$w < $bw" | bc -l) )); then bw=$w; fi
    if [ -z "$bc_" ] || (( $(echo "$c < $bc_" | bc -l) )); then bc_=$c; fi
    fresh
    read -r w c < <(timed "${cmd[@]}")
    if [ -z "$cw" ] || (( $(echo "$w < $cw" | bc -l) )); then cw=$w; fi
    if [ -z "$cc" ] || (( $(echo "$c < $cc" | bc -l) )); then cc=$c; fi
  done
  local ratio verdict
  ratio=$(echo "$bw/$cw" | bc -l)
  verdict=MISS
  if (( $(echo "$ratio >= $target" | bc -l) )); then verdict=ok; fi
  printf '  %-32s %6.2fs %5.0f MB/s  baseline %6.2fs  ratio %.2f (>= %.2f) %-4s  cpu %5.2fs vs %5.2fs\n' \
    "$label" "$cw" "$(echo "$bytes/$cw/1000000" | bc -l)" "$bw" "$ratio" "$target" "$verdict" "$cc" "$bc_"
}

rss() {  # peak resident set of a command, KiB
  { /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -1
}

for size in "${SIZES[@]}"; do
  # shellcheck disable=SC2046
  src=$(recording save "$size" --seed 5 --size "$size" $(mix "$size"))
  bytes=$(stat -c %s "$src")
  rm -rf "$OUT"; mkdir -p "$OUT"
  echo "$size recording: $src ($bytes bytes); best of $RUNS alternating runs, wall time ratio against the baseline"

  "$KTR" save -q --force "$src" -o "$OUT/parts.ktr" -c 1,16 --split 100M >/dev/null
  echo "  KTR output of channels 1,16: $(stat -c %s "$OUT/parts.part0.ktr") bytes in part 0, $(ls "$OUT"/parts.part*.ktr | wc -l) parts"
  pair "save -c 1,16 .ktr" "$bytes" 0.75 -- cp "$src" "$RUN/copy.ktr" -- \
    "$KTR" save -q --force "$src" -o "$RUN/whole.ktr" -c 1,16
  pair "save -c 1,16 .ktr --split 100M" "$bytes" 0.75 -- cp "$src" "$RUN/copy.ktr" -- \
    "$KTR" save -q --force "$src" -o "$RUN/parts.ktr" -c 1,16 --split 100M
  pair "save -c 16 .wav" "$bytes" 0.70 -- sh -c "cat '$src' > /dev/null" -- \
    "$KTR" save -q --force "$src" -o "$RUN/pcm.wav" -c 16
  pair "save -c 32 .txt" "$bytes" 0.70 -- sh -c "cat '$src' > /dev/null" -- \
    "$KTR" save -q --force "$src" -o "$RUN/text.txt" -c 32
  parts=("$OUT"/parts.part*.ktr)
  pbytes=$(cat "${parts[@]}" | wc -c)
  pair "merge PARTS" "$pbytes" 0.75 -- sh -c "cat $(printf "'%s' " "${parts[@]}") > '$RUN/joined.ktr'" -- \
    "$KTR" merge -q --force "${parts[@]}" -o "$RUN/merged.ktr"
  fresh

  echo "  peak RSS (target < 49152 KiB):"
  printf '    save .ktr %s KiB, save --split %s KiB, save .wav %s KiB, save .txt %s KiB, merge %s KiB\n' \
    "$(rss "$KTR" save -q --force "$src" -o "$RUN/whole.ktr" -c 1,16)" \
    "$(rss "$KTR" save -q --force "$src" -o "$RUN/parts.ktr" -c 1,16 --split 100M)" \
    "$(rss "$KTR" save -q --force "$src" -o "$RUN/pcm.wav" -c 16)" \
    "$(rss "$KTR" save -q --force "$src" -o "$RUN/text.txt" -c 32)" \
    "$(rss "$KTR" merge -q --force "${parts[@]}" -o "$RUN/merged.ktr")"
  rm -rf "$OUT"
done
