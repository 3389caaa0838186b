#!/usr/bin/env bash
# Builds the Debian package, unpacks it, and runs what it installs.
#   package_test.sh BUILD_DIR VERSION MAKE_SAMPLE_BOARD
set -euo pipefail
build=$1 version=$2 make_sample_board=$3
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (apt-get install dpkg-dev)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb="$work/out/orvane_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "no $deb"; ls "$work/out"; exit 1; }
dpkg-deb -x "$deb" "$work/root"

bin="$work/root/usr/bin/orvane"
[ "$("$bin" --version | head -1)" = "orvane $version" ] || { echo "wrong --version"; exit 1; }
"$bin" --version | grep -qx 'License MIT: <https://opensource.org/license/mit>.' ||
  { echo "--version names no licence"; exit 1; }
[ -f "$work/root/usr/share/man/man1/orvane.1.gz" ] || { echo "no compressed manual page"; exit 1; }
for doc in README.md LICENSE copyright changelog.gz; do
  [ -f "$work/root/usr/share/doc/orvane/$doc" ] || { echo "no /usr/share/doc/orvane/$doc"; exit 1; }
done
completion="$work/root/usr/share/bash-completion/completions/orvane"
[ -f "$completion" ] || { echo "no bash completion"; exit 1; }
# It completes the options orvane --help names.
words=$(PATH="$work/root/usr/bin:$PATH" bash -c 'source "$1"; COMP_WORDS=(orvane --dr); COMP_CWORD=1; _orvane; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$words" = "--drives --dry-run" ] || { echo "the completion of --dr: $words"; exit 1; }
file "$bin" 2>/dev/null | grep -q 'not stripped' && { echo "the binary is not stripped"; exit 1; }
for unit in orvane@.service orvane@.timer; do
  [ -f "$work/root/usr/lib/systemd/system/$unit" ] || { echo "no $unit"; exit 1; }
done
grep -q '^ExecStart=/usr/bin/orvane --quiet ' "$work/root/usr/lib/systemd/system/orvane@.service" ||
  { echo "the service does not run orvane quietly"; exit 1; }
grep -q '^ORVANE_PCBOARD_DAT=' "$work/root/etc/orvane/example.conf" || { echo "no example configuration"; exit 1; }
dpkg-deb -I "$deb" conffiles 2>/dev/null | grep -qx /etc/orvane/example.conf ||
  { echo "the example configuration is not a conffile"; exit 1; }

grep -qx 'AssertPathExists=/etc/orvane/%i.conf' "$work/root/usr/lib/systemd/system/orvane@.service" ||
  { echo "a board without its settings does not fail"; exit 1; }
# The board-making tool answers --help, and makes no board named after it.
(cd "$work" && "$make_sample_board" --help | grep -q '^usage: make_sample_board DIR$' && [ ! -e ./--help ]) ||
  { echo "make_sample_board --help"; exit 1; }
"$make_sample_board" "$work/board"
# Its state with the board, not in the host's /var/lib/orvane.
out=$(cd "$work/board/C/BELMARQ" && STATE_DIRECTORY="$work/state" XDG_STATE_HOME="$work/state" \
  ORVANE_DRIVE_C="$work/board/C" "$bin" 'C:\PCB\PCBoard.DAT')
grep -q '^Changing JOHN DOE .........Complete!$' <<<"$out" || { echo "$out"; exit 1; }
# A life cycle: it recommends the completion's package; its maintainer
# scripts, run on a root of their own (DPKG_ROOT) with systemd's tools
# logged, stop and disable every board's timer on remove and take the
# journals away on purge.
dpkg-deb -f "$deb" Recommends | grep -qx 'bash-completion' || { echo "no Recommends: bash-completion"; exit 1; }
dpkg-deb -e "$deb" "$work/control"
life=$work/life
mkdir -p "$life/etc/systemd/system/timers.target.wants" "$life/var/lib/orvane/srv-dos-c-BELMARQ" \
  "$life/etc/orvane" "$work/fakebin"
ln -s /usr/lib/systemd/system/orvane@.timer "$life/etc/systemd/system/timers.target.wants/orvane@main.timer"
ln -s /usr/lib/systemd/system/other.timer "$life/etc/systemd/system/timers.target.wants/other.timer"
echo journal >"$life/var/lib/orvane/srv-dos-c-BELMARQ/journal"
for tool in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/calls" >"$work/fakebin/$tool"
  chmod +x "$work/fakebin/$tool"
done
maint() { DPKG_ROOT="$life" PATH="$work/fakebin:$PATH" sh "$work/control/$1" "${@:2}"; }
maint postinst configure
maint prerm remove
[ ! -e "$life/etc/systemd/system/timers.target.wants/orvane@main.timer" ] &&
  [ ! -L "$life/etc/systemd/system/timers.target.wants/orvane@main.timer" ] ||
  { echo "remove leaves the board's timer enabled"; exit 1; }
[ -L "$life/etc/systemd/system/timers.target.wants/other.timer" ] || { echo "remove took another timer"; exit 1; }
maint postrm remove
[ -s "$life/var/lib/orvane/srv-dos-c-BELMARQ/journal" ] || { echo "remove took the journals"; exit 1; }
maint postrm purge
[ ! -e "$life/var/lib/orvane" ] || { echo "purge leaves the journals"; exit 1; }
[ ! -e "$life/etc/orvane" ] || { echo "purge leaves /etc/orvane"; exit 1; }
if [ -d /run/systemd/system ]; then
  grep -qx 'deb-systemd-invoke stop orvane@main.timer' "$work/calls" || { echo "no stop: $(cat "$work/calls")"; exit 1; }
  [ "$(grep -c 'systemctl --system daemon-reload' "$work/calls")" = 3 ] || { echo "daemon-reload: $(cat "$work/calls")"; exit 1; }
fi
# lintian, when it is installed, finds nothing to say.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" || { echo "lintian finds fault with the package"; exit 1; }
fi
echo "package $(basename "$deb") installs a working orvane"
