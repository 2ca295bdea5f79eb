#!/usr/bin/env bash
# A stop request while the service's monitor waits inside the failure box:
# the service still stops. Runs in a network of its own, where the
# monitored address has nobody behind it.
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
. "$KESTRELON_SOURCE/tests/support/netns.sh"

cleanup() {
  kmon_wine sc.exe stop Kestrelon >/dev/null 2>&1
  kmon_wine sc.exe delete Kestrelon >/dev/null 2>&1
  kmon_wine_down
  kmon_net_down
}
trap cleanup EXIT

kmon_net_up 3
kmon_wine_up
log=$KMON_PREFIX/drive_c/svcbox.log
printf '%s\r\n' '[Kestrelon]' "HostName=$KMON_NET.9" CheckCount=1 TimeOut=200 Retry=0 MsgBox=1 \
  Log=1 'LogFileName=C:\svcbox.log' > "$KMON_PREFIX/drive_c/windows/Kestrelon.ini"
svc() { kmon_wine "$KESTRELON_BUILD/helpers/svc_ctl.exe" Kestrelon "$@"; }

# The prefix is a copy of the shared one, whose registry on disk may still
# hold a service that an earlier test removed: start from none.
kmon_wine sc.exe delete Kestrelon >/dev/null 2>&1
# A failing switch would wait on its report box: bound each call.
timeout 60 ip netns exec "$KMON_P" env WINEPREFIX="$KMON_PREFIX" wine "$KESTRELON_BUILD/Kestrelon.exe" -a
check "installed (exit 1)" test $? -eq 1
timeout 60 ip netns exec "$KMON_P" env WINEPREFIX="$KMON_PREFIX" wine "$KESTRELON_BUILD/Kestrelon.exe" -s
check "service running" svc wait 4 10000
text=$(kmon_wine "$KESTRELON_BUILD/helpers/box_watch.exe" Kestrelon 0 20000 | iconv -f CP932 -t UTF-8)
check "the failure box is open" grep -q "サーバ $KMON_NET.9 からの応答が有りません" <<< "$text"
timeout 60 ip netns exec "$KMON_P" env WINEPREFIX="$KMON_PREFIX" wine "$KESTRELON_BUILD/Kestrelon.exe" -e
check "-e while the box is open (exit 1)" test $? -eq 1
check "the service is stopped with exit code 0" sh -c "$(declare -f kmon_wine); KMON_P=$KMON_P KMON_PREFIX=$KMON_PREFIX; kmon_wine '$KESTRELON_BUILD/helpers/svc_ctl.exe' Kestrelon query | grep -q 'state=1 .*exit=0'"
logtext=$(iconv -f CP932 -t UTF-8 "$log")
check "the log has the failure line" grep -q "$KMON_NET.9 ホスト無応答 (リトライ 0 回)" <<< "$logtext"
check "and the stop line" grep -q "Kestrelon停止" <<< "$logtext"
[ "$failures" -eq 0 ] || { echo "$logtext"; exit 1; }
echo "all checks passed"
