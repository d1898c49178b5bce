#!/usr/bin/env bash
# `ktr info` on a large generated recording against `cat FILE > /dev/null` in
# the same run, with the file in the page cache; then peak memory.
# Usage: bench/bench_info.sh [BUILD_DIR] [SIZE ...]   (sizes default: 1G; add 8G for the large case)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
shift || true
SIZES=("${@:-1G}")
if [ ! -x "$BUILD/cli/ktr" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$BUILD" --target ktr ktrgen >/dev/null
fi
KTR=$BUILD/cli/ktr
KTRGEN=$BUILD/tools/ktrgen/ktrgen
DATA=${KTR_BENCH_DIR:-/tmp/ktr-bench}
mkdir -p "$DATA"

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

for size in "${SIZES[@]}"; do
  f=$DATA/info-$size.ktr
  [ -f "$f" ] || "$KTRGEN" -o "$f" --seed 3 --size "$size" --configs 3 >/dev/null
  bytes=$(stat -c %s "$f")
  cat "$f" > /dev/null
  tcat=$(best 3 sh -c "cat '$f' > /dev/null")
  tinfo=$(best 3 "$KTR" info -q "$f")
  rss=$( { /usr/bin/time -f %M "$KTR" info -q "$f" >/dev/null; } 2>&1 | tail -1)
  printf '%s (%d bytes): cat %.3fs (%.0f MB/s), ktr info %.3fs (%.0f MB/s), ratio %.2f (target >= 0.70), peak RSS %d KiB (target < 32768)\n' \
    "$size" "$bytes" "$tcat" "$(echo "$bytes/$tcat/1000000" | bc -l)" "$tinfo" "$(echo "$bytes/$tinfo/1000000" | bc -l)" \
    "$(echo "$tcat/$tinfo" | bc -l)" "$rss"
done
