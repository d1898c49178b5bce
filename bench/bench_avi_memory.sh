#!/usr/bin/env bash
# Peak memory (RSS, /usr/bin/time) of the AVI export, uncompressed, for:
#   cam1     one 512x288 camera, 10 s (ktrgen)
#   cam4     four 512x288 cameras, 10 s (ktrgen)
#   empty1   one 4096x4096 camera with 200 empty frames in one second and a
#            sound channel (a recording of under 1 KB; no frame is written)
#   empty4   the same with four cameras (an output frame of 8192x8192)
#   big      one 4096x4096 camera, 200 real frames in two seconds (ktrgen;
#            its decoder holds several pictures of its own)
# The target: under 64 MiB plus the pictures of one output frame (a
# 512x384 frame is 0.6 MiB, a 4096x4096 one 48 MiB, an 8192x8192 one 192 MiB).
#
# Environment: BUILD (build folder, default build-release, built when ktr or
# ktrgen is missing), CASES (default "cam1 cam4 empty1 empty4"; add big for
# the real 4096x4096 stream, whose recording takes ktrgen about two minutes
# and whose AVI is 5 GB).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-release}
source bench/common.sh
CASES=${CASES:-cam1 cam4 empty1 empty4}
OUT_DIR=${BENCH_DIR:-$( [ -d /dev/shm ] && [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}
WORK=$(mktemp -d "$OUT_DIR/ktr-bench-avimem.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
# A recording of CAMERAS 4096x4096 cameras (channels 0..) and a PCM sound
# channel 16: a header, a time record, 200 empty frames, a time record.
empty_recording() {
  local cameras=$1 body="" c i
  body="Cam\0"
  for ((c = 0; c < cameras; c++)); do body+="\\x$(printf %02x $c)\\x01mp4v\0Camera\0-width=4096 -height=4096\0"; done
  body+="\\x10\\x02pcm\0Mic\0-rate=8000 -bits=16 -mono\0\\xa5"
  local length
  length=$(printf "$body" | wc -c)
  {
    le32 $((0xA505A5A5)); le16 "$length"; le16 0; printf "$body"
    le32 $((0xA5A5A505)); le32 100; le32 0
    for ((i = 0; i < 200; i++)); do le16 0; printf '\xc0'; printf "\\x$(printf %02x $((i % cameras)))"; done
    le32 $((0xA5A5A505)); le32 101; le32 0
  }
}

input() {
  case "$1" in
    cam1) recording avimem-cam1 10s --seconds 10 --channels video ;;
    cam4) recording avimem-cam4 10s --seconds 10 --channels video --video-channels 4 ;;
    empty1) empty_recording 1 > "$WORK/empty1.ktr"; echo "$WORK/empty1.ktr" ;;
    empty4) empty_recording 4 > "$WORK/empty4.ktr"; echo "$WORK/empty4.ktr" ;;
    big) recording avimem-big 2s --seconds 2 --fps 100 --width 4096 --height 4096 --quality 31 --channels video ;;
  esac
}

printf "%-8s %10s %10s %8s\n" case bytes "peak MiB" seconds
for c in $CASES; do
  in=$(input "$c")
  /usr/bin/time -f '%M %e' -o "$WORK/usage" "$KTR" save "$in" -o "$WORK/out.avi" --force -q >/dev/null
  read -r rss secs < "$WORK/usage"
  printf "%-8s %10s %10.1f %8s\n" "$c" "$(stat -c %s "$in")" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$secs"
  rm -f "$WORK/out.avi"
done
