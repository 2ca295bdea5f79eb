#!/usr/bin/env bash
# scripts/bench --quick end to end: every benchmark row is printed and its
# figures are numbers. No time is judged: the machine may be shared.
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"

out=$(mktemp /tmp/kbn-smoke.XXXXXX)
trap 'rm -f "$out"' EXIT
# The suite has just built everything; the bench builds only its own programs.
KESTRELON_BENCH_NO_BUILD=1 "$KESTRELON_SOURCE/scripts/bench" --quick > "$out" 2>&1
rc=$?
cat "$out"
[ $rc -eq 0 ] || { echo "FAIL: scripts/bench --quick exited with $rc"; exit 1; }

failures=0
number='^-?[0-9]+(\.[0-9]+)?$'
for row in \
  'probe wall per probe: PingHost in process | ping -c 1' \
  'probe wall per probe: PingHost in process | fping -c 1' \
  'probe wall per probe: PingHost (echo API) | raw-socket probe' \
  "probe CPU per probe: PingHost + Wine's servers | ping -c 1" \
  "probe CPU per probe: PingHost + Wine's servers | fping -c 1" \
  "probe CPU per probe: PingHost + Wine's servers | fping -C" \
  "probe CPU per probe: PingHost (echo API) | raw-socket probe, both + Wine's servers" \
  'probe wall, one Wine process per probe | ping -c 1' \
  'probe CPU, one Wine process per probe | ping -c 1' \
  'ISO-2022-JP, file to file, per CPU s: ConvertToIso2022Jp | iconv' \
  'ISO-2022-JP, file to file, per CPU s: ConvertToIso2022Jp | nkf' \
  'event log: EventLog::Write x 4 threads | one open, WriteFile loop' \
  'stop latency, Kestrelon, interval: thread end | event wake' \
  'stop latency, Kestrelon, probe: thread end | event wake' \
  'stop latency, Kestrelon, box: thread end | event wake' \
  'stop latency, Kestrelon9x, interval: thread end | event wake' \
  'stop latency, Kestrelon9x, box: thread end | event wake' \
  'Kestrelon monitor: handles at end | at start' \
  'Kestrelon monitor: private bytes at end | at start' \
  'notice mail, 2nd of a process: STARTTLS + AUTH | plain' \
  'idle CPU per minute: Kestrelon service | idle Wine process' \
  'idle VmRSS: Kestrelon service | idle Wine process' \
  'idle VmHWM: Kestrelon service | idle Wine process' \
  'idle CPU per minute: Kestrelon9x | idle Wine process' \
  'idle VmRSS: Kestrelon9x | idle Wine process' \
  'idle VmHWM: Kestrelon9x | idle Wine process' \
  'pass over 10 hosts (3 silent): measured | implied' \
  'Kestrelon service: handles at end | at start' \
  'Kestrelon service: private bytes at end | at start' \
  'Kestrelon service: VmRSS at end | at start'; do
  line=$(grep -F -- "$row" "$out" | head -n 1)
  if [ -z "$line" ]; then
    echo "FAIL: no row '$row'"; failures=$((failures + 1)); continue
  fi
  # The last three fields: ours, reference, ratio (n/a against a reference
  # of 0, which an idle program may well show).
  read -r ours reference ratio <<< "$(awk '{ print $(NF-2), $(NF-1), $NF }' <<< "$line")"
  if [[ $ours =~ $number && $reference =~ $number && ($ratio =~ $number || $ratio == n/a) ]]; then
    echo "ok   $row: $ours $reference $ratio"
  else
    echo "FAIL: '$row' holds no numbers: $line"; failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "all rows present" || exit 1
