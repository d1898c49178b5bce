#!/usr/bin/env bash
# `ktr info` on a large generated recording against `cat FILE > /dev/null` in
# the same run, with the file in the page cache; then peak memory.
# Usage: bench/bench_info.sh [BUILD_DIR] [SIZE ...]   (sizes default: 1G 256M; add 8G for the large case)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
shift || true
. bench/common.sh
SIZES=("${@:-${DEFAULT_SIZES[@]}}")

for size in "${SIZES[@]}"; do
  # shellcheck disable=SC2046
  f=$(recording info "$size" --seed 3 --size "$size" --configs 3 $(mix "$size"))
  bytes=$(stat -c %s "$f")
  tcat=$(best 3 sh -c "cat '$f' > /dev/null")
  tinfo=$(best 3 "$KTR" info -q "$f")
  rss=$( { /usr/bin/time -f %M "$KTR" info -q "$f" >/dev/null; } 2>&1 | tail -1)
  printf '%s (%d bytes): cat %.3fs (%.0f MB/s), ktr info %.3fs (%.0f MB/s), ratio %.2f (target >= 0.70), peak RSS %d KiB (target < 32768)\n' \
    "$size" "$bytes" "$tcat" "$(echo "$bytes/$tcat/1000000" | bc -l)" "$tinfo" "$(echo "$bytes/$tinfo/1000000" | bc -l)" \
    "$(echo "$tcat/$tinfo" | bc -l)" "$rss"
done
