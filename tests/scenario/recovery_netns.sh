#!/usr/bin/env bash
# The failure mail and the recovery mail end to end, in a network of its
# own: the Kestrelon service, installed and started under Wine's service
# manager inside the namespace, watches one host that falls silent and
# later answers again. Postfix, run inside the namespace on its loopback
# (so no port of another test is in the way), must receive the failure
# mail and then the recovery mail, each read as a strict reader would
# (Python's email with policy.default): subjects decoded with the host in
# them, bodies decoded, no defects. Then the mail server is down when the
# host falls silent again and back a pass later: the failure mail arrives
# late, once, naming the moment of the outage, and the recovery mail
# follows it.
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
KMON_NS_PREFIX=krec
. "$KESTRELON_SOURCE/tests/support/netns.sh"

smtp_port=2681
mailwork=$(mktemp -d /tmp/krec-mail.XXXXXX)
in_ns() { ip netns exec "$KMON_P" "$@"; }
mail_servers() {  # mail_servers start|stop ARGS...: inside the namespace
  in_ns bash -c '. "$1"; shift; "$@"' _ "$KESTRELON_SOURCE/tests/support/mail_servers.sh" \
    "mail_servers_$@"
}
# The command line exits 1 on success; a failure shows a box nobody here
# answers, so each call is bounded.
service() {
  local rc=0
  timeout 60 ip netns exec "$KMON_P" env WINEPREFIX="$KMON_PREFIX" wine \
    "$KESTRELON_BUILD/Kestrelon.exe" "$@" </dev/null >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 1 ]
}
cleanup() {
  # Ending the namespace's Wine session ends the service with it.
  [ -n "${KMON_P:-}" ] && mail_servers stop "$mailwork"
  kmon_wine_down
  kmon_net_down
  rm -rf "$mailwork"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL - $*"
  [ -f "${log:-}" ] && { echo "== event log"; log_text; }
  exit 1
}

kmon_net_up 6
net=$KMON_NET
host=$net.3
mail_servers start "$mailwork" "$smtp_port" || fail "the mail server did not start"
kmon_wine_up
# A session that outlives the short programs below, so that the service
# manager and the service go on between them: Wine ends its services soon
# after the last ordinary program, unless the server was started
# persistent (which a server already running cannot be made).
in_ns bash -c '. "$1/scripts/common.sh"; wineserver -k; wineserver -w; kestrelon_start_session' \
  _ "$KESTRELON_SOURCE"

drive=$KMON_PREFIX/drive_c
mkdir -p "$drive/krec"
log=$drive/krec/event.log
# The recovery mail is switched on with its subject and body left to their
# defaults; the failure mail has its own subject and body file.
{
  printf '%s\r\n' '[Kestrelon]' "HostName=$host" CheckCount=2 TimeOut=300 Retry=0 \
    SendMail=1 SmtpSrv=127.0.0.1 "SmtpPort=$smtp_port" \
    MailFrom=kestrelon@kestrelon.test MailSend1=admin@kestrelon.test \
    'MailTitle=【障害】%host% 応答無し' RecoverMail=1 \
    MsgBox=0 ErrLog=1 Log=1 'LogFileName=C:\krec\event.log'
} | iconv -f UTF-8 -t CP932 > "$drive/windows/Kestrelon.ini"
printf '%%host%% サーバからの応答がありません\r\n検出日時 : %%date%% %%time%%\r\n' |
  iconv -f UTF-8 -t CP932 > "$drive/windows/OxbellMail.dat"

log_text() { iconv -f CP932 -t UTF-8 "$log" 2>/dev/null | tr -d '\r'; }
logged() { log_text | grep -q -- "$1"; }
mails_in() { find "$mailwork/mail/admin/new" -type f 2>/dev/null | wc -l; }
mails_arrived() { [ "$(mails_in)" -ge "$1" ]; }
smtp_closed() { ! in_ns bash -c "exec 3<>/dev/tcp/127.0.0.1/$smtp_port" 2>/dev/null; }
pass=2.2  # a little more than one pass (CheckCount 2)
# The event lines as "message|status" (the mail records' transcript lines,
# which start with a tab, and the separator left out).
events() {
  log_text | awk -F'\t' '/^-+\t/ || !/^[0-9]/ { next } { sub(/ +$/, "", $2); print $2 "|" $3 }' |
    sed -E 's/ \(応答時間 (<1|[0-9]+) ms\)\|/ (応答時間 R)|/'
}

service -a || fail "the service could not be registered"
service -s || fail "the service did not start"
kmon_wait_for 20 logged "監視ホスト 1" || fail "the service never started monitoring"
sleep $pass  # a pass with the host answering: nothing is sent
check "nothing is sent while the host answers" test "$(mails_in)" -eq 0

# The host falls silent: the failure mail.
ip -n "$KMON_H" addr del "$host/24" dev kmonh
kmon_wait_for 20 mails_arrived 1 || fail "no failure mail"
sleep $pass  # the host stays silent another pass: nothing more
check "one failure mail for the outage" test "$(mails_in)" -eq 1

# It answers again: the recovery mail.
ip -n "$KMON_H" addr add "$host/24" dev kmonh
kmon_wait_for 20 mails_arrived 2 || fail "no recovery mail"
sleep $pass  # it keeps answering: nothing more
check "one recovery mail" test "$(mails_in)" -eq 2

