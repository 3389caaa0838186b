#!/usr/bin/env bash
# Builds the Debian package, unpacks it, and runs what it installs.
#   package_test.sh BUILD_DIR VERSION MAKE_SAMPLE_BOARD HARDENED
# HARDENED is ON for a build with the distribution's hardening (not a
# Debug or sanitizer build's).
set -euo pipefail
build=$1 version=$2 make_sample_board=$3 hardened=${4:-ON}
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
# The completion offers the boards whose settings stand, and the runs of
# the board's journal for --undo and --reapply.
mkdir -p "$work/conf" && : >"$work/conf/main.conf" && : >"$work/conf/example.conf"
complete_words() {
  PATH="$work/root/usr/bin:$PATH" ORVANE_CONFIG_DIR="$work/conf" STATE_DIRECTORY="$work/state" \
    ORVANE_DRIVE_C="$work/board/C" bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _orvane; echo "${COMPREPLY[*]}"' _ "$completion" "$@"
}
[ "$(complete_words orvane --board = '')" = main ] || { echo "the completion of --board=: $(complete_words orvane --board = '')"; exit 1; }
run_id=$(cd "$work/board/C/BELMARQ" && STATE_DIRECTORY="$work/state" "$bin" --history | grep -oE '^[0-9]{8}-[0-9]{6}-[0-9]+')
[ -n "$run_id" ] || { echo "no run in the history"; exit 1; }
[ "$(complete_words orvane -C "$work/board/C/BELMARQ" --undo = '')" = "$run_id" ] ||
  { echo "the completion of --undo=: $(complete_words orvane -C "$work/board/C/BELMARQ" --undo = '')"; exit 1; }
# A life cycle: it recommends the completion's package; its maintainer
# scripts, run on a root of their own (DPKG_ROOT) with systemd's tools
# logged, stop every board's timer on remove and keep it enabled for a
# reinstall, start it again on the reinstall, and take the timers' links
# and the journals away on purge.
dpkg-deb -f "$deb" Recommends | grep -qx 'bash-completion' || { echo "no Recommends: bash-completion"; exit 1; }
dpkg-deb -e "$deb" "$work/control"
life=$work/life
wants=$life/etc/systemd/system/timers.target.wants
mkdir -p "$wants" "$life/var/lib/orvane/srv-dos-c-BELMARQ" "$life/etc/orvane" "$work/fakebin"
ln -s /usr/lib/systemd/system/orvane@.timer "$wants/orvane@main.timer"
ln -s /usr/lib/systemd/system/other.timer "$wants/other.timer"
echo journal >"$life/var/lib/orvane/srv-dos-c-BELMARQ/journal"
for tool in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/calls" >"$work/fakebin/$tool"
  chmod +x "$work/fakebin/$tool"
done
maint() { DPKG_ROOT="$life" PATH="$work/fakebin:$PATH" sh "$work/control/$1" "${@:2}"; }
maint postinst configure
maint prerm remove
maint postrm remove
[ -L "$wants/orvane@main.timer" ] || { echo "remove forgets that the board's timer was enabled"; exit 1; }
[ -s "$life/var/lib/orvane/srv-dos-c-BELMARQ/journal" ] || { echo "remove took the journals"; exit 1; }
maint postinst configure
maint prerm remove
maint postrm remove
maint postrm purge
[ ! -e "$wants/orvane@main.timer" ] && [ ! -L "$wants/orvane@main.timer" ] ||
  { echo "purge leaves the board's timer enabled"; exit 1; }
[ -L "$wants/other.timer" ] || { echo "purge took another timer"; exit 1; }
[ ! -e "$life/var/lib/orvane" ] || { echo "purge leaves the journals"; exit 1; }
[ ! -e "$life/etc/orvane" ] || { echo "purge leaves /etc/orvane"; exit 1; }
if [ -d /run/systemd/system ]; then
  [ "$(grep -c 'deb-systemd-invoke stop orvane@main.timer' "$work/calls")" = 2 ] || { echo "no stop: $(cat "$work/calls")"; exit 1; }
  [ "$(grep -c 'deb-systemd-invoke start orvane@main.timer' "$work/calls")" = 2 ] || { echo "no start: $(cat "$work/calls")"; exit 1; }
fi
# A /var/lib/orvane that is a mount point of its own: purge empties it and
# ends well, where rm -rf would stop it with "Device or resource busy".
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  mkdir -p "$life/var/lib/orvane"
  status=0
  unshare -m sh -c '
    mount -t tmpfs orvane "$1/var/lib/orvane" || exit 77
    mkdir "$1/var/lib/orvane/srv-dos-c-BELMARQ" && echo journal >"$1/var/lib/orvane/srv-dos-c-BELMARQ/journal"
    DPKG_ROOT="$1" PATH="$2:$PATH" sh "$3" purge || exit 1
    [ -z "$(ls -A "$1/var/lib/orvane")" ] || exit 2
  ' _ "$life" "$work/fakebin" "$work/control/postrm" || status=$?
  case $status in
    0 | 77) ;;
    1) echo "purge fails on a mount point"; exit 1 ;;
    *) echo "purge leaves the journals on a mount point"; exit 1 ;;
  esac
fi
# lintian, when it is installed, finds nothing to say, nor any hardening
# the binary lacks.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" || { echo "lintian finds fault with the package"; exit 1; }
  if [ "$hardened" = ON ]; then
    ! lintian -I "$deb" | grep hardening || { echo "the binary lacks the distribution's hardening"; exit 1; }
  fi
fi
echo "package $(basename "$deb") installs a working orvane"
