#!/usr/bin/env bash
# Whole-command timings of manifests on a large generated recording (files
# in the page cache), against the same bytes copied or hashed in the same run:
#   save --manifest, source hash not in the cache    vs cp SOURCE                    target >= 0.6
#   save --manifest, source hash in the cache        vs the same save without one    target >= 0.91 (within 10 %)
#   verify of a whole save (re-derivation in memory) vs sha256sum SOURCE OUTPUT      target >= 0.4
# A whole save of every channel is a copy of the source, whose hash is then
# the output's too; the same two save rows follow for a save of channels
# 1,16, whose output is hashed as it is written (bounded by SHA-256 on one
# core, shown as the openssl line: hashing 1 GiB alone).
# The load of the machine is printed before and after (the timings follow
# the CPU share the commands get).
# Usage: bench/bench_manifest.sh [BUILD_DIR] [SIZE ...]   (size defaults to 1G)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
shift || true
. bench/common.sh
SIZES=("${@:-1G}")
OUT=$DATA/manifest-out
RUN=$OUT/run
RUNS=${RUNS:-3}
# A cache of its own, so that the user's is neither used nor filled.
CACHE=$OUT/cache

for size in "${SIZES[@]}"; do
  src=$(recording save "$size" --seed 5 --size "$size")
  bytes=$(stat -c %s "$src")
  rm -rf "$OUT"; mkdir -p "$OUT"
  echo "$size recording: $src ($bytes bytes); best of $RUNS alternating runs, wall time ratio against the baseline"
  echo "  load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
  printf '  openssl dgst -sha256 of the recording: %.2fs\n' "$(best "$RUNS" openssl dgst -sha256 "$src")"

  pair "save --manifest (hash read)" "$bytes" 0.6 -- cp "$src" "$RUN/copy.ktr" -- \
    sh -c "rm -rf '$CACHE'; XDG_CACHE_HOME='$CACHE' '$KTR' save -q '$src' -o '$RUN/whole.ktr' --manifest"
  rm -rf "$CACHE"
  XDG_CACHE_HOME=$CACHE "$KTR" save -q "$src" -o "$OUT/prime.ktr" --manifest >/dev/null
  grep -q '"source_hash_from": "read"' "$OUT/prime.ktr.manifest.json"
  pair "save --manifest (hash cached)" "$bytes" 0.91 -- "$KTR" save -q "$src" -o "$RUN/plain.ktr" -- \
    env XDG_CACHE_HOME="$CACHE" "$KTR" save -q "$src" -o "$RUN/whole.ktr" --manifest
  XDG_CACHE_HOME=$CACHE "$KTR" save -q "$src" -o "$RUN/check.ktr" --manifest >/dev/null
  grep -q '"source_hash_from": "cache"' "$RUN/check.ktr.manifest.json"

  pair "save -c 1,16 --manifest (read)" "$bytes" 0.6 -- cp "$src" "$RUN/copy.ktr" -- \
    sh -c "rm -rf '$CACHE'; XDG_CACHE_HOME='$CACHE' '$KTR' save -q '$src' -c 1,16 -o '$RUN/cut.ktr' --manifest"
  # The timed runs above leave the cache empty: filled again.
  XDG_CACHE_HOME=$CACHE "$KTR" save -q --force "$src" -c 1,16 -o "$RUN/cut.ktr" --manifest >/dev/null
  pair "save -c 1,16 --manifest (cached)" "$bytes" 0.91 -- "$KTR" save -q "$src" -c 1,16 -o "$RUN/plain.ktr" -- \
    env XDG_CACHE_HOME="$CACHE" "$KTR" save -q "$src" -c 1,16 -o "$RUN/cut.ktr" --manifest

  # verify reads the source and the output and makes the output again.
  out_bytes=$(stat -c %s "$OUT/prime.ktr")
  pair "verify (whole save)" "$((bytes + out_bytes))" 0.4 -- sha256sum "$src" "$OUT/prime.ktr" -- \
    "$KTR" verify -q "$OUT/prime.ktr.manifest.json"
  "$KTR" verify -q "$OUT/prime.ktr.manifest.json" | tail -1
  echo "  peak RSS: save --manifest $(XDG_CACHE_HOME=$CACHE rss "$KTR" save -q --force "$src" -o "$RUN/r.ktr" --manifest) KiB," \
       "verify $(rss "$KTR" verify -q "$OUT/prime.ktr.manifest.json") KiB"
  echo "  load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -rf "$OUT"
done
