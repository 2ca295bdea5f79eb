#!/usr/bin/env bash
# The service run by a Linux user that is not root (installed and started
# under that user's own Wine service manager), in a network of its own,
# against a host that answers, with ICMP echo denied to the user inside the
# test's namespace: the local-fault line and its Application-log error
# (read from Wine's trace of ReportEventA, since Wine keeps no event log to
# read back), no host-silent line, no mail; then allowed again: the end's
# line and its information report. tray_nonroot shows the allowed case.
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
. "$KESTRELON_SOURCE/tests/support/netns.sh"
. "$KESTRELON_SOURCE/tests/support/nonroot.sh"
trace=$(mktemp /tmp/knr-trace.XXXXXX)
cleanup() {
  [ -n "${KNR_PREFIX:-}" ] && service -e
  knr_down
  kmon_net_down
  rm -f "$trace"
}
trap cleanup EXIT

kmon_net_up 8
net=$KMON_NET
knr_user_up || { echo "could not create the user" >&2; exit 1; }
knr_prefix_up
knr_install "$KESTRELON_BUILD/Kestrelon.exe"
knr_display_up || exit 1
export KNR_NETNS=$KMON_P
ip netns exec "$KMON_P" sysctl -qw net.ipv4.ping_group_range="1 0"  # denied
# The service manager, and so the service, write Wine's event log trace
# into the trace file.
KNR_WINEDEBUG=+eventlog knr_session_up "$trace"

log=$KNR_DRIVE/kestrelon/service.log
text() { iconv -f CP932 -t UTF-8 "$log" 2>/dev/null; }
count() { text | grep -c -- "$1"; }
service() {  # Kestrelon.exe SWITCH as the user; true when it reports success (exit code 1)
  timeout 60 bash -c '. "$1"; shift; knr_wine "$@"' _ "$KESTRELON_SOURCE/tests/support/nonroot.sh" \
    'C:\kestrelon\Kestrelon.exe' "$@" </dev/null >/dev/null 2>&1
  [ $? -eq 1 ]
}
printf '%s\r\n' '[Kestrelon]' "HostName=$net.2" CheckCount=1 TimeOut=300 Retry=1 MsgBox=0 \
  SendMail=1 SmtpSrv=127.0.0.1 SmtpPort=2599 MailFrom=kestrelon@kestrelon.test \
  MailSend1=admin@kestrelon.test ErrLog=1 Log=1 'LogFileName=C:\kestrelon\service.log' \
  > "$KNR_DRIVE/windows/Kestrelon.ini"
# Wine's ReportEventA traces its type and id: error 0x0001, information 0x0004.
reported() { grep -q "ReportEventA.*,$1,0x0000,$2," "$trace"; }

export KNR_USER KNR_HOME KNR_PREFIX KNR_DISPLAY KNR_NETNS
check "the service is registered by the user" service -a
check "  and starts" service -s
check "it logs the local fault, naming its cause" kmon_wait_for 20 sh -c \
  "iconv -f CP932 -t UTF-8 '$log' 2>/dev/null | grep -q 'このコンピュータから ICMP エコー要求を送れません: 権限がありません (エラー 5).*ERROR'"
check "  and reports an Application-log error (id 9)" kmon_wait_for 5 reported 0x0001 0x00000009
sleep 5  # passes enough for Retry 1 to have reported a silent host
check "  once" test "$(count 'ICMP エコー要求を送れません')" -eq 1
check "  no host-silent line" test "$(count 'ホスト無応答')" -eq 0
check "  no mail tried" test "$(count 'Mail Send Error')" -eq 0
check "  no host-silent warning (id 5)" sh -c "! grep -q 'ReportEventA.*,0x00000005,' '$trace'"

ip netns exec "$KMON_P" sysctl -qw net.ipv4.ping_group_range="$KNR_GID $KNR_GID"
check "allowed again: the fault's end is logged" kmon_wait_for 10 sh -c \
  "iconv -f CP932 -t UTF-8 '$log' | grep -q 'このコンピュータから ICMP エコー要求を再び送れます.*SUCCESS'"
check "  and reported (information, id 10)" kmon_wait_for 5 reported 0x0004 0x0000000a
check "the service stops" service -e
text | sed 's/^/     /'

if [ "$failures" -ne 0 ]; then grep -a ReportEvent "$trace" | head -20; echo "$failures check(s) failed"; exit 1; fi
echo "all checks passed"
