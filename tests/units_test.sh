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
cat >"$work/board.conf" <<CONF
# The sample board, under DOSBox.
ORVANE_PCBOARD_DAT='C:\PCB\PCBoard.DAT'
ORVANE_BELMARQ=$work/board/C/BELMARQ
ORVANE_OPTIONS=--dosbox=$work/dosbox.conf
CONF

# systemd's rules: KEY=VALUE lines, single quotes kept as they stand;
# \${KEY} is one word, \$KEY splits at blanks; a bare command is looked up.
declare -A env=()
while IFS= read -r line; do
  [[ -z "$line" || "$line" == \#* ]] && continue
  key=${line%%=*} value=${line#*=}
  [[ "$value" == \'*\' ]] && value=${value:1:-1}
  env[$key]=$value
done <"$work/board.conf"
exec_start=$(sed -n 's/^ExecStart=//p' "$service")
argv=()
for word in $exec_start; do
  if [[ "$word" =~ ^(.*)\$\{([A-Z_]+)\}(.*)$ ]]; then
    argv+=("${BASH_REMATCH[1]}${env[${BASH_REMATCH[2]}]:-}${BASH_REMATCH[3]}")
  elif [[ "$word" =~ ^\$([A-Z_]+)$ ]]; then
    # shellcheck disable=SC2206
    argv+=(${env[${BASH_REMATCH[1]}]:-})
  else
    argv+=("$word")
  fi
done
# The binary installed, by its absolute path: no other orvane on PATH stands in.
[ "${argv[0]}" = "$orvane" ] || { echo "ExecStart runs ${argv[0]}, not $orvane"; exit 1; }

grep -qx 'StateDirectory=orvane' "$service" || { echo "the service has no state directory"; exit 1; }
# From the root directory, as systemd starts a service, with no drive
# variable and the state directory systemd names.
state=$work/state
mkdir -m 0755 "$state"
out=$(cd / && env -i STATE_DIRECTORY="$state" "${argv[@]}") ||
  { echo "the service's command failed: $out"; exit 1; }
expected='Changing JOHN DOE .........Complete!'
grep -qx "$expected" <<<"$out" || { echo "$out"; exit 1; }
head -1 <<<"$out" | grep -qx "$expected" || { echo "a quiet run prints no banner: $out"; exit 1; }
# The changes it cannot apply wait, told again; nothing else is.
again=$(cd / && env -i STATE_DIRECTORY="$state" "${argv[@]}" 2>/dev/null)
! grep -q 'Complete!\|Orvane (v1.0)' <<<"$again" || { echo "the second run: $again"; exit 1; }
# The journal is the board's, named as systemd-escape names its directory.
journal="$state/$(systemd-escape --path "$(realpath "$work/board/C/BELMARQ")")/journal"
[ -s "$journal" ] || { echo "no journal at $journal: $(find "$state")"; exit 1; }
[ ! -e "$work/board/C/BELMARQ/ORVANE.LOG" ] || { echo "a journal on the drive"; exit 1; }
echo "the service's ExecStart (${argv[*]:1}) runs the board from its example settings"
