#!/usr/bin/env bash
# The failure notices end to end, in a network of its own with every notice
# switched on: the service build's monitor under Wine watches two hosts,
# the first falls silent. Postfix and Dovecot, started inside the
# namespace on its loopback, must receive the start mail and the failure
# mail (after a POP login) with the host in its body; the messenger block
# must reach the mailslot of the machine that MsgHost names (looked up in
# the namespace's hosts file, and written into a local mailslot standing
# for it, since Wine cannot write a remote one); the configured program
# must run; the failure box is answered Retry, after which the next silent
# pass raises everything again, and then Cancel, after which monitoring
# stops and the second host is not probed again.
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
KMON_NS_PREFIX=knot
. "$KESTRELON_SOURCE/tests/support/netns.sh"

smtp_port=2641
pop_port=2642
work=$(mktemp -d /tmp/knot-notices.XXXXXX)
mailwork=$(mktemp -d /tmp/knot-mail.XXXXXX)
monitor=
in_ns() { ip netns exec "$KMON_P" "$@"; }
mail_servers() {  # mail_servers start|stop ARGS...: inside the namespace
  in_ns bash -c '. "$1"; shift; "$@"' _ "$KESTRELON_SOURCE/tests/support/mail_servers.sh" \
    "mail_servers_$@"
}
cleanup() {
  exec 7>&- 2>/dev/null
  [ -n "$monitor" ] && wait "$monitor" 2>/dev/null
  [ -n "${KMON_P:-}" ] && mail_servers stop "$mailwork"
  kmon_peer_down
  kmon_wine_down
  kmon_net_down
  rm -rf "$work" "$mailwork"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL - $*"
  local f
  for f in "$work"/box*; do
    case $f in *.cp932 | *.err) continue ;; esac
    echo "== $f"; tr -d '\r' < "$f"; echo
  done
  [ -f "${log:-}" ] && { echo "== event log"; log_text; }
  exit 1
}

kmon_net_up 5
net=$KMON_NET
kmon_peer_up "$work" || exit 1
# The messenger's target is known by name in this network alone.
kmon_hosts_file "$net.2 pc01.lan.kestrelon.test pc01"
mail_servers start "$mailwork" "$smtp_port" "$pop_port" || fail "mail servers did not start"
kmon_wine_up
in_ns bash -c '. "$1/scripts/common.sh"; kestrelon_start_session' _ "$KESTRELON_SOURCE"

drive=$KMON_PREFIX/drive_c
mkdir -p "$drive/knot/messenger"
cp "$KESTRELON_BUILD/helpers/launch_marker.exe" "$drive/knot/"
log=$drive/knot/event.log
{
  printf '%s\r\n' '[Kestrelon]' "HostName=$net.3 $net.2" CheckCount=1 TimeOut=300 Retry=1 \
    SendMail=1 MailType=1 PopSrv=127.0.0.1 "PopPort=$pop_port" MailUser=kestrel \
    MailPass=pop-secret SmtpSrv=127.0.0.1 "SmtpPort=$smtp_port" \
    MailFrom=kestrelon@kestrelon.test MailSend1=admin@kestrelon.test \
    'MailTitle=【障害】%host% 無応答' \
    MsgSrv=1 MsgHost=pc01 Exec=1 'ExecFile=C:\knot\launch_marker.exe' \
    MsgBox=1 ErrMsg=1 ErrLog=1 SysErrMail=1 StartMail=1 TimeMail=1 \
    Log=1 'LogFileName=C:\knot\event.log'
} | iconv -f UTF-8 -t CP932 > "$drive/windows/Kestrelon.ini"
printf '%%host%% サーバからの応答がありません\r\n検出日時 : %%date%% %%time%%\r\n' |
  iconv -f UTF-8 -t CP932 > "$drive/windows/OxbellMail.dat"
printf '%%host%% から応答がありません (%%date%% %%time%%)' |
  iconv -f UTF-8 -t CP932 > "$drive/windows/OxbellMsg.dat"

log_text() { iconv -f CP932 -t UTF-8 "$log" 2>/dev/null | tr -d '\r'; }
logged() { log_text | grep -q -- "$1"; }
requests_to() { grep -c "^$1 " "$KMON_RECORD"; }
mails_in() { find "$mailwork/mail/admin/new" -type f 2>/dev/null | wc -l; }
second_host_probed() { [ "$(requests_to "$net.2")" -ge 1 ]; }
mails_arrived() { [ "$(mails_in)" -ge "$1" ]; }
# box WAIT BUTTON FILE: waits for the box "Kestrelon", keeps its text in
# FILE (UTF-8) and presses BUTTON (4 Retry, 2 Cancel, 0 none). The text
# goes through a file, not a pipe, which a Wine process started on the
# way could hold open.
box() {
  local rc=0
  kmon_wine "$KESTRELON_BUILD/helpers/box_watch.exe" Kestrelon "$2" $(($1 * 1000)) \
    > "$3.cp932" 2> "$3.err" || rc=$?
  iconv -f CP932 -t UTF-8 < "$3.cp932" > "$3"
  [ "$rc" -eq 0 ] || { echo "box_watch ended with $rc"; cat "$3.err"; }
  return "$rc"
}

mkfifo "$work/controls"
kmon_wine "$KESTRELON_BUILD/helpers/run_monitor.exe" --messenger pc01 'C:\knot\messenger' \
  < "$work/controls" > "$work/out" 2>/dev/null &
monitor=$!
exec 7> "$work/controls"

# Both hosts answer a pass first; the start mail has gone out.
kmon_wait_for 30 second_host_probed || fail "the hosts were never probed"
kmon_wait_for 30 mails_arrived 1 || fail "no start mail"

