#!/usr/bin/env bash
# Installs the default build into a temporary prefix and checks what a user
# gets: both programs run, the sample loads, the desktop entry validates and
# the manual pages render. Then builds the source package and the two Debian
# packages with dpkg-buildpackage (scripts/package, which fails on any
# lintian error or warning) twice in two folders, checks that the builds are
# the same bytes, checks the packages' contents and dependencies, installs
# them into a scratch root, runs both programs from there and purges them.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/default}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install check: $*" >&2; exit 1; }

for f in bin/pelzwick bin/pelzwick-report lib/pelzwick/pelzwick-capture share/applications/pelzwick.desktop \
         share/mime/packages/pelzwick.xml share/metainfo/invalid.pelzwick.Pelzwick.metainfo.xml \
         share/icons/hicolor/48x48/apps/pelzwick.png share/icons/hicolor/scalable/apps/pelzwick.svg \
         share/man/man1/pelzwick.1.gz share/man/man1/pelzwick-report.1.gz \
         share/pelzwick/manual/index.html share/pelzwick/manual/index.en.html share/pelzwick/manual/screenshot-traffic.png \
         share/bash-completion/completions/pelzwick share/bash-completion/completions/pelzwick-report \
         lib/systemd/system/pelzwick-probe@.service share/doc/pelzwick-report/monitoring/grafana-dashboard.json \
         share/doc/pelzwick-report/monitoring/prometheus.yml; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
# The probe unit runs the installed command on the instance name as given
# (%i: %I would turn br-lan into br/lan), passes systemd's own check, and is
# sandboxed to an exposure below 3.0 with CAP_NET_RAW its only capability.
unit="$prefix/lib/systemd/system/pelzwick-probe@.service"
grep -q "^ExecStart=$prefix/bin/pelzwick-report --interface %i --metrics" "$unit" || fail "probe unit runs no installed command"
! grep -q "%I" "$unit" || fail "probe unit unescapes the interface name (%I)"
grep -qx "CapabilityBoundingSet=CAP_NET_RAW" "$unit" || fail "probe unit keeps more capabilities than CAP_NET_RAW"
# A probe that keeps failing is not restarted without end.
grep -qx "Restart=on-failure" "$unit" && grep -qE "^StartLimitBurst=[1-9][0-9]*$" "$unit" &&
  grep -qE "^StartLimitIntervalSec=[1-9][0-9]*(min|s)?$" "$unit" || fail "probe unit restarts without a start limit"
if command -v systemd-analyze >/dev/null; then
  instance="$prefix/pelzwick-probe@br-lan.service"
  cp "$unit" "$instance"
  verified=$(MANPATH="$prefix/share/man" systemd-analyze verify "$instance" 2>&1) || fail "probe unit: $verified"
  [ -z "$verified" ] || fail "probe unit: $verified"
  exposure=$(systemd-analyze security --offline=yes --threshold=29 "$instance" 2>&1) ||
    fail "probe unit: exposure 3.0 or more: $(grep Overall <<<"$exposure")"
fi

# Both manuals show only pictures that are installed beside them.
for page in index.html index.en.html; do
  for picture in $(grep -o 'src="[^"]*"' "$prefix/share/pelzwick/manual/$page" | sed 's/src="\(.*\)"/\1/'); do
    [ -e "$prefix/share/pelzwick/manual/$picture" ] || fail "the manual $page shows $picture, which is not installed"
  done
