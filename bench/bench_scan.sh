#!/usr/bin/env bash
# `ktr scan` on a large generated recording against `cat FILE > /dev/null` in
# the same run, with the file in the page cache; then `ktr scan` of a day's
# recording whose section index is complete (read from the index), and the
# timeline picture of that day.
# Usage: bench/bench_scan.sh [BUILD_DIR] [SIZE ...]   (sizes default: 1G)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
shift || true
SIZES=("${@:-1G}")
. bench/common.sh

for size in "${SIZES[@]}"; do
  f=$(recording scan "$size" --seed 3 --size "$size" --configs 3)
  bytes=$(stat -c %s "$f")
  tcat=$(best 3 sh -c "cat '$f' > /dev/null")
  tscan=$(best 3 "$KTR" scan -q --full --json "$f")
  rss=$( { /usr/bin/time -f %M "$KTR" scan -q --full "$f" >/dev/null; } 2>&1 | tail -1)
  printf '%s (%d bytes): cat %.3fs (%.0f MB/s), ktr scan %.3fs (%.0f MB/s), ratio %.2f (target >= 0.60), peak RSS %d KiB\n' \
    "$size" "$bytes" "$tcat" "$(echo "$bytes/$tcat/1000000" | bc -l)" "$tscan" \
    "$(echo "$bytes/$tscan/1000000" | bc -l)" "$(echo "$tcat/$tscan" | bc -l)" "$rss"
done

# A day of recording at one picture a second, indexed once.
day=$(recording scan-day 24h --seconds 86400 --fps 1 --width 64 --height 48 --rate 1000 --bits 8)
"$KTR" index -q "$day" >/dev/null || true
tday=$(best 5 "$KTR" scan -q --json "$day")
source=$("$KTR" scan -q --json "$day" | grep -m1 '"source"' || true)
tplot=$(best 3 "$KTR" scan -q "$day" --plot "$DATA/scan-day.png")
printf '24 h (%d bytes, %s): ktr scan from the complete section index %.3fs (target < 0.1 s), with --plot PNG %.3fs\n' \
  "$(stat -c %s "$day")" "$source" "$tday" "$tplot"
