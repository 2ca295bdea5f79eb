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
failures=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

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
host=$KMON_NET.3
log=$KMON_PREFIX/drive_c/kst-storm.log
# One answering host probed every second: a pass is one short probe.
printf '%s\r\n' '[Kestrelon]' "HostName=$host" CheckCount=1 TimeOut=500 Retry=0 MsgBox=0 \
  Log=1 'LogFileName=C:\kst-storm.log' > "$KMON_PREFIX/drive_c/windows/Kestrelon.ini"

svc() { kmon_wine "$KESTRELON_BUILD/helpers/svc_ctl.exe" Kestrelon "$@" | tr -d '\r'; }
# A failing switch would wait on its report box: bound each call.
kestrelon() {
  timeout 60 ip netns exec "$KMON_P" env WINEPREFIX="$KMON_PREFIX" wine \
    "$KESTRELON_BUILD/Kestrelon.exe" "$@" </dev/null >/dev/null 2>&1
}
state() { svc query | sed -n 's/^state=\([0-9]*\) .*/\1/p'; }
probes() { grep -c "^$host " "$KMON_RECORD"; }

# The service's own Wine process (not the switch that started it).
service_pid() {
  local d
  for d in /proc/[0-9]*; do
    tr '\0' '\n' < "$d/cmdline" 2>/dev/null | head -1 | grep -q 'Kestrelon\.exe$' || continue
    tr '\0' '\n' < "$d/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$KMON_PREFIX" || continue
    echo "${d#/proc/}"
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }
wait_gone() {
  local i
  for i in $(seq 1 100); do gone "$1" && return 0; sleep 0.1; done
  return 1
}

# settle WANT SECONDS: samples the state every half second for SECONDS and
# counts the echo requests meanwhile. Sets STATES (the samples) and PROBED.
settle() {
  local want=$1 seconds=$2 before i
  svc wait "$want" 10000 >/dev/null
  # A pass that was under way when the request came may still send its probe.
  sleep 0.6
  before=$(probes)
  STATES=
  for i in $(seq 1 $((seconds * 2))); do
    STATES="$STATES$(state) "
    sleep 0.5
  done
  PROBED=$(($(probes) - before))
}
in_range() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; }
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
check "before any storm: running, probing once per interval ($PROBED in 4 s)" \
  eval 'all_are 4 && in_range $PROBED 1 6'

svc storm pc 150 > "$work/one"
echo "   one process, 300 requests: $(report "$work/one")"
svc continue >/dev/null
settle 4 4
echo "   then continue: states $STATES, $PROBED probes in 4 s"
check "one process's storm, then continue: running and it stays so" all_are 4
check "  the monitor probes once per interval, not more ($PROBED in 4 s)" in_range "$PROBED" 1 6
check "  pause and continue lines alternate, the last one a continue" \
  eval 'alternating && [ "$(last_op)" = C ]'

pids=()
for letters in pc cp pc cp; do
  svc storm "$letters" 100 > "$work/many-$letters-${#pids[@]}" &
  pids+=($!)
done
wait "${pids[@]}"
for f in "$work"/many-*; do echo "   $(basename "$f"): $(report "$f")"; done
svc pause >/dev/null
settle 7 3
echo "   then pause: states $STATES, $PROBED probes in 3 s"
check "four processes' storms, then pause: paused and it stays so" all_are 7
check "  a paused monitor probes nothing ($PROBED)" test "$PROBED" -eq 0
check "  pause and continue lines alternate, the last one a pause" \
  eval 'alternating && [ "$(last_op)" = P ]'
svc continue >/dev/null
settle 4 4
check "continued after the storms: one monitor probes once per interval ($PROBED in 4 s)" \
  eval 'all_are 4 && in_range $PROBED 1 6'

echo "== a stop in the middle of a storm"
pids=()
for letters in pc cp pc; do
  svc storm "$letters" 300 > "$work/mid-$letters-${#pids[@]}" &
  pids+=($!)
done
sleep 1
svc stop >/dev/null
wait "${pids[@]}"
for f in "$work"/mid-*; do echo "   $(basename "$f"): $(report "$f")"; done
check "the service stopped with exit code 0" wait_stopped
check "  its process is gone" wait_gone "$PID"
check "  one stop line, and nothing after it" stopped_once_last
check "  pause and continue lines alternate up to the stop" alternating

echo "== one process: a stop between two storms"
check "the service runs again" start_service
letters="$(printf 'pc%.0s' $(seq 1 100))s$(printf 'pc%.0s' $(seq 1 100))"
svc storm "$letters" > "$work/between"
echo "   $(report "$work/between")"
# Each pause finds the service running and each continue finds it paused,
# so all of them are taken; nothing after the stop is.
check "every request up to the stop was taken, none after it" grep -q '^sent=401 taken=201 last=s$' "$work/between"
check "the service stopped with exit code 0" wait_stopped
check "  its process is gone" wait_gone "$PID"
check "  100 pause and 100 continue lines, alternating" \
  eval '[ $(count_of P) -eq 100 ] && [ $(count_of C) -eq 100 ] && alternating'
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
check "  one stop line right after the pause line" eval 'stopped_once_last && [ "$(ops | tr -d o | tail -c 3)" = PX ]'

echo "== many stops at once"
check "the service runs again" start_service
pids=()
for i in 1 2 3 4; do
  svc storm s 50 > "$work/stops-$i" &
  pids+=($!)
done
wait "${pids[@]}"
taken=0
for f in "$work"/stops-*; do
  echo "   $(basename "$f"): $(report "$f")"
  taken=$((taken + $(sed -n 's/.*taken=\([0-9]*\).*/\1/p' "$f")))
done
check "one stop of 200 was taken ($taken)" test "$taken" -eq 1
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
check "four runs, each a separator directly followed by its start line" eval '[ "$(runs_begin)" = SSSS ]'

echo "== the log, first lines and last lines"
iconv -f CP932 -t UTF-8 "$log" | tr -d '\r' | head -8
echo "   ..."
iconv -f CP932 -t UTF-8 "$log" | tr -d '\r' | tail -6
echo "=="

if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
echo "$failures check(s) failed"
exit 1
