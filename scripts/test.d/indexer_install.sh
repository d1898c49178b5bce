#!/usr/bin/env bash
# An installed tree finds the indexer's settings and texts: <prefix>/cfg
# beside <prefix>/bin, so a fresh install shows real texts, not message keys;
# and the installed ktr finds its AVI export module in <prefix>/lib/ktr.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
PREFIX=$(mktemp -d)
trap 'rm -rf "$PREFIX"' EXIT
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
for f in bin/ktr cfg/orv.cfg cfg/lang.cfg; do
  [ -e "$PREFIX/$f" ] || { echo "indexer_install: $f is not installed" >&2; exit 1; }
done
if [ -e "$BUILD/indexer/libkatalox.so" ] && [ ! -e "$PREFIX/lib/libkatalox.so" ]; then
  echo "indexer_install: lib/libkatalox.so is not installed" >&2
  exit 1
fi
printf 'not a recording' > "$PREFIX/junk.ktr"
if out=$("$PREFIX/bin/ktr" index "$PREFIX/junk.ktr" 2>&1); then
  echo "indexer_install: ktr index accepted a file that is not a recording" >&2
  exit 1
fi
case "$out" in
  *"The file is not a KTR recording."*) echo "indexer_install: installed ktr index shows the shipped texts" ;;
  *) echo "indexer_install: unexpected message: $out" >&2; exit 1 ;;
esac
if [ -e "$BUILD/cli/libktrvideo.so" ]; then
  if ! codecs=$("$PREFIX/bin/ktr" codecs 2>&1) || ! grep -q '^DIB ' <<<"$codecs"; then
    echo "indexer_install: installed ktr does not find its AVI export module: $codecs" >&2
    exit 1
  fi
  echo "indexer_install: installed ktr loads lib/ktr/libktrvideo.so"
fi
