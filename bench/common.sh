# Shared by the whole-command benchmarks: builds ktr and ktrgen in Release
# when missing, sets KTR, KTRGEN and DATA, and defines recording() and best().
# Sourced after `set -euo pipefail`, with BUILD set by the caller.
if [ ! -x "$BUILD/cli/ktr" ] || [ ! -x "$BUILD/tools/ktrgen/ktrgen" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$BUILD" --target ktr ktrgen >/dev/null
fi
KTR=$BUILD/cli/ktr
KTRGEN=$BUILD/tools/ktrgen/ktrgen
DATA=${KTR_BENCH_DIR:-/tmp/ktr-bench}
mkdir -p "$DATA"

recording() {  # NAME SIZE KTRGEN-OPTIONS...: DATA/NAME-SIZE.ktr, made once, read into the page cache
  local f=$DATA/$1-$2.ktr
  shift 2
  [ -f "$f" ] || "$KTRGEN" -o "$f" "$@" >/dev/null
  cat "$f" > /dev/null
  echo "$f"
}

# The sizes every whole-command benchmark measures by default: 1 GiB of the
# standard channel mix, and 256 MiB of another mix (below), where the fixed
# costs of a command (threads, buffers) show.
DEFAULT_SIZES=(1G 256M)

mix() {  # SIZE: the ktrgen channel options of the recording of that size
  case "$1" in
    256M) echo "--channels video,pcm,ima,text --stereo" ;;  # two stereo sound channels (16, 17) and text (32)
    *) echo "" ;;
  esac
}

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

# Timed pairs of a baseline and a command: the callers set RUN (an empty
# folder every timed command writes into) and RUNS (runs of each).

# One timed run: "wall cpu" in seconds (cpu = user + sys), output discarded.
timed() {
  local f
  f=$(mktemp)
  /usr/bin/time -o "$f" -f "%e %U %S" "$@" >/dev/null 2>&1 || true
  # The last line: time puts "Command exited with non-zero status N" first
  # for a command that fails (scan says 1 for a damaged recording).
  awk 'END { printf "%s %.3f\n", $1, $2 + $3 }' "$f"
  rm -f "$f"
}

# Empties the folder that every timed command writes into and lets the disk
# settle, so that no timed run pays for truncating or writing back an earlier
# run's output (on a disk mounted with discard that alone costs more than the
# copy).
fresh() {
  rm -rf "$RUN"
  mkdir -p "$RUN"
  sync
}

# Runs a baseline and a command alternately RUNS times (the machine's load
# drifts; alternating exposes both to the same drift), each writing into an
# empty folder, keeps the best wall and CPU time of each, and prints a line
# with both ratios.
# Usage: pair LABEL BYTES TARGET -- BASELINE... -- COMMAND...
pair() {
  local label=$1 bytes=$2 target=$3; shift 4
  local base=() cmd=()
  while [ "$1" != "--" ]; do base+=("$1"); shift; done; shift
  cmd=("$@")
  local bw="" bc_="" cw="" cc=""
  for _ in $(seq "$RUNS"); do
    fresh
    read -r w c < <(timed "${base[@]}")
    if [ -z "$bw" ] || (( $(echo "$w < $bw" | bc -l) )); then bw=$w; fi
    if [ -z "$bc_" ] || (( $(echo "$c < $bc_" | bc -l) )); then bc_=$c; fi
    fresh
    read -r w c < <(timed "${cmd[@]}")
    if [ -z "$cw" ] || (( $(echo "$w < $cw" | bc -l) )); then cw=$w; fi
    if [ -z "$cc" ] || (( $(echo "$c < $cc" | bc -l) )); then cc=$c; fi
  done
  local ratio verdict
  ratio=$(echo "$bw/$cw" | bc -l)
  verdict=MISS
  if (( $(echo "$ratio >= $target" | bc -l) )); then verdict=ok; fi
  printf '  %-32s %6.2fs %5.0f MB/s  baseline %6.2fs  ratio %.2f (>= %.2f) %-4s  cpu %5.2fs vs %5.2fs\n' \
    "$label" "$cw" "$(echo "$bytes/$cw/1000000" | bc -l)" "$bw" "$ratio" "$target" "$verdict" "$cc" "$bc_"
}

rss() {  # peak resident set of a command, KiB
  { /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -1
}
