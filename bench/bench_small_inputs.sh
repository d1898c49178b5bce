#!/usr/bin/env bash
# Small inputs that used to grow memory or time out of proportion: a
# configuration every second (every command), a time record every ten
# seconds (a gap each), and configuration files of shared pairs, random
# bytes and a million nested names. Prints time and peak memory of each
# command, at 1, 2 and 4 MiB where the size is the question, so that growth
# with the input shows (targets: linear, peak < 64 MiB).
# Usage: bench/bench_small_inputs.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
. bench/common.sh

python3 - "$DATA" <<'PY'
import os, random, struct, sys
data = sys.argv[1]
def header(name):
    body = name + b'\0' + bytes([32, 4]) + b'text\0t\0\0' + b'\xa5'
    return struct.pack('<IHH', 0xA505A5A5, len(body), 0) + body
def time(t): return struct.pack('<IiI', 0xA5A5A505, t, 0)
def data_record(ch, p): return struct.pack('<HBB', len(p), 0xC0, ch) + p
for mib in (1, 2, 4):
    path = f'{data}/configs-{mib}M.ktr'
    if not os.path.exists(path):
        with open(path, 'wb') as out:
            n, t = 0, 1700000000
            while n < mib << 20:
                b = header(b'c') + time(t) + data_record(32, b'x')
                out.write(b); n += len(b); t += 1
    path = f'{data}/gaps-{mib}M.ktr'
    if not os.path.exists(path):
        with open(path, 'wb') as out:
            out.write(header(b'g'))
            for i in range((mib << 20) // 12): out.write(time(1700000000 + 10 * i))
pairs = 'a0 = "x";\n' + ''.join(f'a{i} = (a{i-1}, a{i-1});\n' for i in range(1, 61))
open(f'{data}/pairs.cfg', 'w').write(pairs)
random.seed(1)
open(f'{data}/random.cfg', 'wb').write(bytes(random.getrandbits(8) for _ in range(5 << 20)))
open(f'{data}/deep.cfg', 'w').write('a ' * 1000000 + '= 1;')
PY

measure() {  # LABEL COMMAND...
  local label=$1
  shift
  /usr/bin/time -f "$label: %e s, peak %M KiB" "$@" >/dev/null 2>"$DATA/time.txt" || true
  tail -1 "$DATA/time.txt"
}
for mib in 1 2 4; do
  f=$DATA/configs-${mib}M.ktr
  measure "info, a configuration a second, $mib MiB" "$KTR" info -q "$f"
  measure "scan, a configuration a second, $mib MiB" "$KTR" scan -q --full "$f"
  measure "save, a configuration a second, $mib MiB" "$KTR" save -q --force -o "$DATA/out.ktr" "$f"
  g=$DATA/gaps-${mib}M.ktr
  measure "scan --json, a gap every 12 bytes, $mib MiB" "$KTR" scan -q --json --full "$g"
done
for c in pairs random deep; do
  measure "cfg $c.cfg" "$KTR" cfg "$DATA/$c.cfg"
done
