#!/usr/bin/env bash
# Builds lettrix, switchpad and a check program as 32-bit x86 code (-m32,
# from g++-multilib) and runs the check: the descriptors, the channel
# description, the data block and the instance header at their documented
# 32-bit offsets. The header's static_asserts hold the same offsets at
# compile time.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
OUT=${ABI32_DIR:-$ROOT/build-abi32}
mkdir -p "$OUT"

CXX=${CXX:-g++}
FLAGS=(-m32 -std=c++20 -O1 -Wall -Wextra -Werror -fPIC -I"$ROOT")
PLUGIN_FLAGS=(-shared -fvisibility=hidden -fvisibility-inlines-hidden -Wl,--no-undefined)

# The header compiles as C too.
${CC:-gcc} -m32 -std=c11 -Wall -Wextra -Werror -I"$ROOT" -fsyntax-only "$ROOT/tests/plugins/abi_c.c"

"$CXX" "${FLAGS[@]}" "${PLUGIN_FLAGS[@]}" -Wl,--version-script="$ROOT/plugins/text/lettrix.map" \
  -o "$OUT/lettrix.so" plugins/text/lettrix.cpp plugins/text/ctextconv.cpp stream/channel.cpp
"$CXX" "${FLAGS[@]}" "${PLUGIN_FLAGS[@]}" -Wl,--version-script="$ROOT/plugins/modepanel/switchpad.map" \
  -o "$OUT/switchpad.so" plugins/modepanel/switchpad.cpp
"$CXX" "${FLAGS[@]}" -o "$OUT/abi32_check" tests/plugins/abi32_check.cpp -ldl

# Run natively where the kernel runs 32-bit programs, else under qemu-i386
# (qemu-user) with the host's 32-bit libraries.
if "$OUT/abi32_check" --probe 2>/dev/null; [ $? -ne 126 ]; then
  "$OUT/abi32_check" "$OUT/lettrix.so" "$OUT/switchpad.so"
else
  qemu-i386 -L / "$OUT/abi32_check" "$OUT/lettrix.so" "$OUT/switchpad.so"
fi
