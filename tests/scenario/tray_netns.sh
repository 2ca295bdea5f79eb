#!/usr/bin/env bash
# The tray edition's one-host rules end to end, in a network of its own:
# the first host of a HostName list is the one host watched (and logged),
# and a silent host is reported only after 1 + Retry silent passes in a row.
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

kmon_net_up 4
kmon_wine_up
net=$KMON_NET
log=$KMON_PREFIX/drive_c/tray.log
text() { iconv -f CP932 -t UTF-8 "$log" 2>/dev/null; }
ini() {
  printf '%s\r\n' '[Kestrelon]' "HostName=$1" CheckCount=1 TimeOut=200 Retry=2 MsgBox=0 \
    Log=1 'LogFileName=C:\tray.log' > "$KMON_PREFIX/drive_c/windows/Kestrelon.ini"
}
ctl() { kmon_wine "$KESTRELON_BUILD/helpers/tray_ctl.exe" "$@" | tr -d '\r'; }

# A silent host: the failure line comes with the third silent pass.
ini "$net.9"
kmon_wine "$KESTRELON_BUILD/Kestrelon9x.exe" &
tray=$!
for _ in $(seq 1 150); do text | grep -q 'ホスト無応答' && break; sleep 0.1; done
line=$(text | grep 'ホスト無応答')
check "a silent host is reported with the retry number" grep -q "$net.9 ホスト無応答 (リトライ 2 回)" <<< "$line"
check "  once" test "$(text | grep -c 'ホスト無応答')" -eq 1
check "  with its one host line at start" test "$(text | grep -c "監視ホスト 1.*$net.9")" -eq 1
# Three intervals of one second lie between the start and that line.
first=$(text | grep -m1 'Kestrelon実行開始' | cut -c12-19)
failed=$(text | grep -m1 'ホスト無応答' | cut -c12-19)
secs() { IFS=: read -r h m s <<< "$1"; echo $((10#$h * 3600 + 10#$m * 60 + 10#$s)); }
check "  after three silent passes, not earlier" test $(( $(secs "$failed") - $(secs "$first") )) -ge 3
ctl command 40006 >/dev/null
sleep 1.5

# The service's list in the shared file: the tray edition watches the
# first host (.2, which answers) and raises nothing for the silent second.
ini "$net.2 $net.9"
ctl command 40005 >/dev/null
for _ in $(seq 1 100); do [ "$(text | grep -c '監視ホスト')" -ge 2 ] && break; sleep 0.1; done
sleep 4.5  # more than 1 + Retry passes
check "the first host of a list is the one watched" grep -q "監視ホスト 1.*$net.2" <<< "$(text)"
check "  and the silent second raises nothing" test "$(text | grep -c 'ホスト無応答')" -eq 1
ctl command 40001 >/dev/null
wait "$tray"; rc=$?; tray=
check "the program ends with exit code 0" test $rc -eq 0
[ "$failures" -eq 0 ] || { text; exit 1; }
echo "all checks passed"
