#!/usr/bin/env bash
# Times the AVI export of one 512x288 MPEG-4 channel (one picture per 40 ms)
# with the uncompressed codec against FFmpeg's equivalent command on the same
# frames, in the same run:
#   ffmpeg -threads 1 -i video.m4v -vf scale=512:384 -c:v rawvideo \
#          -pix_fmt bgr24 -r 25 -f avi out.avi
# and reports the throughput ratio (target: ktr at least 1.2 x FFmpeg) and
# the peak memory of both.
#
# Environment: BUILD (build folder, default build-release, built when the
# tools are missing), SECONDS_OF_VIDEO (default 60), RUNS (best of, default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-release}
LENGTH=${SECONDS_OF_VIDEO:-60}
RUNS=${RUNS:-3}

KTR=$BUILD/cli/ktr
KTRGEN=$BUILD/tools/ktrgen/ktrgen
if [ ! -x "$KTR" ] || [ ! -x "$KTRGEN" ]; then
  echo "== building ktr and ktrgen (Release) in $BUILD" >&2
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKTR_BUILD_BENCH=OFF >/dev/null
  cmake --build "$BUILD" --target ktr ktrgen -j "${JOBS:-2}" >/dev/null
fi
command -v ffmpeg >/dev/null || { echo "bench_avi: ffmpeg is needed" >&2; exit 1; }

# Outputs go to memory when possible, so that the disk's write-back does not
# decide the result.
BENCH_DIR=${BENCH_DIR:-$( [ -d /dev/shm ] && [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}
WORK=$(mktemp -d "$BENCH_DIR/ktr-bench-avi.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

"$KTRGEN" -o "$WORK/rec.ktr" --seed 1 --seconds "$LENGTH" --channels video --video-channels 1 \
  --width 512 --height 288 --fps 25 --m4v "$WORK/video.m4v" -q
FRAMES=$((LENGTH * 25))

# One timed run of a command: wall seconds, CPU seconds (user + system) and
# peak RSS (KiB) into run_time, run_cpu, run_rss.
timed() {
  rm -f "$WORK/out.avi"
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M %U %S' -o "$WORK/usage" "$@" >/dev/null
  t1=$(date +%s.%N)
  read -r run_rss run_cpu < <(tail -n 1 "$WORK/usage" | awk '{ printf "%d %.2f\n", $1, $2 + $3 }')
  run_time=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
}
less_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
frames_of() { ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 "$1"; }
rate() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.1f", n / t }'; }
ratio() { awk -v a="$1" -v b="$2" -v c="$3" -v d="$4" 'BEGIN { printf "%.2f", (a / b) / (c / d) }'; }

# The two commands take turns, so that a busy spell of a shared machine
# falls on both; each keeps its best wall time (with that run's CPU time
# and peak memory). On a shared machine the CPU time is the steadier measure.
ktr_time="" ff_time=""
for _ in $(seq "$RUNS"); do
  timed "$KTR" save "$WORK/rec.ktr" -o "$WORK/out.avi" -c 1 --force -q
  ktr_frames=$(frames_of "$WORK/out.avi")
  if [ -z "$ktr_time" ] || less_than "$run_time" "$ktr_time"; then
    ktr_time=$run_time ktr_cpu=$run_cpu ktr_rss=$run_rss
  fi
  timed ffmpeg -v error -threads 1 -i "$WORK/video.m4v" -vf scale=512:384 -c:v rawvideo -pix_fmt bgr24 -r 25 \
    -f avi -y "$WORK/out.avi"
  ff_frames=$(frames_of "$WORK/out.avi")
  if [ -z "$ff_time" ] || less_than "$run_time" "$ff_time"; then
    ff_time=$run_time ff_cpu=$run_cpu ff_rss=$run_rss
  fi
done

printf 'AVI export, one 512x288 MPEG-4 channel, %d s (%d pictures), uncompressed, best of %d\n' \
  "$LENGTH" "$FRAMES" "$RUNS"
printf '  %-8s %8s %8s %10s %10s %12s\n' "" "wall s" "cpu s" "frames" "frames/s" "peak KiB"
printf '  %-8s %8s %8s %10d %10s %12d\n' "ktr" "$ktr_time" "$ktr_cpu" "$ktr_frames" \
  "$(rate "$ktr_frames" "$ktr_time")" "$ktr_rss"
printf '  %-8s %8s %8s %10d %10s %12d\n' "ffmpeg" "$ff_time" "$ff_cpu" "$ff_frames" \
  "$(rate "$ff_frames" "$ff_time")" "$ff_rss"
printf '  throughput ratio ktr/ffmpeg: %s x by wall time, %s x by CPU time (target >= 1.2 x)\n' \
  "$(ratio "$ktr_frames" "$ktr_time" "$ff_frames" "$ff_time")" \
  "$(ratio "$ktr_frames" "$ktr_cpu" "$ff_frames" "$ff_cpu")"
printf '  load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
