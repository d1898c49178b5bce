#!/usr/bin/env bash
# Damaged recordings against their clean twins: one seed, once clean and
# once with about 1 % of its bytes in damaged stretches (ktrgen --damage,
# one stretch every few seconds), in the page cache. The clean twin's
# command is the baseline of each pair, so the ratio is the damaged
# recording's speed as a fraction of its twin's.
#   save -c 1,16 .ktr, save -c 16 .wav, scan --full    target >= 0.5
# Usage: bench/bench_damage.sh [BUILD_DIR] [SECONDS]   (default 2400 s: about 256 MiB)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
SECONDS_LONG=${2:-2400}
. bench/common.sh
OUT=$DATA/damage-out
RUN=$OUT/run
RUNS=${RUNS:-3}

clean=$(recording clean "$SECONDS_LONG" --seed 9 --seconds "$SECONDS_LONG")
bytes=$(stat -c %s "$clean")
# 1 % of the bytes, in stretches of 16 KiB spread over the recording.
stretch=16384
count=$(( bytes / 100 / stretch ))
every=$(( SECONDS_LONG / (count + 1) ))
faults=()
for i in $(seq 1 "$count"); do faults+=(--damage "$(( i * every )):$stretch"); done
damaged=$(recording damaged "$SECONDS_LONG" --seed 9 --seconds "$SECONDS_LONG" "${faults[@]}")
dbytes=$(stat -c %s "$damaged")
rm -rf "$OUT"; mkdir -p "$OUT"
echo "clean twin $clean ($bytes bytes); damaged $damaged ($dbytes bytes, $count stretches of $stretch bytes)"
echo "best of $RUNS alternating runs; baseline = the same command on the clean twin"

pair "save -c 1,16 .ktr" "$dbytes" 0.5 -- "$KTR" save -q --force "$clean" -o "$RUN/c.ktr" -c 1,16 -- \
  "$KTR" save -q --force "$damaged" -o "$RUN/d.ktr" -c 1,16
pair "save -c 16 .wav" "$dbytes" 0.5 -- "$KTR" save -q --force "$clean" -o "$RUN/c.wav" -c 16 -- \
  "$KTR" save -q --force "$damaged" -o "$RUN/d.wav" -c 16
pair "scan --full" "$dbytes" 0.5 -- "$KTR" scan -q --full "$clean" -- "$KTR" scan -q --full "$damaged"
rm -rf "$OUT"
