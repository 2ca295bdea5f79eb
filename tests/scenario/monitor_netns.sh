#!/usr/bin/env bash
# The service build's monitor end to end in a network of its own: two
# hosts, one of which falls silent and comes back. The event log must show
# the separator, the start line, both host lines, one failure line with the
# retry count, one recovery line and the stop line.
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
. "$KESTRELON_SOURCE/tests/support/netns.sh"

work=$(mktemp -d /tmp/kmon-monitor.XXXXXX)
monitor=
cleanup() {
  exec 7>&- 2>/dev/null
  [ -n "$monitor" ] && wait "$monitor" 2>/dev/null
  kmon_peer_down
  kmon_wine_down
  kmon_net_down
  rm -rf "$work"
}
trap cleanup EXIT

kmon_net_up 2
kmon_peer_up "$work" || exit 1
kmon_wine_up
net=$KMON_NET
log=$KMON_PREFIX/drive_c/kmon-monitor.log

printf '%s\r\n' '[Kestrelon]' "HostName=$net.2 $net.3" CheckCount=1 TimeOut=200 Retry=2 MsgBox=0 \
  Log=1 'LogFileName=C:\kmon-monitor.log' > "$KMON_PREFIX/drive_c/windows/Kestrelon.ini"

# The event log in UTF-8, tabs kept.
log_text() { iconv -f CP932 -t UTF-8 "$log" 2>/dev/null; }
# wait_for PATTERN SECONDS: until the log has a line matching PATTERN.
wait_for() {
  local i
  for i in $(seq 1 $(($2 * 10))); do
    log_text | grep -q -- "$1" && return 0
    sleep 0.1
  done
  echo "FAIL: no log line matching '$1' within $2 s" >&2
  log_text >&2
  exit 1
}
requests_to() { grep -c "^$1 " "$KMON_RECORD"; }

mkfifo "$work/controls"
kmon_wine "$KESTRELON_BUILD/helpers/run_monitor.exe" < "$work/controls" > "$work/out" 2>/dev/null &
monitor=$!
exec 7> "$work/controls"

# Both hosts answer for a pass or two.
for i in $(seq 1 100); do [ "$(requests_to "$net.3")" -ge 2 ] && break; sleep 0.1; done
ip -n "$KMON_H" addr del "$net.3/24" dev kmonh
wait_for "ホスト無応答" 15
# Passes go on while the host stays down; no notice is repeated.
sleep 2.5
ip -n "$KMON_H" addr add "$net.3/24" dev kmonh
wait_for "ホスト応答" 15
echo stop >&7
exec 7>&-
wait "$monitor"
monitor=
grep -q '^stopped' "$work/out" || { echo "FAIL: the monitor did not stop cleanly"; cat "$work/out"; exit 1; }

echo "== event log"
log_text | tr -d '\r'
echo "=="

# The log as "message|status" lines, the separator as "----".
actual=$(log_text | tr -d '\r' | awk -F'\t' '
  /^-+\t/ { print "----"; next }
  { sub(/ +$/, "", $2); print $2 "|" $3 }' | sed -E 's/ \(応答時間 (<1|[0-9]+) ms\)\|/ (応答時間 R)|/')
# R: the round-trip time of the answer, whatever it was.
expected="----
Kestrelon実行開始|SUCCESS
監視ホスト 1|$net.2
監視ホスト 2|$net.3
$net.3 ホスト無応答 (リトライ 2 回)|FAILED
$net.3 ホスト応答 (応答時間 R)|SUCCESS
Kestrelon停止|SUCCESS"
if [ "$actual" = "$expected" ]; then
  echo "ok   the event log holds exactly the expected lines"
else
  echo "FAIL: the event log differs"
  diff <(echo "$expected") <(echo "$actual")
  exit 1
fi
echo "ok   $(requests_to "$net.2") requests to $net.2, $(requests_to "$net.3") to $net.3"
