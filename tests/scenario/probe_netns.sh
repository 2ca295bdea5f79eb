#!/usr/bin/env bash
# The service's echo probe (the system's ICMP echo API) against real hosts
# in a network of its own: a host that answers, a silent one, one that
# answers and then falls silent, replies from a third address, an
# unreachable report from the host, a machine without a route (a local
# fault, not the host's silence), and the request's bytes as a listener on
# the hosts' side saw them. Run as root; tray_nonroot runs the tray edition
# as a user without (and with) the right to ICMP.
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
. "$KESTRELON_SOURCE/tests/support/netns.sh"

work=$(mktemp -d /tmp/kmon-probe.XXXXXX)
failures=0
cleanup() {
  [ -n "${COPROC_PID:-}" ] && { echo quit >&"${COPROC[1]}"; wait "$COPROC_PID"; } 2>/dev/null
  kmon_peer_down
  kmon_wine_down
  kmon_net_down
  rm -rf "$work"
}
trap cleanup EXIT

kmon_net_up 1
kmon_peer_up "$work" || exit 1
kmon_wine_up
net=$KMON_NET

coproc kmon_wine "$KESTRELON_BUILD/helpers/probe_shell.exe" 2>/dev/null

say() { echo "$*" >&"${COPROC[1]}"; }
# ping SLOT: probes and sets RESULT VALID ADDRESS MS VERDICT CODE.
ping() {
  local line slot
  say "ping $1"
  if ! read -r -t 30 line <&"${COPROC[0]}"; then
    echo "no answer from probe_shell" >&2
    exit 1
  fi
  line=${line%$'\r'}
  read -r slot RESULT VALID ADDRESS MS VERDICT CODE <<< "$line"
}
requests() { wc -l < "$KMON_RECORD"; }
last_request() { tail -n 1 "$KMON_RECORD" | cut -d' ' -f1; }
# check WHAT EXPECTED ACTUAL
check() {
  if [ "$2" = "$3" ]; then
    echo "ok   $1: $3"
  else
    echo "FAIL $1: expected $2, got $3"
    failures=$((failures + 1))
  fi
}
# within WHAT LOW HIGH MS
within() {
  if [ "$4" -ge "$2" ] && [ "$4" -lt "$3" ]; then
    echo "ok   $1: $4 ms"
  else
    echo "FAIL $1: $4 ms, expected $2 to $3"
    failures=$((failures + 1))
  fi
}

say "timeout 300"

echo "== a host that answers"
say "host 0 $net.2"
ping 0
check "answer" "1 1 $net.2" "$RESULT $VALID $ADDRESS"
within "the wait before sending and the answer" 280 1500 "$MS"
check "requests on the wire" 1 "$(requests)"
check "request went to" "$net.2" "$(last_request)"

echo "== a silent host"
say "host 1 $net.9"
ping 1
check "no answer: the host's silence (IP_REQ_TIMED_OUT)" "0 0 silent 11010" "$RESULT $VALID $VERDICT $CODE"
within "wait plus time-out" 580 3000 "$MS"

echo "== TimeOut 0 from a hand-edited file waits the floor of 100 ms"
say "timeout 0"
ping 1
check "no answer" "0 0" "$RESULT $VALID"
within "wait plus time-out" 190 1500 "$MS"
say "timeout 300"

echo "== an unknown name is the host's silence, and nothing is sent"
before=$(requests)
say "host 2 nowhere.invalid"
ping 2
check "no answer" "0 0 silent" "$RESULT $VALID $VERDICT"
check "requests on the wire" "$before" "$(requests)"

echo "== no route to the host's network: this machine's fault, not the host's"
say "host 2 10.99.0.1"
ping 2
check "a local fault (no network), not a silence" "0 0 local 11050" \
  "$RESULT $VALID $VERDICT $CODE"

