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

# Best wall time of RUNS runs of a command (seconds), with the CPU time
# (user + system) and the peak RSS (KiB) of that run. On a shared machine the
# CPU time is the steadier measure; both are reported.
best_time=""
best_cpu=""
best_rss=""
measure() {
  best_time=""
  best_cpu=""
  best_rss=""
  for _ in $(seq "$RUNS"); do
    rm -f "$WORK/out.avi"
    local t0 t1 t cpu rss
    t0=$(date +%s.%N)
    /usr/bin/time -f '%M %U %S' -o "$WORK/usage" "$@" >/dev/null
    t1=$(date +%s.%N)
    read -r rss cpu < <(tail -n 1 "$WORK/usage" | awk '{ printf "%d %.2f\n", $1, $2 + $3 }')
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best_time" ] || awk -v t="$t" -v b="$best_time" 'BEGIN { exit !(t < b) }'; then
      best_time=$t
      best_cpu=$cpu
      best_rss=$rss
    fi
  done
}

frames_of() { ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 "$1"; }
rate() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.1f", n / t }'; }
ratio() { awk -v a="$1" -v b="$2" -v c="$3" -v d="$4" 'BEGIN { printf "%.2f", (a / b) / (c / d) }'; }

measure "$KTR" save "$WORK/rec.ktr" -o "$WORK/out.avi" -c 1 --force -q
ktr_time=$best_time ktr_cpu=$best_cpu ktr_rss=$best_rss
ktr_frames=$(frames_of "$WORK/out.avi")

measure ffmpeg -v error -threads 1 -i "$WORK/video.m4v" -vf scale=512:384 -c:v rawvideo -pix_fmt bgr24 -r 25 \
  -f avi -y "$WORK/out.avi"
ff_time=$best_time ff_cpu=$best_cpu ff_rss=$best_rss
ff_frames=$(frames_of "$WORK/out.avi")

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
