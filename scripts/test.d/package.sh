#!/usr/bin/env bash
# The Debian package as a user meets it: built with scripts/package,
# installed with dpkg -i, the installed programs run from their places
# (ktr save and its AVI module, lanyx offscreen, orvhost index and the
# plug-ins), then removed, leaving nothing behind.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
say() { echo "package: $*"; }
fail() { echo "package: $*" >&2; exit 1; }
if ! command -v dpkg >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  say "skipped: dpkg and dpkg-shlibdeps are needed (a Debian system with dpkg-dev)"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  say "skipped: installing a package needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' ktr 2>/dev/null | grep -q "install ok installed"; then
  say "skipped: a ktr package is installed on this machine already; it is left alone"
  exit 0
fi
[ -e "$BUILD/indexer/libkatalox.so" ] || { say "skipped: a core-only build has no package"; exit 0; }

deb=$(BUILD=$BUILD scripts/package 2>/dev/null) || fail "scripts/package failed"
say "built $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"
deps=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6' <<<"$deps" && grep -q 'libqt6widgets6' <<<"$deps" && grep -q 'libsdl2' <<<"$deps" ||
  fail "the dependencies miss what the binaries link: $deps"
contents=$(dpkg-deb -c "$deb")
for f in usr/bin/ktr usr/bin/lanyx usr/bin/ktrgen usr/bin/orvhost usr/bin/soundprobe usr/lib/libkatalox.so \
         usr/lib/ktr/libktrvideo.so usr/lib/ktr/plugins/sonvox.so usr/lib/pkgconfig/katalox.pc \
         usr/include/katalox/katalox.h usr/share/ktr/cfg/orv.cfg usr/share/ktr/cfg/lang.cfg \
         usr/share/applications/lanyx.desktop usr/share/icons/hicolor/scalable/apps/lanyx.svg \
         usr/share/man/man1/ktr.1 usr/share/man/man1/lanyx.1 usr/share/man/man1/ktrgen.1 usr/share/man/man1/orvhost.1 \
         $(for p in ktr lanyx ktrgen orvhost; do
             echo usr/share/bash-completion/completions/$p usr/share/zsh/vendor-completions/_$p \
                  usr/share/fish/vendor_completions.d/$p.fish
           done); do
  grep -q " \./$f" <<<"$contents" || fail "$f is not in the package"
done

WORK=$(mktemp -d)
cleanup() {
  dpkg -P ktr >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
dpkg -i "$deb" >/dev/null || fail "dpkg -i failed"
files=$(dpkg -L ktr)

# Every program by its installed path, none from the build tree.
export HOME="$WORK/home" XDG_STATE_HOME=
/usr/bin/ktrgen -o "$WORK/rec.ktr" --seconds 2 --seed 7 --quiet
/usr/bin/ktr save "$WORK/rec.ktr" -c 16 -o "$WORK/rec.wav" -q >/dev/null || fail "installed ktr save failed"
ffprobe -v error "$WORK/rec.wav" || fail "the installed ktr wrote a WAV ffprobe cannot read"
/usr/bin/ktr codecs | grep -q '^DIB ' || fail "installed ktr does not find its AVI module"
/usr/bin/ktr save "$WORK/rec.ktr" -c 1 -o "$WORK/rec.avi" -q >/dev/null || fail "installed ktr save to AVI failed"
ffprobe -v error "$WORK/rec.avi" || fail "ffprobe cannot read the installed ktr's AVI"
say "installed ktr saves WAV and AVI (read back by ffprobe)"
/usr/bin/orvhost plugins | grep -q '^lettrix.so' || fail "installed orvhost does not load its plug-ins"
out=$(QT_QPA_PLATFORM=offscreen /usr/bin/orvhost index "$WORK/rec.ktr") || fail "installed orvhost index failed: $out"
[ -s "$WORK/rec.hdr" ] || fail "orvhost index wrote no header index"
[ -s "$WORK/home/.local/state/ktr/log.txt" ] || fail "the trace log is not in ~/.local/state/ktr"
say "installed orvhost loads the plug-ins and libkatalox.so; the index is written"
# Lanyx opens a recording offscreen and keeps running until it is stopped.
rc=0
QT_QPA_PLATFORM=offscreen timeout 5 /usr/bin/lanyx "$WORK/rec.ktr" >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 124 ] || fail "installed lanyx ended by itself with $rc"
say "installed lanyx runs offscreen"
for p in ktr lanyx ktrgen orvhost; do
  bash -c "source /usr/share/bash-completion/completions/$p && complete -p $p" >/dev/null 2>&1 ||
    fail "the installed bash completion of $p does not load"
done
say "the installed bash completions load"
man_out=$(MANWIDTH=80 man -l /usr/share/man/man1/ktr.1* 2>/dev/null | head -5 || true)
[ -z "$man_out" ] || grep -q 'ktr' <<<"$man_out" || fail "man ktr: $man_out"

dpkg -P ktr >/dev/null || fail "dpkg -P failed"
! dpkg-query -W ktr >/dev/null 2>&1 || fail "dpkg still lists the package after it was purged"
while IFS= read -r f; do
  [ -d "$f" ] && continue
  [ ! -e "$f" ] || fail "$f is left behind"
done <<<"$files"
for d in /usr/share/ktr /usr/lib/ktr /usr/include/katalox; do
  [ ! -e "$d" ] || fail "$d is left behind"
done
[ ! -e /usr/bin/log.txt ] || fail "a trace log was written into /usr/bin"
say "removed; nothing is left behind"
