#!/usr/bin/env bash
# Whole-command timings of `ktr save` to a film and to lossless sound on a
# large generated recording against cp / cat of the same bytes in the same
# run (files in the page cache), then peak memory of each command.
#   save video + one PCM channel to MKV (pictures copied)   vs cp SOURCE             target >= 0.6
#   save one PCM channel to FLAC                             vs cat SOURCE >/dev/null target >= 0.7
#   peak RSS of every command                                                         target < 64 MiB
# MP4 (pictures made again as H.264) is timed once, for information: its speed
# is the encoder's.
# The machine's load average is printed before and after each size: on a
# shared machine the ratios are only comparable between runs at a like load.
# Usage: bench/bench_film.sh [BUILD_DIR] [SIZE ...]   (sizes default: 1G 256M)
#        RUNS=N (default 3) alternating runs of each pair, the best kept
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
shift || true
. bench/common.sh
SIZES=("${@:-${DEFAULT_SIZES[@]}}")
OUT=$DATA/film-out
RUN=$OUT/run
RUNS=${RUNS:-3}

for size in "${SIZES[@]}"; do
  # shellcheck disable=SC2046
  src=$(recording save "$size" --seed 5 --size "$size" $(mix "$size"))
  bytes=$(stat -c %s "$src")
  rm -rf "$OUT"; mkdir -p "$OUT"
  echo "$size recording: $src ($bytes bytes); best of $RUNS alternating runs, wall time ratio against the baseline"
  echo "  load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  pair "save -c 1,16 .mkv" "$bytes" 0.6 -- cp "$src" "$RUN/copy.ktr" -- \
    "$KTR" save -q --force "$src" -o "$RUN/film.mkv" -c 1,16
  pair "save -c 16 .flac" "$bytes" 0.7 -- sh -c "cat '$src' > /dev/null" -- \
    "$KTR" save -q --force "$src" -o "$RUN/sound.flac" -c 16
  fresh
  echo "  peak RSS (target < 65536 KiB):"
  printf '    save .mkv %s KiB, save .flac %s KiB\n' \
    "$(rss "$KTR" save -q --force "$src" -o "$RUN/film.mkv" -c 1,16)" \
    "$(rss "$KTR" save -q --force "$src" -o "$RUN/sound.flac" -c 16)"
  if [ "${MP4:-1}" = 1 ] && [ "$size" = 256M ]; then
    fresh
    read -r w c < <(timed "$KTR" save -q --force "$src" -o "$RUN/film.mp4" -c 1,16)
    printf '  save -c 1,16 .mp4 (H.264 made again): %ss wall, %ss cpu, %s KiB peak\n' "$w" "$c" \
      "$(rss "$KTR" save -q --force "$src" -o "$RUN/film.mp4" -c 1,16)"
  fi
  echo "  load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -rf "$OUT"
done
