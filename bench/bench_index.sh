#!/usr/bin/env bash
# `ktr index` on a large generated recording against `cat FILE > /dev/null`
# in the same run, with the file in the page cache; then the completeness
# check on the indexed recording, and peak memory of both.
# Usage: bench/bench_index.sh [BUILD_DIR] [SIZE ...]   (sizes default: 1G 256M)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
shift || true
. bench/common.sh
SIZES=("${@:-${DEFAULT_SIZES[@]}}")

for size in "${SIZES[@]}"; do
  # shellcheck disable=SC2046
  f=$(recording index "$size" --seed 3 --size "$size" --configs 3 $(mix "$size"))
  bytes=$(stat -c %s "$f")
  tcat=$(best 3 sh -c "cat '$f' > /dev/null")
  tindex=$(best 3 "$KTR" index -q --force "$f")
  rss=$( { /usr/bin/time -f %M "$KTR" index -q --force "$f" >/dev/null; } 2>&1 | tail -1)
  tcheck=$(best 5 "$KTR" index -q "$f")
  if [ "$("$KTR" index -q "$f")" != "index is complete" ]; then
    echo "the completeness check did not find the fresh index complete" >&2
    exit 1
  fi
  rsscheck=$( { /usr/bin/time -f %M "$KTR" index -q "$f" >/dev/null; } 2>&1 | tail -1)
  tstart=$(best 5 "$KTR" --version)
  sections=$(( $(stat -c %s "${f%.*}.id3") / 24 ))
  printf '%s (%d bytes, %d sections): cat %.3fs (%.0f MB/s), ktr index %.3fs (%.0f MB/s), ratio %.2f (target >= 0.70), peak RSS %d KiB\n' \
    "$size" "$bytes" "$sections" "$tcat" "$(echo "$bytes/$tcat/1000000" | bc -l)" "$tindex" \
    "$(echo "$bytes/$tindex/1000000" | bc -l)" "$(echo "$tcat/$tindex" | bc -l)" "$rss"
  printf '%s: completeness check (whole ktr index command, index complete) %.3fs (target well under 1 s), peak RSS %d KiB\n' \
    "$size" "$tcheck" "$rsscheck"
  printf 'of each ktr command, %.3fs is the program start (ktr --version); bench_index measures the pass alone\n' "$tstart"
done
