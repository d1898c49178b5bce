#!/usr/bin/env bash
# A configuration every second against clean recordings of the same size, in
# the same run: info, scan --full and a KTR save of each, best wall time of
# RUNS (3) runs and peak memory. Two references: ktrgen's standard mix (a
# few large records), and the configuration file's own records under one
# header (the same number of time and data records, one configuration).
# At 1, 2, 4 and 16 MiB, so that growth with the number of configurations
# shows. Targets: time linear in the configurations and within 2x of a clean
# recording, peak memory < 64 MiB.
# Usage: bench/bench_configurations.sh [BUILD_DIR] [MIB ...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
shift || true
. bench/common.sh
DEFAULT=(1 2 4 16)
SIZES=("${@:-${DEFAULT[@]}}")
RUNS=${RUNS:-3}

# configs-every-second-N.ktr: header, time record, one text record, again
# and again, a second apart; one-header-N.ktr: the same without the headers
# after the first.
python3 - "$DATA" "${SIZES[@]}" <<'PY'
import os, struct, sys
data, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
body = b'c\0' + bytes([32, 4]) + b'text\0t\0\0' + b'\xa5'
header = struct.pack('<IHH', 0xA505A5A5, len(body), 0) + body
for mib in sizes:
    every, one = f'{data}/configs-every-second-{mib}M.ktr', f'{data}/one-header-{mib}M.ktr'
    if os.path.exists(every) and os.path.exists(one):
        continue
    with open(every, 'wb') as a, open(one, 'wb') as b:
        n, t = 0, 1700000000
        b.write(header)
        while n < mib << 20:
            rest = struct.pack('<IiI', 0xA5A5A505, t, 0) + struct.pack('<HBB', 1, 0xC0, 32) + b'x'
            a.write(header + rest)
            b.write(rest)
            n += len(header) + len(rest)
            t += 1
PY

# One command on one file: "best-wall-seconds peak-KiB".
measure() {  # FILE COMMAND...
  local f=$1
  shift
  local t rss
  t=$(best "$RUNS" "$@" "$f")
  /usr/bin/time -o "$DATA/configs-time.txt" -f %M "$@" "$f" >/dev/null 2>&1 || true
  rss=$(tail -n 1 "$DATA/configs-time.txt")
  echo "$t $rss"
}

for mib in "${SIZES[@]}"; do
  every=$DATA/configs-every-second-${mib}M.ktr
  one=$DATA/one-header-${mib}M.ktr
  mix=$(recording configs-clean "${mib}M" --seed 3 --size "${mib}M")
  cat "$every" "$one" >/dev/null
  configs=$(( $(stat -c %s "$every") / 38 ))  # 21 bytes of header, 17 of time and text
  for cmd in info scan save; do
    case $cmd in
      info) args=("$KTR" info -q) ;;
      scan) args=("$KTR" scan -q --full) ;;
      save) args=("$KTR" save -q --force -o "$DATA/configs-out.ktr") ;;
    esac
    read -r te re < <(measure "$every" "${args[@]}")
    read -r to ro < <(measure "$one" "${args[@]}")
    read -r tm rm < <(measure "$mix" "${args[@]}")
    printf '%-4s %3d MiB, %6d configurations: %.3fs (%.2f us each) %d KiB | one header %.3fs %d KiB | standard mix %.3fs %d KiB | ratio to one header %.2f, to mix %.2f (target <= 2) | peak %s 64 MiB\n' \
      "$cmd" "$mib" "$configs" "$te" "$(echo "$te * 1000000 / $configs" | bc -l)" "$re" "$to" "$ro" "$tm" "$rm" \
      "$(echo "$te / $to" | bc -l)" "$(echo "$te / $tm" | bc -l)" "$( ((re < 65536)) && echo below || echo ABOVE)"
  done
done
rm -f "$DATA/configs-out.ktr" "$DATA/configs-time.txt"
