#!/usr/bin/env bash
# The tray edition run by a Linux user that is not root, as a standard user
# runs it on Windows 10 and 11, in a network of its own, against a host
# that answers. ICMP echo for that user is allowed or denied inside the
# test's namespace only (net.ipv4.ping_group_range is per namespace):
#   allowed (Windows grants the echo API to every user): the host answers,
#     nothing is raised; a silent host is still reported;
#   denied: the probes cannot be made at all: one line naming the local
#     cause, and no host-silent line, no mail, no box about the host;
#   allowed again while it runs: the fault's end is logged.
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
. "$KESTRELON_SOURCE/tests/support/netns.sh"
. "$KESTRELON_SOURCE/tests/support/nonroot.sh"
tray=
hook_pid=
hooks=$(mktemp /tmp/knr-hooks.XXXXXX)
cleanup() {
  stop_tray
  [ -n "$hook_pid" ] && kill "$hook_pid" 2>/dev/null
  rm -f "$hooks"
  knr_down
  kmon_net_down
}
trap cleanup EXIT

kmon_net_up 7
net=$KMON_NET
knr_user_up || { echo "could not create the user" >&2; exit 1; }
knr_prefix_up
knr_install "$KESTRELON_BUILD/Kestrelon9x.exe" "$KESTRELON_BUILD/helpers/tray_ctl.exe" \
  "$KESTRELON_BUILD/helpers/box_watch.exe"
knr_display_up || exit 1
export KNR_NETNS=$KMON_P
knr_session_up

log=$KNR_DRIVE/kestrelon/tray.log
text() { iconv -f CP932 -t UTF-8 "$log" 2>/dev/null; }
count() { text | grep -c -- "$1"; }
ini() {  # ini HOST [KEY=VALUE...]: a host, a mail that cannot go out (its failure would be logged), the box on
  printf '%s\r\n' '[Kestrelon]' "HostName=$1" CheckCount=1 TimeOut=300 Retry=1 MsgBox=1 \
    SendMail=1 SmtpSrv=127.0.0.1 SmtpPort=2599 MailFrom=kestrelon@kestrelon.test \
    MailSend1=admin@kestrelon.test ErrLog=1 Log=1 'LogFileName=C:\kestrelon\tray.log' "${@:2}" \
    > "$KNR_DRIVE/windows/Kestrelon.ini"
}
# A webhook receiver on the namespace's loopback: one line per post, its
# path and whether its body is a JSON object.
hook_up() {
  ip netns exec "$KMON_P" python3 -c '
import http.server, json, sys
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try: ok = isinstance(json.loads(body.decode("utf-8")), dict)
        except ValueError: ok = False
        with open(sys.argv[1], "a") as f: f.write("post %s %s\n" % (self.path, "json" if ok else "bad"))
        self.send_response(200); self.send_header("Content-Length", "2"); self.end_headers()
        self.wfile.write(b"ok")
http.server.HTTPServer(("127.0.0.1", 2996), H).serve_forever()' "$hooks" >/dev/null 2>&1 &
  hook_pid=$!
}
icmp() {  # icmp allow|deny: the user's ICMP echo right inside the namespace
  local range="1 0"
  [ "$1" = allow ] && range="$KNR_GID $KNR_GID"
  ip netns exec "$KMON_P" sysctl -qw net.ipv4.ping_group_range="$range"
}
start_tray() {
  rm -f "$log"
  knr_wine 'C:\kestrelon\Kestrelon9x.exe' </dev/null >/dev/null 2>&1 &
  tray=$!
  kmon_wait_for 20 sh -c "iconv -f CP932 -t UTF-8 '$log' 2>/dev/null | grep -q 監視ホスト"
}
stop_tray() {
  [ -n "$tray" ] || return 0
  knr_wine 'C:\kestrelon\tray_ctl.exe' close >/dev/null 2>&1
  wait "$tray" 2>/dev/null
  tray=
}
# No box of the tray edition (caption Tallowmere) within two seconds:
# box_watch says so with exit code 1.
no_box() {
  knr_wine 'C:\kestrelon\box_watch.exe' Tallowmere 0 2000 >/dev/null 2>&1
  [ $? -eq 1 ]
}
fault_line="このコンピュータから ICMP エコー要求を送れません: 権限がありません (エラー 5)"
ended_line="このコンピュータから ICMP エコー要求を再び送れます"

echo "== ICMP echo allowed for the user's group: the host answers"
icmp allow
ini "$net.2"
check "the program runs as the user $KNR_USER, not as root" start_tray
check "  its process belongs to the user" \
  test "$(ps -o uid= -C Kestrelon9x.exe 2>/dev/null | tr -d " " | sort -u)" = "$KNR_UID"
sleep 4  # three passes and more: Retry 1 would have raised a silent host by now
check "  no host-silent line" test "$(count 'ホスト無応答')" -eq 0
check "  no local fault" test "$(count 'ICMP エコー要求を送れません')" -eq 0
check "  no mail tried" test "$(count 'Mail Send Error')" -eq 0
check "  no box" no_box
stop_tray

# Also shows that the checks above would see a mail and a box.
echo "== allowed, and the host is silent: reported as ever"
# The webhook URL as an older file or a hand edit holds it (not sealed).
token=knrT0ken5ecret
ini "$net.9" Webhook=1 "WebhookUrl=http://127.0.0.1:2996/hooks/$token"
hook_up
start_tray
box=$(knr_wine 'C:\kestrelon\box_watch.exe' Tallowmere 2 15000 | iconv -f CP932 -t UTF-8)
check "the failure box names the silent host (answered Cancel)" grep -q "サーバ $net.9 からの応答が有りません" <<< "$box"
check "  the silent host is reported" test "$(count "$net.9 ホスト無応答 (リトライ 1 回)")" -eq 1
check "  its failure mail was tried (no server: logged)" test "$(count 'Mail Send Error')" -ge 1
check "  as the host's silence, not as a local fault" test "$(count 'ICMP エコー要求を送れません')" -eq 0
check "  its failure post reached the receiver, a JSON object" grep -qx "post /hooks/$token json" "$hooks"
check "  and was recorded without the URL's path" test "$(count 'Webhook 送信 127.0.0.1:2996 200.*SUCCESS')" -eq 1
check "  the token is nowhere in the log or the box" eval '! text | grep -q "$token" && ! grep -q "$token" <<< "$box"'
stop_tray

echo "== ICMP echo denied to the user entirely"
icmp deny
ini "$net.2"
start_tray
check "the local fault is logged, naming its cause" kmon_wait_for 10 sh -c \
  "iconv -f CP932 -t UTF-8 '$log' | grep -q '$fault_line.*ERROR'"
sleep 4  # passes enough for Retry 1 to have reported a silent host
check "  once" test "$(count "$fault_line")" -eq 1
check "  no host-silent line" test "$(count 'ホスト無応答')" -eq 0
check "  no mail tried" test "$(count 'Mail Send Error')" -eq 0
check "  no box about the host" no_box
text | tail -n 3 | sed 's/^/     /'

echo "== allowed again while it runs"
icmp allow
check "the fault's end is logged" kmon_wait_for 10 sh -c \
  "iconv -f CP932 -t UTF-8 '$log' | grep -q '$ended_line.*SUCCESS'"
sleep 2
check "  and still nothing about the host" test "$(count 'ホスト無応答')$(count 'ホスト応答')" = 00
stop_tray

if [ "$failures" -ne 0 ]; then text; echo "$failures check(s) failed"; exit 1; fi
echo "all checks passed"
