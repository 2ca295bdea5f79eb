#!/usr/bin/env bash
# Control storms against the real service under Wine's service control
# manager: hundreds of pause and continue requests from one and from several
# processes at once, a stop in the middle of such a storm, a stop while
# paused, and many stops at once. Afterwards the service must be in the
# state the last request implies (and really behave so: a running monitor
# probes once per interval and no more, a paused one not at all), a stop must
# end the service and its process with one stop line and nothing after it,
# and every line of the log must be whole.
#
# Runs in a network of its own, where the hosts' side records every echo
# request: the count per interval tells one monitor thread from two.
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
KMON_NS_PREFIX=kst
. "$KESTRELON_SOURCE/tests/support/netns.sh"

work=$(mktemp -d /tmp/kst-storm.XXXXXX)
cleanup() {
  if [ -n "${KMON_PREFIX:-}" ]; then
    kmon_wine sc.exe stop Kestrelon >/dev/null 2>&1
    kmon_wine sc.exe delete Kestrelon >/dev/null 2>&1
  fi
  kmon_peer_down
  kmon_wine_down
  kmon_net_down
  rm -rf "$work"
}
trap cleanup EXIT

kmon_net_up 6
kmon_peer_up "$work" || exit 1
kmon_wine_up
# Keep this Wine session for the whole test: a session that ended and began
# again would start the installed service anew by itself. The server that
# wineboot left behind is not a lasting one; a lasting one takes its place.
WINEPREFIX="$KMON_PREFIX" wineserver -k 2>/dev/null
WINEPREFIX="$KMON_PREFIX" wineserver -w 2>/dev/null
ip netns exec "$KMON_P" env WINEPREFIX="$KMON_PREFIX" wineserver -p </dev/null >/dev/null 2>&1
kmon_wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
host=$KMON_NET.3
log=$KMON_PREFIX/drive_c/kst-storm.log
# One answering host probed every second: a pass is one short probe (the
# service waits one time-out before each probe).
printf '%s\r\n' '[Kestrelon]' "HostName=$host" CheckCount=1 TimeOut=100 Retry=0 MsgBox=0 \
  Log=1 'LogFileName=C:\kst-storm.log' > "$KMON_PREFIX/drive_c/windows/Kestrelon.ini"

svc() { kmon_wine "$KESTRELON_BUILD/helpers/svc_ctl.exe" Kestrelon "$@" | tr -d '\r'; }
# A failing switch would wait on its report box: bound each call.
kestrelon() {
  timeout 60 ip netns exec "$KMON_P" env WINEPREFIX="$KMON_PREFIX" wine \
    "$KESTRELON_BUILD/Kestrelon.exe" "$@" </dev/null >/dev/null 2>&1
}
state() { svc query | sed -n 's/^state=\([0-9]*\) .*/\1/p'; }
probes() { grep -c "^$host " "$KMON_RECORD"; }
release() { kmon_wine "$KESTRELON_BUILD/helpers/svc_ctl.exe" - release >/dev/null; }
# min_gap FROM: the shortest time in milliseconds between two echo requests
# recorded after line FROM, from the tick counts the requests carry (9999999
# when there are fewer than two). One monitor thread sends one request per
# interval of a second plus the time-out; a second thread would come between.
min_gap() {
  tail -n +$(($1 + 1)) "$KMON_RECORD" | python3 -c '
import struct, sys
ticks = []
for line in sys.stdin:
    dest, _, datagram = line.strip().partition(" ")
    raw = bytes.fromhex(datagram)
    icmp = raw[(raw[0] & 15) * 4:]
    ticks.append(struct.unpack("<I", icmp[8:12])[0])
ticks.sort()
gaps = [b - a for a, b in zip(ticks, ticks[1:])]
print(min(gaps) if gaps else 9999999)'
}

# The service's own Wine process (not the switch that started it).
service_pid() {
  local p
  for p in $(pgrep -f 'Kestrelon\.exe$'); do
    tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$KMON_PREFIX" && echo "$p"
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }
wait_gone() {
  local i
  for i in $(seq 1 100); do gone "$1" && return 0; sleep 0.1; done
  return 1
}

