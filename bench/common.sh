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
