#!/usr/bin/env bash
# Short fuzz runs: builds every libFuzzer target (fuzz/fuzz_*.cpp) with clang
# in build-fuzz/ and runs each for FUZZ_SECONDS (20) seconds, starting from
# its seeds in fuzz/seeds/NAME/, the minimised corpus of the long campaigns in
# fuzz/corpus/NAME/ and the corpus kept in build-fuzz/corpus/NAME/ (new
# inputs go there only).
# Any crash, leak, sanitizer report or broken invariant fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_EACH=${FUZZ_SECONDS:-20}
JOBS=${JOBS:-$(nproc)}

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "fuzz: clang not found, skipped"
  exit 0
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKTR_BUILD_FUZZ=ON -DKTR_CORE_ONLY=ON -DBUILD_TESTING=OFF -DKTR_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$JOBS" --target ktr_fuzz

# The recording targets start from small generated recordings, so that they
# explore real record shapes: the parser with two bytes of append-size seed
# in front, the index check with four bytes (index size 0, .hdr present), the
# merge with three that cut the recording in two, the scan with three (no
# index of its own: the index pass writes one), the film writer with none.
if cmake --build build-fuzz -j "$JOBS" --target ktrgen >/dev/null 2>&1; then
  mkdir -p build-fuzz/corpus/parser build-fuzz/corpus/index_check build-fuzz/corpus/merge \
           build-fuzz/corpus/scan build-fuzz/corpus/film
  for args in "--seconds 1 --seed 1 --channels all --configs 2 --max-fragment 700 --width 64 --height 48" \
              "--seconds 1 --seed 2 --garbage 50 --early-time --koi8 --width 32 --height 32"; do
    name=gen-$(echo "$args" | md5sum | cut -c1-8)
    [ -f build-fuzz/corpus/film/"$name" ] && continue
    build-fuzz/tools/ktrgen/ktrgen -o build-fuzz/seed.ktr $args --quiet
    { printf '\x11\x07'; head -c 60000 build-fuzz/seed.ktr; } > build-fuzz/corpus/parser/"$name"
    { printf '\x00\x00\x00\x01'; head -c 60000 build-fuzz/seed.ktr; } > build-fuzz/corpus/index_check/"$name"
    { printf '\x30\x75\x00'; head -c 60000 build-fuzz/seed.ktr; } > build-fuzz/corpus/merge/"$name"
    { printf '\x00\x00\x00'; head -c 60000 build-fuzz/seed.ktr; } > build-fuzz/corpus/scan/"$name"
    head -c 60000 build-fuzz/seed.ktr > build-fuzz/corpus/film/"$name"
  done
fi

found=0
for src in fuzz/fuzz_*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  target=build-fuzz/fuzz/$name
  corpus=build-fuzz/corpus/${name#fuzz_}
  seeds=fuzz/seeds/${name#fuzz_}
  kept=fuzz/corpus/${name#fuzz_}
  mkdir -p "$corpus" build-fuzz/artifacts
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  [ -d "$kept" ] && dirs+=("$kept")
  echo "fuzz: $name for ${SECONDS_EACH}s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$target" -max_total_time="$SECONDS_EACH" -max_len="${FUZZ_MAX_LEN:-1048576}" -print_final_stats=1 \
    -artifact_prefix=build-fuzz/artifacts/"$name"- "${dirs[@]}" 2>build-fuzz/"$name".log \
    || { tail -n 60 build-fuzz/"$name".log; echo "fuzz: $name failed"; exit 1; }
  grep -E "^stat::number_of_executed_units|^Done" build-fuzz/"$name".log || true
  found=1
done
[ "$found" = 1 ] || echo "fuzz: no targets"