# settle WANT SECONDS: samples the state every half second for SECONDS and
# counts the echo requests meanwhile. Sets STATES (the samples), PROBED,
# SPAN (how long that took, in ms) and GAP (the shortest time between two
# of those requests).
settle() {
  local want=$1 seconds=$2 before i
  svc wait "$want" 10000 >/dev/null
  # A pass that was under way when the request came may still send its probe.
  sleep 0.6
  before=$(wc -l < "$KMON_RECORD")
  started=$(date +%s%3N)
  STATES=
  for i in $(seq 1 $((seconds * 2))); do
    STATES="$STATES$(state) "
    sleep 0.5
  done
  PROBED=$(($(wc -l < "$KMON_RECORD") - before))
  SPAN=$(($(date +%s%3N) - started))
  GAP=$(min_gap "$before")
}
# Running and probing at the pace of one monitor thread: requests, none
# closer than the interval to the one before (timers may fire a little
# early), and so no more than one per second of the span.
one_monitor() {
  all_are 4 && [ "$PROBED" -ge 2 ] && [ "$GAP" -ge 950 ] && [ "$PROBED" -le $((SPAN / 1000 + 1)) ]
}
all_are() { [ -n "$STATES" ] && [ -z "$(tr -d "$1 " <<< "$STATES")" ]; }