# The mail server is down when the host falls silent again: the failure
# mail cannot go out. The server is back a pass later, and the failure
# mail arrives with the first resend, due a minute after the first try,
# once.
mail_servers stop "$mailwork"
kmon_wait_for 20 smtp_closed || fail "the mail server did not stop"
ip -n "$KMON_H" addr del "$host/24" dev kmonh
kmon_wait_for 20 logged "Mail Send Error" || fail "the failed failure mail was not logged"
mail_servers start "$mailwork" "$smtp_port" || fail "the mail server did not start again"
kmon_wait_for 90 mails_arrived 3 || fail "the failure mail never arrived"
sleep $pass
check "the late failure mail arrived once" test "$(mails_in)" -eq 3
ip -n "$KMON_H" addr add "$host/24" dev kmonh
kmon_wait_for 20 mails_arrived 4 || fail "no recovery mail after the late failure mail"
sleep $pass
check "one recovery mail after it" test "$(mails_in)" -eq 4
service -e || fail "the service could not be stopped"
kmon_wait_for 10 logged "Kestrelon停止" || fail "the service did not stop"

echo "== event log"
log_text
echo "=="
# The tries while the server was down (how many depends on how long it
# took to come back) show as one "…" line.
expected="Kestrelon実行開始|SUCCESS
監視ホスト 1|$host
$host ホスト無応答 (リトライ 0 回)|FAILED
通知メールの送信|SUCCESS
$host ホスト応答 (応答時間 R)|SUCCESS
通知メールの送信|SUCCESS
$host ホスト無応答 (リトライ 0 回)|FAILED
Mail Send Error(Connect SMTP) 127.0.0.1:$smtp_port 接続拒否|ERROR
…
通知メールの送信|SUCCESS
$host 通知メール再送 (k 回目)|SUCCESS
$host ホスト応答 (応答時間 R)|SUCCESS
通知メールの送信|SUCCESS
Kestrelon停止|SUCCESS"
actual=$(events | awk -v refused="Mail Send Error(Connect SMTP) 127.0.0.1:$smtp_port 接続拒否|ERROR" '
  $0 == refused && seen { next }
  $0 == refused { seen = 1; print; print "…"; next }
  / 通知メール再送 \([0-9]+ 回目\)\|FAILED$/ { next }
  { sub(/ 通知メール再送 \([0-9]+ 回目\)/, " 通知メール再送 (k 回目)"); print }')
if [ "$actual" = "$expected" ]; then
  echo "ok   - the event log holds exactly the expected lines"
else
  echo "FAIL - the event log differs"
  diff <(echo "$expected") <(echo "$actual")
  failures=$((failures + 1))
fi

python3 - "$mailwork/mail/admin/new" "$host" <<'PY' || failures=$((failures + 1))
import datetime, email, email.policy, os, re, sys
folder, host = sys.argv[1], sys.argv[2]
mails = []
for name in os.listdir(folder):
    msg = email.message_from_bytes(open(os.path.join(folder, name), "rb").read(),
                                   policy=email.policy.default)
    defects = list(msg.defects)
    for field in ("Subject", "From", "To", "Date"):
        defects += list(msg[field].defects) if msg[field] is not None else ["no " + field]
    mails.append((msg["Date"].datetime, str(msg["Subject"]), msg.get_content(),
                  msg.get_content_charset(), defects))
mails.sort(key=lambda m: m[0])
def when(body):
    found = re.search(r"(\d{4})/(\d{1,2})/(\d{1,2}) (\d{1,2}):(\d{2}):(\d{2})", body)
    return found and datetime.datetime(*map(int, found.groups()))
stamp = r"\d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{2}:\d{2}"
ok = True
def expect(cond, what):
    global ok
    print(("ok   - " if cond else "FAIL - ") + what)
    ok = ok and cond
expect(len(mails) == 4, "four mails: %r" % [m[1] for m in mails])
if len(mails) == 4:
    down, up, late, up2 = mails
    expect(down[1] == "【障害】" + host + " 応答無し", "the failure mail's subject names the host: %r" % down[1])
    expect(re.fullmatch(host + " サーバからの応答がありません\n検出日時 : " + stamp + "\n", down[2]) is not None,
           "  its body too, with date and time: %r" % down[2])
    expect(up[1] == "【復旧】" + host + " 応答あり", "the recovery mail comes after it, its subject names the host: %r" % up[1])
    expect(re.fullmatch(host + " サーバが応答するようになりました\n復旧日時 : " + stamp + "\n", up[2]) is not None,
           "  its body too, with date and time: %r" % up[2])
    expect(down[0] < up[0], "  and its date is later")
    expect(late[1] == down[1] and up2[1] == up[1], "the second outage: failure mail, then recovery mail")
    # Sent late, it names the moment of the outage, before it was sent.
    expect(late[2].startswith(host + " サーバからの応答がありません") and
           when(late[2]) is not None and when(late[2]) < late[0].replace(tzinfo=None),
           "  the late failure mail names the outage's time %s, before its Date %s" % (when(late[2]), late[0]))
    for m in mails:
        expect(m[3] == "iso-2022-jp" and not m[4], "%s: ISO-2022-JP, no defects %r" % (m[1], m[4]))
sys.exit(0 if ok else 1)
PY

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
