#!/usr/bin/env bash
# The tray icon follows the host, in a network of its own: up with the
# round trip, silent from the first silent pass, up again when it answers,
# not watching once stopped. The look and the tooltip are read from the
# running program's window (tray_ctl state).
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
. "$KESTRELON_SOURCE/tests/support/netns.sh"
tray=
cleanup() {
  [ -n "$tray" ] && { kmon_wine "$KESTRELON_BUILD/helpers/tray_ctl.exe" close >/dev/null 2>&1; wait "$tray" 2>/dev/null; }
  kmon_wine_down
  kmon_net_down
}
trap cleanup EXIT

kmon_net_up 24
kmon_wine_up
net=$KMON_NET
printf '%s\r\n' '[Kestrelon]' "HostName=$net.2" CheckCount=1 TimeOut=200 Retry=2 MsgBox=0 \
  > "$KMON_PREFIX/drive_c/windows/Kestrelon.ini"
state() { kmon_wine "$KESTRELON_BUILD/helpers/tray_ctl.exe" state | tr -d '\r' | iconv -f CP932 -t UTF-8; }
# wait_look LOOK SECONDS [WORD]: until the icon shows LOOK (and the tooltip
# WORD); prints the state line.
wait_look() {
  local now i
  for i in $(seq 1 $(($2 * 10))); do
    now=$(state)
    [ "${now%%$'\t'*}" = "$1" ] && [[ "$now" == *"${3:-}"* ]] && { printf '%s\n' "$now"; return 0; }
    sleep 0.1
  done
  printf 'last seen: %s\n' "$now"
  return 1
}
hosts_answer() { ip netns exec "$KMON_H" sysctl -qw net.ipv4.icmp_echo_ignore_all=$(($1 ? 0 : 1)); }

kmon_wine "$KESTRELON_BUILD/Kestrelon9x.exe" &
tray=$!
# Up before the first pass too (nothing heard is no silence), so the
# first answer is waited for by its word.
seen=$(wait_look up 10 応答あり)
check "up: the host, since when and the round trip" \
  grep -Eq "^up	Kestrelon9x: $net\.2 応答あり [0-9]{1,2}:[0-9]{2} から [0-9]+ ms$" <<< "$seen"
echo "     $seen"

hosts_answer 0
began=$(date +%s%N)
seen=$(wait_look silent 5)
took=$(( ($(date +%s%N) - began) / 1000000 ))
check "silent from the first silent pass (Retry 2 not waited for)" \
  grep -Eq "^silent	Kestrelon9x: $net\.2 応答なし [0-9]{1,2}:[0-9]{2} から$" <<< "$seen"
echo "     $seen (after ${took} ms)"
# One pass is an interval of 1 s and a probe of 0.2 s; shown within a
# second of it.
check "  shown within a second of the pass" test "$took" -le 2500

hosts_answer 1
seen=$(wait_look up 5 応答あり)
check "answered: up again" grep -Eq "^up	Kestrelon9x: $net\.2 応答あり .* ms$" <<< "$seen"

kmon_wine "$KESTRELON_BUILD/helpers/tray_ctl.exe" command 40006 >/dev/null
seen=$(wait_look idle 3)
check "stopped: not watching" grep -q "^idle	Kestrelon9x: $net\.2 監視停止中$" <<< "$seen"

kmon_wine "$KESTRELON_BUILD/helpers/tray_ctl.exe" command 40001 >/dev/null
wait "$tray"; rc=$?; tray=
check "the program ends with exit code 0" test $rc -eq 0
[ "$failures" -eq 0 ] || exit 1
echo "all checks passed"
