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
