#!/usr/bin/env bash
# The service's ExecStart, expanded as systemd expands it from an example
# /etc/orvane/<board>.conf, run on a sample board under DOSBox.
#   units_test.sh BUILD_DIR MAKE_SAMPLE_BOARD
set -euo pipefail
build=$1 make_sample_board=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Installed under a prefix of its own, as cmake --install does.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
service=$work/prefix/lib/systemd/system/orvane@.service
orvane=$work/prefix/bin/orvane

"$make_sample_board" "$work/board" >/dev/null
printf '[autoexec]\r\nmount c "%s/board/C"\r\nc:\r\n' "$work" >"$work/dosbox.conf"
# The settings as a sysop writes them: a DOS path as it stands, its
# backslashes unquoted, which systemd's EnvironmentFile= would have eaten.
mkdir -m 0755 "$work/etc"
cat >"$work/etc/main.conf" <<CONF
# The sample board, under DOSBox.
ORVANE_PCBOARD_DAT=C:\PCB\PCBoard.DAT
ORVANE_BELMARQ=$work/board/C/BELMARQ
ORVANE_OPTIONS=--dosbox=$work/dosbox.conf
CONF

# orvane alone reads the settings: the unit hands it the board's name.
! grep -q '^EnvironmentFile=' "$service" || { echo "the service reads the settings itself"; exit 1; }
exec_start=$(sed -n 's/^ExecStart=//p' "$service")
argv=()
for word in $exec_start; do argv+=("${word//%i/main}"); done
# The binary installed, by its absolute path: no other orvane on PATH stands in.
[ "${argv[0]}" = "$orvane" ] || { echo "ExecStart runs ${argv[0]}, not $orvane"; exit 1; }

grep -qx 'StateDirectory=orvane' "$service" || { echo "the service has no state directory"; exit 1; }
# As systemd runs it: from the root directory, an empty environment but
# STATE_DIRECTORY (and, for this test, where the settings lie), the unit's
# UMask=, and as root only the unit's CapabilityBoundingSet= with
# NoNewPrivileges.
umask_value=$(sed -n 's/^UMask=//p' "$service")
caps=$(sed -n 's/^CapabilityBoundingSet=//p' "$service")
bounding=-all
for cap in $caps; do bounding+=",+$(tr 'A-Z' 'a-z' <<<"${cap#CAP_}")"; done
grep -qx 'NoNewPrivileges=yes' "$service" || { echo "the service may gain privileges"; exit 1; }
settings=(ORVANE_CONFIG_DIR="$work/etc")
state=$work/state
mkdir -m 0755 "$state"
tick() {
  local run=(env -i "${settings[@]}" STATE_DIRECTORY="$state" "${argv[@]}")
  if [ "$(id -u)" = 0 ]; then
    run=(setpriv --bounding-set="$bounding" --no-new-privs "${run[@]}")
  fi
  (cd / && umask "$umask_value" && "${run[@]}")
}
# The board another account's, as a board is: as root the run works as it,
# and gives it the journal's directory.
if [ "$(id -u)" = 0 ]; then
  chown -R nobody: "$work/board"
  chmod 0755 "$work"
  chmod 0644 "$work/dosbox.conf"
fi
board_state="$state/$(systemd-escape --path "$(realpath "$work/board/C/BELMARQ")")"
journal="$board_state/journal"
expected='Changing JOHN DOE .........Complete!'
for n in 1 2 3; do
  # The second tick finds what an earlier version's failed first tick left:
  # the board's directory, empty, root's, mode 0700.
  if [ "$n" = 2 ] && [ "$(id -u)" = 0 ]; then
    mv "$board_state" "$work/state.1" && mkdir -m 0700 "$board_state"
  fi
  status=0
  out=$(tick 2>"$work/err") || status=$?
  echo "tick $n: exit $status; $(grep -c 'Complete!' <<<"$out" || true) applied; stderr: $(tr '\n' ' ' <"$work/err")"
  [ "$status" = 0 ] || { echo "tick $n failed: $out $(cat "$work/err")"; exit 1; }
  if [ "$n" = 1 ]; then
    grep -qx "$expected" <<<"$out" || { echo "$out"; exit 1; }
    head -1 <<<"$out" | grep -qx "$expected" || { echo "a quiet run prints no banner: $out"; exit 1; }
  else
    # The changes it cannot apply wait, told again; nothing else is.
    ! grep -q 'Complete!\|Orvane (v1.0)' <<<"$out" || { echo "tick $n: $out"; exit 1; }
  fi
  if [ "$n" = 1 ]; then
    [ -s "$journal" ] || { echo "no journal at $journal: $(find "$state")"; exit 1; }
  fi
  if [ "$(id -u)" = 0 ]; then
    owner=$(stat -c '%U %a' "$board_state")
    [ "$owner" = "nobody 700" ] || { echo "tick $n: the journal's directory is $owner"; exit 1; }
  fi
done
[ ! -e "$work/board/C/BELMARQ/ORVANE.LOG" ] || { echo "a journal on the drive"; exit 1; }
# A tick that fails, its standard error the system journal's stream: each
# line carries the priority journalctl -p files it under.
sed -i 's|^ORVANE_PCBOARD_DAT=.*|ORVANE_PCBOARD_DAT=C:\\PCB\\NOSUCH.DAT|' "$work/etc/main.conf"
: >"$work/err"
stream=$(stat -c '%d:%i' "$work/err")
settings+=(JOURNAL_STREAM="$stream")
status=0
out=$(tick 2>>"$work/err") || status=$?
echo "failed tick: exit $status; stdout: $(tr '\n' ' ' <<<"$out"); stderr: $(tr '\n' ' ' <"$work/err")"
[ "$status" = 1 ] || { echo "the failed tick exits $status"; exit 1; }
[ -s "$work/err" ] && ! grep -qv '^<3>' "$work/err" || { echo "a failure's lines without <3>: $(cat "$work/err")"; exit 1; }
echo "the service's ExecStart (${argv[*]:1}) runs the board from its example settings, three ticks as systemd runs it"