echo "== a host that answers and then falls silent, and its address cache"
kmon_hosts_file "$net.2 alpha" "$net.3 beta"
say "host 3 alpha"
ping 3
check "answer" "1 1 $net.2" "$RESULT $VALID $ADDRESS"
# The name moves; while the host answers its cached address is used.
kmon_hosts_file "$net.3 alpha" "$net.3 beta"
ping 3
check "answer from the cached address" "1 1 $net.2" "$RESULT $VALID $ADDRESS"
check "request went to" "$net.2" "$(last_request)"
kmon_peer_mode silent
ping 3
check "silent now" "0 0" "$RESULT $VALID"
kmon_peer_mode kernel
ping 3
check "looked up again after the failure" "1 1 $net.3" "$RESULT $VALID $ADDRESS"
check "request went to" "$net.3" "$(last_request)"

echo "== two hosts probed in turn each get their own request"
kmon_hosts_file "$net.2 alpha" "$net.3 beta"
say "host 4 alpha"
say "host 5 beta"
before=$(requests)
ping 4; r4=$RESULT
ping 5; r5=$RESULT
ping 4; r4b=$RESULT
check "answers" "1 1 1" "$r4 $r5 $r4b"
check "requests went to" "$net.2 $net.3 $net.2" \
  "$(tail -n +$((before + 1)) "$KMON_RECORD" | cut -d' ' -f1 | xargs)"

echo "== a name with two addresses: one request, to the first"
kmon_hosts_file "$net.3 multi" "$net.2 multi"
say "host 6 multi"
before=$(requests)
ping 6
check "answer from the first address" "1 1 $net.3" "$RESULT $VALID $ADDRESS"
check "requests on the wire" "$((before + 1))" "$(requests)"
check "request went to" "$net.3" "$(last_request)"

echo "== replies from a third address"
kmon_peer_mode thirds
say "host 0 $net.2"
ping 0
check "replies from a third address alone are no answer" "0 0 silent" "$RESULT $VALID $VERDICT"
kmon_peer_mode own
ping 0
check "the host's reply alone is an answer" "1 1 $net.2" "$RESULT $VALID $ADDRESS"
# The third address's reply carries the request's identifier and sequence:
# Wine's echo API takes it as the reply (and drops the host's that
# follows); its address is not the host's, so it is no answer.
kmon_peer_mode third
ping 0
check "a third address's reply first is no answer" "0 0 silent" "$RESULT $VALID $VERDICT"

echo "== only an echo reply counts"
kmon_peer_mode other
ping 0
check "destination unreachable from the host is no answer" "0 0 silent 11005" \
  "$RESULT $VALID $VERDICT $CODE"
kmon_peer_mode kernel

echo "== the requests on the wire"
if python3 "$KESTRELON_SOURCE/tests/support/icmp_peer.py" verify "$KMON_RECORD"; then
  echo "ok   every request: 44 bytes, 08 00, checksum, the system's id and sequence, tick count, 32 x 58, TTL 128"
else
  failures=$((failures + 1))
fi
head -n 1 "$KMON_RECORD" | cut -d' ' -f2 | sed 's/^\(.\{40\}\)/IP header \1\nICMP      /'

# A stop ends a probe of a silent host at once, not after its time-out: in
# the service's wait before sending, and in the tray edition's wait for the
# reply (it sends at once).
stop_case() {
  say "timeout 60000"
  say "stop 300"
  say "host 0 ${2:-$net.9}"  # slot 0: the tray edition has one
  ping 0
  check "$1: no answer" "0" "$RESULT"
  within "$1: ended on the stop, not after 60 s" 250 3000 "$MS"
}
echo "== a stop during the wait of a probe (TimeOut 60000)"
stop_case "service, wait before sending"
say quit
wait "$COPROC_PID" 2>/dev/null
coproc kmon_wine "$KESTRELON_BUILD/helpers/probe_shell_tray.exe" 2>/dev/null
stop_case "tray edition, wait for the reply"
# A TCP entry's connect to an address nobody holds ends on the stop too.
stop_case "tray edition, TCP connect to nobody" "$net.9:7000"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