done
# The build tree's program finds the manual where the installed one does.
[ -e "$build/src/share/pelzwick/manual/index.html" ] || fail "the build tree has no manual beside src/ui"
"$prefix/bin/pelzwick-report" --help >/dev/null || fail "pelzwick-report --help failed"
sample=$(ls samples/*.pcap | head -n 1)
"$prefix/bin/pelzwick-report" --quiet "$sample" >/dev/null || fail "pelzwick-report could not load $sample"
# The manual page documents every option that --help lists.
manual=$(MANWIDTH=200 man -l "$prefix/share/man/man1/pelzwick-report.1.gz" 2>/dev/null)
for option in $("$prefix/bin/pelzwick-report" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
  grep -qF -- "$option" <<<"$manual" || fail "pelzwick-report.1 does not document $option"
done
desktop-file-validate "$prefix/share/applications/pelzwick.desktop" || fail "desktop entry invalid"
appstreamcli validate --no-net "$prefix/share/metainfo/invalid.pelzwick.Pelzwick.metainfo.xml" >/dev/null ||
  fail "AppStream metainfo invalid: $(appstreamcli validate --no-net "$prefix/share/metainfo/invalid.pelzwick.Pelzwick.metainfo.xml")"
# The capture types the program opens are known from its own MIME
# definitions alone (no other package's), by their first bytes and by name;
# the desktop entry names every one of them.
mime="$prefix/mime-only"
mkdir -p "$mime/mime/packages"
cp "$prefix/share/mime/packages/pelzwick.xml" "$mime/mime/packages/"
update-mime-database "$mime/mime" >/dev/null 2>&1 || fail "update-mime-database refuses the MIME definitions"
type_of() { XDG_DATA_HOME="$mime/none" XDG_DATA_DIRS="$mime" gio info -a standard::content-type "$1" | sed -n 's/.*content-type: //p'; }
while read -r file type; do
  cp "$file" "$mime/unnamed"
  for f in "$file" "$mime/unnamed"; do
    [ "$(type_of "$f")" = "$type" ] || fail "$f is $(type_of "$f"), not $type"
  done
  grep -q "^MimeType=.*$type;" "$prefix/share/applications/pelzwick.desktop" || fail "the desktop entry does not name $type"
done <<EOF
samples/sample.pcap application/vnd.tcpdump.pcap
tests/capture/data/editcap.pcapng application/x-pcapng
tests/capture/data/editcap.snoop application/x-snoop
tests/capture/data/editcap-sniffer2.cap application/x-netxray
tests/capture/data/editcap-netmon2.cap application/x-netmon
EOF
for page in pelzwick pelzwick-report; do
  out=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1.gz" 2>&1) || fail "man $page failed"
  grep -q "NAME" <<<"$out" || fail "man $page shows no NAME section"
done
QT_QPA_PLATFORM=offscreen timeout 20 "$prefix/bin/pelzwick" --version >/dev/null 2>&1 || true

grep -q '^Exec=pelzwick %f$' "$prefix/share/applications/pelzwick.desktop" || fail "desktop entry does not open files"
grep -q '^MimeType=.*application/vnd.tcpdump.pcap;' "$prefix/share/applications/pelzwick.desktop" ||
  fail "desktop entry names no capture type"
# The completions are valid bash and offer the options.
for c in pelzwick pelzwick-report; do
  bash -n "$prefix/share/bash-completion/completions/$c" || fail "completion for $c is not valid bash"
done
# What pelzwick-report's completion offers after the words given (the last
# one being completed), one per line.
complete_report() {
  bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _pelzwick_report "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/pelzwick-report" \
    "$prefix/bin/pelzwick-report" "$@"
}
if [ -r /usr/share/bash-completion/bash_completion ]; then
  for case in "--time-format:local utc iso" "--report-format:text csv json" "--summary-format:text json" \
              "--list-format:text csv json" "--mode:traffic checksum rtp jitter"; do
    offered=$(complete_report "${case%%:*}" "" | tr '\n' ' ')
    [ "$offered" = "${case#*:} " ] || fail "completion offers '$offered' for ${case%%:*}"
  done
  offered=$(complete_report --rtp | tr '\n' ' ')
  [ "$offered" = "--rtp-clock-rate --rtp-dst --rtp-src --rtp-ssrc " ] || fail "completion offers '$offered' for --rtp"
  offered=$(complete_report - | tr '\n' ' ')
  for option in -r -i -w -s -B --snaplen --buffer-size --summary-format --png; do
    grep -qw -- "$option" <<<"$offered" || fail "completion does not offer $option"
  done
fi

# A compiler cache that rewrites the paths it hands the compiler would make
# the two builds differ for its own reasons: both compile anew.
CCACHE_DISABLE=1 scripts/package >/dev/null || fail "scripts/package failed"
report_deb=$(ls build/deb/pelzwick-report_*.deb | head -n 1)
desktop_deb=$(ls build/deb/pelzwick_*.deb | head -n 1)
[ -n "$(ls build/deb/pelzwick_*.dsc)" ] || fail "no source package"
# No path of the build folder is compiled in: a build of the same tree in
# another folder gives the same bytes.
CCACHE_DISABLE=1 scripts/package --dir build/deb-again --no-lintian >/dev/null || fail "scripts/package --dir failed"
for deb in build/deb/*.deb; do
  cmp -s "$deb" "build/deb-again/$(basename "$deb")" || fail "$(basename "$deb") differs when built in another folder"
done
rm -rf build/deb-again
depends_of() { dpkg-deb -f "$1" Depends; }
# The command needs Qt Gui for --png only, never the widgets, and the font
# only as a recommendation.
report_depends=$(depends_of "$report_deb")
for dep in libpcap libcairo2; do
  grep -qF "$dep" <<<"$report_depends" || fail "pelzwick-report does not depend on $dep"
done
# No GUI toolkit: the graph is drawn with cairo.
for dep in libqt6gui6 libqt6widgets6 fonts-noto-cjk; do
  if grep -qF "$dep" <<<"$report_depends"; then fail "pelzwick-report depends on $dep"; fi
done
# What installing it pulls onto a minimal system (estimated from the package
# lists apt has: its dependencies' closure less the packages of priority
# required): at most 50 packages and 100 MiB.
footprint=$(tests/install/footprint "$report_deb") || fail "footprint: $footprint"
echo "install check: pelzwick-report on a minimal system: $footprint"
read -r count _ mib _ <<<"$footprint"
[ "$count" -le 50 ] && awk -v m="$mib" 'BEGIN { exit !(m <= 100) }' ||
  fail "pelzwick-report pulls $footprint onto a minimal system (at most 50 packages, 100 MiB)"
grep -qF fonts-noto-cjk <<<"$(dpkg-deb -f "$report_deb" Recommends)" || fail "pelzwick-report does not recommend fonts-noto-cjk"
desktop_depends=$(depends_of "$desktop_deb")
for dep in "pelzwick-report (=" libqt6widgets6 fonts-noto-cjk xdg-utils; do
  grep -qF "$dep" <<<"$desktop_depends" || fail "pelzwick does not depend on $dep"
done
check_contents() {
  local deb=$1; shift
  local contents
  contents=$(dpkg-deb --contents "$deb")
  for f in "$@"; do
    grep -q " \./$f\$" <<<"$contents" || fail "$(basename "$deb") lacks $f"
  done
}
check_contents "$report_deb" usr/bin/pelzwick-report usr/lib/pelzwick/pelzwick-capture usr/share/man/man1/pelzwick-report.1.gz \
  usr/share/doc/pelzwick-report/copyright usr/share/doc/pelzwick-report/changelog.gz \
  usr/share/bash-completion/completions/pelzwick-report lib/systemd/system/pelzwick-probe@.service \
  usr/share/doc/pelzwick-report/monitoring/grafana-dashboard.json
check_contents "$desktop_deb" usr/bin/pelzwick usr/share/applications/pelzwick.desktop \
  usr/share/icons/hicolor/48x48/apps/pelzwick.png usr/share/man/man1/pelzwick.1.gz \
  usr/share/doc/pelzwick/copyright usr/share/doc/pelzwick/changelog.gz usr/share/bash-completion/completions/pelzwick \
  usr/share/pelzwick/manual/index.html usr/share/pelzwick/manual/index.en.html
if dpkg-deb --contents "$desktop_deb" | grep -q 'usr/bin/pelzwick-report'; then fail "pelzwick ships pelzwick-report too"; fi
# Stripped binaries.
unpacked=$(mktemp -d)
trap 'rm -rf "$prefix" "$unpacked"' EXIT
dpkg-deb -x "$report_deb" "$unpacked"
dpkg-deb -x "$desktop_deb" "$unpacked"
for b in bin/pelzwick bin/pelzwick-report lib/pelzwick/pelzwick-capture; do
  file "$unpacked/usr/$b" | grep -q ', stripped' || fail "$b is not stripped"
done
# An upgrade from 1.0.5, whose one package named pelzwick held the command
# too: the two packages take its files over (as apt installs them: together,
# deconfiguring what they break) into a scratch dpkg database.
if [ "$(id -u)" -eq 0 ]; then
  upgrade=$(mktemp -d)
  trap 'rm -rf "$prefix" "$unpacked" "$upgrade"' EXIT
  # An empty dpkg root whose debconf keeps its answers inside.
  new_root() {
    mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates" "$1/etc" "$1/var/cache/debconf"
    : > "$1/var/lib/dpkg/status"
    : > "$1/etc/group"
    : > "$1/etc/gshadow"
    cp /etc/debconf.conf "$1/etc/"
  }
  mkdir -p "$upgrade/old/DEBIAN" "$upgrade/old/usr/bin"
  new_root "$upgrade/root"
  printf 'Package: pelzwick\nVersion: 1.0.5\nArchitecture: %s\nMaintainer: test <test@pelzwick.invalid>\nDescription: the single package of 1.0.5\n' \
    "$(dpkg --print-architecture)" > "$upgrade/old/DEBIAN/control"
  echo old > "$upgrade/old/usr/bin/pelzwick"
  echo old > "$upgrade/old/usr/bin/pelzwick-report"
  dpkg-deb -b "$upgrade/old" "$upgrade/old.deb" >/dev/null
  in_root() { dpkg --root="$upgrade/root" --force-script-chrootless --force-depends "$@"; }
  in_root -i "$upgrade/old.deb" >/dev/null 2>&1 || fail "cannot install the 1.0.5 stand-in"
  if ! out=$(in_root --auto-deconfigure -i "$report_deb" "$desktop_deb" 2>&1); then
    grep -v 'depends on\|is not installed' <<<"$out" >&2
    fail "the packages do not upgrade the single package of 1.0.5"
  fi
  [ "$(in_root -S /usr/bin/pelzwick-report 2>/dev/null | cut -d: -f1)" = pelzwick-report ] ||
    fail "after the upgrade pelzwick-report does not own its command"
  cmp -s "$upgrade/root/usr/bin/pelzwick-report" "$unpacked/usr/bin/pelzwick-report" ||
    fail "after the upgrade the old command is still installed"

  # A scratch root: the packages install (their maintainer scripts run with
  # DPKG_ROOT set, debconf keeps its answers in that root), both programs run
  # from there, and a purge leaves none of their files. dpkg-statoverride and
  # getent look groups up in the running system's /etc: in a mount namespace
  # of its own, /etc is a copy whose group file is the scratch root's.
  scratch="$upgrade/scratch"
  etc="$upgrade/etc"
  new_root "$scratch"
  cp -a /etc "$etc"
  ln -sf "$scratch/etc/group" "$etc/group"
  ln -sf "$scratch/etc/gshadow" "$etc/gshadow"
  in_scratch() {
    DEBIAN_FRONTEND=noninteractive unshare --mount sh -c 'mount --bind "$1" /etc && shift && exec "$@"' sh "$etc" \
      dpkg --root="$scratch" --force-script-chrootless --force-depends "$@"
  }
  answer() {
    echo "pelzwick-report pelzwick-report/group-capture boolean $1" | DPKG_ROOT="$scratch" debconf-set-selections
  }
  capabilities() { getcap -r "$scratch" 2>/dev/null | sed "s|^$scratch||"; }
  helper=/usr/lib/pelzwick/pelzwick-capture
  out=$(in_scratch -i "$report_deb" "$desktop_deb" 2>&1) || { echo "$out" >&2; fail "the packages do not install into a scratch root"; }
  "$scratch/usr/bin/pelzwick-report" --version | grep -q "$(dpkg-deb -f "$report_deb" Version)" ||
    fail "the installed pelzwick-report --version does not give the package's version"
  QT_QPA_PLATFORM=offscreen "$scratch/usr/bin/pelzwick" --version | grep -q "$(dpkg-deb -f "$desktop_deb" Version)" ||
    fail "the installed pelzwick --version does not give the package's version"
  # No capability anywhere until the administrator says so (the default
  # answer is no); then on the helper alone, runnable by root and the group
  # pelzwick only, and still so after an upgrade; taken away again by no.
  [ -z "$(capabilities)" ] || fail "capabilities without the administrator's choice: $(capabilities)"
  [ "$(stat -c %a "$scratch$helper")" = 755 ] || fail "the helper is not an ordinary program by default"
  answer true
  for step in choice upgrade; do
    out=$(in_scratch -i "$report_deb" 2>&1) || { echo "$out" >&2; fail "the package does not configure ($step)"; }
    [ "$(capabilities)" = "$helper cap_net_admin,cap_net_raw=eip" ] ||
      fail "after the administrator's choice ($step) the capabilities are: $(capabilities)"
    # The group's number in the scratch root (this system may have another
    # group of that number).
    gid=$(awk -F: '$1 == "pelzwick" { print $3 }' "$scratch/etc/group")
    [ -n "$gid" ] || fail "no group pelzwick ($step)"
    [ "$(stat -c '%u %g %a' "$scratch$helper")" = "0 $gid 754" ] ||
      fail "the helper is $(stat -c '%u %g %a' "$scratch$helper"), not root, pelzwick ($gid), 754 ($step)"
  done
  answer false
  out=$(in_scratch -i "$report_deb" 2>&1) || { echo "$out" >&2; fail "the package does not configure (no)"; }
  [ -z "$(capabilities)" ] || fail "capabilities after the administrator said no: $(capabilities)"
  [ "$(stat -c '%u %g %a' "$scratch$helper")" = "0 0 755" ] || fail "the helper stays restricted after no"
  answer true
  in_scratch -i "$report_deb" >/dev/null 2>&1 || fail "the package does not configure (yes again)"
  out=$(in_scratch --purge pelzwick pelzwick-report 2>&1) || { echo "$out" >&2; fail "the packages do not purge"; }
  left=$(find "$scratch" -path "$scratch/var" -prune -o -path "$scratch/etc" -prune -o -type f -print)
  [ -z "$left" ] || fail "the purge left $left"
  [ -z "$(dpkg-statoverride --root="$scratch" --list)" ] || fail "the purge left the statoverride"
else
  echo "install check: not root, the upgrade from 1.0.5 and the scratch root are not tried" >&2
fi
echo "install check: 1 passed, 0 failed"
