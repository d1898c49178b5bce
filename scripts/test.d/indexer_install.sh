#!/usr/bin/env bash
# An installed tree (cmake --install into a scratch prefix) is laid out as a
# Linux tool set and each program finds what it needs from its own place:
# ktr finds the indexer's texts in <prefix>/share/ktr/cfg and its AVI module
# in <prefix>/lib/ktr; orvhost finds the plug-ins in <prefix>/lib/ktr/plugins
# and libkatalox.so in <prefix>/lib, and the indexer's trace log goes to the
# user's state folder, not into <prefix>/bin.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
PREFIX=$(mktemp -d)
trap 'rm -rf "$PREFIX"' EXIT
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
fail() { echo "indexer_install: $*" >&2; exit 1; }
for f in bin/ktr bin/ktrgen share/ktr/cfg/orv.cfg share/ktr/cfg/lang.cfg; do
  [ -e "$PREFIX/$f" ] || fail "$f is not installed"
done
[ ! -e "$PREFIX/cfg" ] || fail "cfg/ is installed at the top of the prefix"
if [ -e "$BUILD/indexer/libkatalox.so" ]; then
  for f in bin/lanyx bin/orvhost bin/soundprobe lib/libkatalox.so include/katalox/katalox.h \
           lib/pkgconfig/katalox.pc lib/ktr/plugins/sonvox.so lib/ktr/plugins/lettrix.so \
           lib/ktr/plugins/switchpad.so share/applications/lanyx.desktop \
           share/icons/hicolor/scalable/apps/lanyx.svg; do
    [ -e "$PREFIX/$f" ] || fail "$f is not installed"
  done
  # A host program built against the installed library with pkg-config alone.
  cat > "$PREFIX/host.cpp" <<'CPP'
#include <katalox/katalox.h>
int main() { return &Indexing != nullptr ? 0 : 1; }
CPP
  flags=$(PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig" pkg-config --cflags --libs katalox)
  # shellcheck disable=SC2086
  g++ -std=c++20 -o "$PREFIX/host" "$PREFIX/host.cpp" $flags -Wl,-rpath,"$PREFIX/lib" ||
    fail "a program does not build with pkg-config katalox"
  echo "indexer_install: pkg-config katalox builds and links a host"
  plugins=$("$PREFIX/bin/orvhost" plugins) || fail "installed orvhost does not load its plug-ins"
  grep -q '^switchpad.so' <<<"$plugins" || fail "orvhost plugins: $plugins"
  echo "indexer_install: installed orvhost loads lib/ktr/plugins/*.so"
  "$PREFIX/bin/ktrgen" -o "$PREFIX/rec.ktr" --seconds 1 --quiet
  out=$(HOME="$PREFIX/home" XDG_STATE_HOME='' QT_QPA_PLATFORM=offscreen "$PREFIX/bin/orvhost" index "$PREFIX/rec.ktr") ||
    fail "installed orvhost index failed: $out"
  [ -e "$PREFIX/rec.hdr" ] || fail "orvhost index wrote no header index"
  [ ! -e "$PREFIX/bin/log.txt" ] || fail "the trace log went into bin/"
  [ -s "$PREFIX/home/.local/state/ktr/log.txt" ] || fail "no trace log in ~/.local/state/ktr"
  echo "indexer_install: installed orvhost index keeps its trace log in ~/.local/state/ktr"
fi
printf 'not a recording' > "$PREFIX/junk.ktr"
if out=$("$PREFIX/bin/ktr" index "$PREFIX/junk.ktr" 2>&1); then
  fail "ktr index accepted a file that is not a recording"
fi
case "$out" in
  *"The file is not a KTR recording."*) echo "indexer_install: installed ktr index shows the shipped texts" ;;
  *) fail "unexpected message: $out" ;;
esac
if [ -e "$BUILD/cli/libktrvideo.so" ]; then
  if ! codecs=$("$PREFIX/bin/ktr" codecs 2>&1) || ! grep -q '^DIB ' <<<"$codecs"; then
    fail "installed ktr does not find its AVI export module: $codecs"
  fi
  echo "indexer_install: installed ktr loads lib/ktr/libktrvideo.so"
fi