# The first host falls silent: the notices, then the box, answered Retry.
ip -n "$KMON_H" addr del "$net.3/24" dev kmonh
box 30 4 "$work/box1" || fail "no failure box"
kmon_wait_for 10 logged "再試行ボタンによる再開" || fail "Retry was not logged"
# The next silent pass raises everything again; the box is answered
# Cancel once the second host's probes so far are counted.
box 30 0 "$work/box2" || fail "no second failure box"
probes_before=$(requests_to "$net.2")
box 5 2 "$work/box2-cancel" || fail "could not press Cancel"
wait "$monitor"
monitor=
exec 7>&-
sleep 1
grep -q '^stopped' "$work/out" || fail "the monitor did not stop by itself: $(cat "$work/out")"

echo "== event log"
log_text
echo "=="

# The event lines as "message|status" (transcript lines of the mail
# records, which start with a tab, and the separator left out).
actual=$(log_text | awk -F'\t' '
  /^-+\t/ || !/^[0-9]/ { next }
  { sub(/ +$/, "", $2); print $2 "|" $3 }')
failed="$net.3 ホスト無応答 (リトライ 1 回)|FAILED"
messenger="メッセージ送信 pc01(pc01.lan.kestrelon.test)|SUCCESS"
expected="Kestrelon実行開始|SUCCESS
監視ホスト 1|$net.3
監視ホスト 2|$net.2
通知メールの送信|SUCCESS
$failed
通知メールの送信|SUCCESS
$messenger
再試行ボタンによる再開| 
$failed
通知メールの送信|SUCCESS
$messenger
キャンセルボタンによる停止| 
Kestrelon停止|SUCCESS"
if [ "$actual" = "$expected" ]; then
  echo "ok   - the event log holds exactly the expected lines"
else
  echo "FAIL - the event log differs"
  diff <(echo "$expected") <(echo "$actual")
  failures=$((failures + 1))
fi

box_text="サーバ $net.3 からの応答が有りません
[再試行]を押すと監視を続行します
[キャンセル]を押すとサービスを停止します"
# The box's static text as the box shows it (line breaks as LF).
box_of() { tr -d '\r' < "$1"; }
check "the first box names the silent host" test "$(box_of "$work/box1")" = "$box_text"
check "the second box too" test "$(box_of "$work/box2")" = "$box_text"
[ "$(box_of "$work/box1")" = "$box_text" ] || od -c "$work/box1" | head
check "no host probed after Cancel ($probes_before requests to $net.2)" \
  test "$(requests_to "$net.2")" -eq "$probes_before"

# The mails as Postfix stored them: the start notice and two failure mails.
kmon_wait_for 30 mails_arrived 3
check "three mails delivered" test "$(mails_in)" -eq 3
check "three POP logins" test "$(grep -c 'Login: user=<kestrel>' "$mailwork/dovecot/dovecot.log")" -eq 3
python3 - "$mailwork/mail/admin/new" "$net.3" "$net.2" <<'PY' || failures=$((failures + 1))
import email, email.policy, os, re, sys
folder, host, other = sys.argv[1], sys.argv[2], sys.argv[3]
mails = []
for name in os.listdir(folder):
    # As a strict reader takes the mail: subject decoded from its
    # encoded-words, the body from its charset.
    msg = email.message_from_bytes(open(os.path.join(folder, name), "rb").read(),
                                   policy=email.policy.default)
    mails.append((str(msg["Subject"]), msg.get_content()))
stamp = r"\d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{2}:\d{2}"
start = [m for m in mails if m[0] == "サービス開始通知"]
failure = [m for m in mails if m[0] == "【障害】" + host + " 無応答"]
ok = True
def expect(cond, what):
    global ok
    print(("ok   - " if cond else "FAIL - ") + what)
    ok = ok and cond
expect(len(start) == 1 and re.fullmatch(re.escape(host + ", " + other) + " の監視を開始しました\n開始日時 : " + stamp + "\n",
                                        start[0][1]) is not None,
       "the start mail names every watched host: %r" % start)
expect(len(failure) == 2 and all(re.fullmatch(host + " サーバからの応答がありません\n検出日時 : " + stamp + "\n", m[1])
                                  for m in failure),
       "two failure mails, the host in the subject and the body: %r" % failure)
sys.exit(0 if ok else 1)
PY

# The messenger blocks, byte for byte but for the time stamps.
check "the messenger mailslot of pc01 was opened twice, by its short name" \
  test "$(tr -d '\r' < "$drive/knot/messenger/opened.txt")" = "$(printf '%s\n%s' '\\pc01\mailslot\messngr' '\\pc01\mailslot\messngr')"
python3 - "$drive/knot/messenger" "$net.3" <<'PY' || failures=$((failures + 1))
import os, re, sys
folder, host = sys.argv[1], sys.argv[2]
blocks = [open(os.path.join(folder, "messenger-%d.bin" % n), "rb").read()
          for n in (1, 2) if os.path.exists(os.path.join(folder, "messenger-%d.bin" % n))]
pattern = (re.escape(b"Kestrelin\0pc01.lan.kestrelon.test\0" + host.encode() +
                     " から応答がありません (".encode("cp932")) +
           rb"\d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}\)\r\n")
good = len(blocks) == 2 and all(re.fullmatch(pattern, b) for b in blocks)
print(("ok   - " if good else "FAIL - ") + "two messenger blocks: %r" % blocks)
sys.exit(0 if good else 1)
PY
check "the program ran twice, without arguments" \
  test "$(cat "$drive/knot/launch_marker.exe.ran" 2>/dev/null)" = "$(printf 'ran arguments=0\r\nran arguments=0\r')"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