# The log as one letter per host operation of the current run (the lines
# after the last separator): S start, P pause, C continue, X stop, and o for
# any other line.
ops() {
  iconv -f CP932 -t UTF-8 "$log" 2>/dev/null | tr -d '\r' | awk -F'\t' '
    /^-+\t/ { run = ""; next }
    { m = $2; sub(/ +$/, "", m)
      if (m == "Kestrelon実行開始") c = "S"; else if (m == "Kestrelon停止") c = "X"
      else if (m == "Kestrelon一時停止") c = "P"; else if (m == "Kestrelon再開") c = "C"
      else c = "o"
      run = run c }
    END { print run }'
}
# Pause and continue lines alternate, beginning with a pause.
alternating() { [ -z "$(ops | tr -d 'So' | sed -E 's/^(PC)*P?//; s/X$//')" ]; }
# Where the alternation breaks: the letters around the first pair that
# repeats, for the report.
break_at() {
  ops | tr -d 'So' | sed 's/X$//' | python3 -c '
import sys
o = sys.stdin.read().strip()
i = next((i for i in range(1, len(o)) if o[i] == o[i - 1]), -1)
print("%d letters, first repeat at %d: ...%s..." % (len(o), i, o[max(0, i - 6):i + 6]) if i >= 0 else "%d letters, alternating" % len(o))'
}
last_op() { ops | tr -d 'So' | sed 's/X$//' | tail -c 2; }
# One stop line, and it is the last line of the run.
stopped_once_last() { local o; o=$(ops); [ "${o//[^X]/}" = X ] && [ "${o: -1}" = X ]; }
# One letter per separator: S when the next line is a start line.
runs_begin() {
  iconv -f CP932 -t UTF-8 "$log" 2>/dev/null | tr -d '\r' | awk -F'\t' '
    sep { m = $2; sub(/ +$/, "", m); printf "%s", (m == "Kestrelon実行開始" ? "S" : "?") }
    { sep = /^-+\t/ }'
}
stopped_clean() { svc query | grep -q '^state=1 .*exit=0$'; }
wait_stopped() { svc wait 1 15000 >/dev/null && stopped_clean; }
count_of() { local o; o=$(ops); o=${o//[^$1]/}; echo "${#o}"; }

start_service() {
  kestrelon -s
  svc wait 4 15000 >/dev/null || return 1
  PID=$(service_pid)
  [ -n "$PID" ]
}

report() {  # what a storm process printed, on one line
  tr -d '\r' < "$1" | paste -sd' '
}

# The prefix is a copy of the shared one, whose registry on disk may still
# hold a service that an earlier test removed: start from none.
kmon_wine sc.exe delete Kestrelon >/dev/null 2>&1
kestrelon -a
check "installed" test $? -eq 1

echo "== storms of pause and continue"
check "the service runs" start_service
echo "   service process $PID"
settle 4 4
echo "   before any storm: states $STATES, $PROBED probes in $SPAN ms, $GAP ms apart at least"
check "before any storm: running, one monitor probing once per interval" one_monitor

svc storm pc 150 > "$work/one"
echo "   one process, 300 requests: $(report "$work/one")"
svc continue >/dev/null
settle 4 4
echo "   then continue: states $STATES, $PROBED probes in $SPAN ms, $GAP ms apart at least"
check "one process's storm, then continue: running and it stays so" all_are 4
check "  one monitor probes once per interval ($PROBED in $SPAN ms, $GAP ms apart)" one_monitor
check "  pause and continue lines alternate, the last one a continue" \
  eval 'alternating && [ "$(last_op)" = C ]'

# Four processes wait at a gate and then storm at the same moment.
pids=()
for letters in pc cp pc cp; do
  svc storm "$letters" 100 gated > "$work/many-$letters-${#pids[@]}" &
  pids+=($!)
done
sleep 1.5
release
wait "${pids[@]}"
for f in "$work"/many-*; do echo "   $(basename "$f"): $(report "$f")"; done
svc pause >/dev/null
settle 7 3
echo "   then pause: states $STATES, $PROBED probes in $SPAN ms"
check "four processes' storms, then pause: paused and it stays so" all_are 7
check "  a paused monitor probes nothing ($PROBED)" test "$PROBED" -eq 0
echo "   log: $(break_at)"
check "  pause and continue lines alternate, the last one a pause" \
  eval 'alternating && [ "$(last_op)" = P ]'
svc continue >/dev/null
settle 4 4
echo "   then continue: states $STATES, $PROBED probes in $SPAN ms, $GAP ms apart at least"
check "continued: one monitor probes once per interval ($PROBED in $SPAN ms, $GAP ms apart)" one_monitor

# Wine's manager ends a service's process by force when another request
# comes in after a stop was sent but before the service could report
# stop-pending, so a stop among the requests of other processes would test
# Wine, not the service: the stops here come from one process.
echo "== one process: a stop in the middle of a storm"
letters="$(printf 'pc%.0s' $(seq 1 100))s$(printf 'pc%.0s' $(seq 1 100))"
paused_before=$(count_of P) continued_before=$(count_of C)
svc storm "$letters" > "$work/between"
echo "   $(report "$work/between")"
# Each pause finds the service running and each continue finds it paused,
# so all of them are taken; nothing after the stop is.
check "every request up to the stop was taken, none after it" grep -q '^sent=401 taken=201 last=s ' <<< "$(report "$work/between") "
check "the service stopped with exit code 0" wait_stopped
check "  its process is gone" wait_gone "$PID"
check "  100 more pause and 100 more continue lines, alternating" \
  eval '[ $(($(count_of P) - paused_before)) -eq 100 ] && [ $(($(count_of C) - continued_before)) -eq 100 ] && alternating'
check "  one stop line, and nothing after it" stopped_once_last

echo "== a stop while paused"
check "the service runs again" start_service
svc pause >/dev/null
settle 7 2
check "paused, probing nothing ($PROBED)" eval 'all_are 7 && [ $PROBED -eq 0 ]'
before=$(probes)
svc stop >/dev/null
check "the service stopped with exit code 0" wait_stopped
check "  its process is gone" wait_gone "$PID"
check "  without probing again" test "$(probes)" -eq "$before"
check "  one stop line, right after the pause line" eval 'stopped_once_last && [ "$(ops | tr -d o | tail -c 3)" = PX ]'

echo "== a storm of stops"
check "the service runs again" start_service
svc storm s 100 > "$work/stops"
svc storm spci 25 > "$work/after"
echo "   stops: $(report "$work/stops"); then: $(report "$work/after")"
check "one stop of 100 was taken" grep -q '^sent=100 taken=1 last=s$' <(head -1 "$work/stops")
check "  nothing after it" grep -q '^sent=100 taken=0 last=-$' <(head -1 "$work/after")
check "the service stopped with exit code 0" wait_stopped
check "  its process is gone" wait_gone "$PID"
check "  one stop line, and nothing after it" stopped_once_last

echo "== every line of the log whole"
python3 - "$log" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
separator = b"-" * 19 + b"\t" + b"-" * 50 + b"\t" + b"-" * 30 + b"\r\n"
event = re.compile(rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t[^\t\r\n]{50,}\t[^\t\r\n]+\r\n\Z")
lines = re.findall(rb"[^\n]*\n|[^\n]+\Z", data)
bad = [l for l in lines if l != separator and not event.match(l)]
print("   %d lines, %d separators, %d not whole" % (len(lines), lines.count(separator), len(bad)))
for l in bad[:5]:
    print("   not whole: %r" % l)
sys.exit(1 if bad or not lines else 0)
PY
check "every line is a separator or a whole event line" test $? -eq 0
check "three runs, each a separator directly followed by its start line" eval '[ "$(runs_begin)" = SSS ]'

echo "== the log, first lines and last lines"
iconv -f CP932 -t UTF-8 "$log" | tr -d '\r' | head -8
echo "   ..."
iconv -f CP932 -t UTF-8 "$log" | tr -d '\r' | tail -6
echo "=="

if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
echo "$failures check(s) failed"
exit 1
