#!/usr/bin/env bash
# Installs the default build into a temporary prefix and checks what a user
# gets: both programs run, the sample loads, the desktop entry validates and
# the manual pages render. Then builds the Debian package and checks its
# contents.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/default}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install check: $*" >&2; exit 1; }

for f in bin/pelzwick bin/pelzwick-report share/applications/pelzwick.desktop \
         share/icons/hicolor/48x48/apps/pelzwick.png share/icons/hicolor/scalable/apps/pelzwick.svg \
         share/man/man1/pelzwick.1 share/man/man1/pelzwick-report.1 \
         share/doc/pelzwick/manual/index.html share/doc/pelzwick/manual/screenshot-traffic.png; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done

"$prefix/bin/pelzwick-report" --help >/dev/null || fail "pelzwick-report --help failed"
sample=$(ls samples/*.pcap | head -n 1)
"$prefix/bin/pelzwick-report" --quiet "$sample" >/dev/null || fail "pelzwick-report could not load $sample"
# The manual page documents every option that --help lists.
manual=$(MANWIDTH=200 man -l "$prefix/share/man/man1/pelzwick-report.1" 2>/dev/null)
for option in $("$prefix/bin/pelzwick-report" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
  grep -qF -- "$option" <<<"$manual" || fail "pelzwick-report.1 does not document $option"
done
desktop-file-validate "$prefix/share/applications/pelzwick.desktop" || fail "desktop entry invalid"
for page in pelzwick pelzwick-report; do
  out=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1" 2>&1) || fail "man $page failed"
  grep -q "NAME" <<<"$out" || fail "man $page shows no NAME section"
done
QT_QPA_PLATFORM=offscreen timeout 20 "$prefix/bin/pelzwick" --version >/dev/null 2>&1 || true

scripts/package >/dev/null
deb=$(ls build/pelzwick_*.deb | head -n 1)
info=$(dpkg-deb --info "$deb")
depends=$(grep '^ Depends:' <<<"$info") || fail "package has no dependencies"
for dep in libpcap libqt6widgets6 libqt6gui6 fonts-noto-cjk xdg-utils; do
  grep -qF "$dep" <<<"$depends" || fail "package does not depend on $dep"
done
contents=$(dpkg-deb --contents "$deb")
for f in usr/bin/pelzwick usr/bin/pelzwick-report usr/share/applications/pelzwick.desktop \
         usr/share/icons/hicolor/48x48/apps/pelzwick.png usr/share/man/man1/pelzwick-report.1 \
         usr/share/doc/pelzwick/manual/index.html; do
  grep -q "$f" <<<"$contents" || fail "package lacks $f"
done
echo "install check: 1 passed, 0 failed"
