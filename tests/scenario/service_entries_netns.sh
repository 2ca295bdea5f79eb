#!/usr/bin/env bash
# Entries with a TCP port and IPv6 hosts end to end, in a network of its
# own. The service build's monitor (run_monitor.exe) watches
#   [fd00::2]:P1          a TCP service of a peer that has only IPv6
#   NET.3:P2              a peer that drops ICMP echo but listens on TCP
#   v6only.kmon.test:P3   a name the namespace's hosts file gives only an
#                         IPv6 address (fd00::3)
# with the failure and recovery mails on, to a Postfix inside the
# namespace. Each peer answers while its listener runs; a closed listener
# refuses (RST), which is that entry's silence. The event log must show
# every entry as written, the recovery line with its round-trip time, and
# the mails must name the entries (port and brackets included) through
# %host%, the recovery mail its round-trip time through %rtt%.
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
KMON_NS_PREFIX=kent
. "$KESTRELON_SOURCE/tests/support/netns.sh"

smtp_port=2684
p1=4451 p2=4452 p3=4453
work=$(mktemp -d /tmp/kent.XXXXXX)
mailwork=$(mktemp -d /tmp/kent-mail.XXXXXX)
in_ns() { ip netns exec "$KMON_P" "$@"; }
mail_servers() {  # mail_servers start|stop ARGS...: inside the namespace
  in_ns bash -c '. "$1"; shift; "$@"' _ "$KESTRELON_SOURCE/tests/support/mail_servers.sh" \
    "mail_servers_$@"
}
monitor=
declare -A listener=()
cleanup() {
  exec 7>&- 2>/dev/null
  [ -n "$monitor" ] && wait "$monitor" 2>/dev/null
  local name
  for name in "${!listener[@]}"; do
    [ -n "${listener[$name]}" ] && kill "${listener[$name]}" 2>/dev/null
  done
  [ -n "${KMON_P:-}" ] && mail_servers stop "$mailwork"
  kmon_wine_down
  kmon_net_down
  rm -rf "$work" "$mailwork"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL - $*"
  [ -f "${log:-}" ] && { echo "== event log"; log_text; }
  exit 1
}

# listen NAME ADDRESS PORT: a TCP listener on the hosts' side that accepts
# and closes every connection; unlisten NAME closes it (the port then
# refuses).
listen() {
  ip netns exec "$KMON_H" python3 -c '
import socket, sys
family = socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET
s = socket.socket(family, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(16)
while True:
    c, _ = s.accept()
    c.close()' "$2" "$3" &
  listener[$1]=$!
  kmon_wait_for 10 listening "$3" || fail "listener $1 did not start"
}
listening() { ip netns exec "$KMON_H" ss -Hltn "sport = :$1" | grep -q LISTEN; }
unlisten() {
  kill "${listener[$1]}" 2>/dev/null
  wait "${listener[$1]}" 2>/dev/null
  listener[$1]=
}

kmon_net_up 7
net=$KMON_NET
# IPv6 on the link: this side fd00::1, the peers fd00::2 and fd00::3.
ip -n "$KMON_P" addr add fd00::1/64 dev kmonp nodad
ip -n "$KMON_H" addr add fd00::2/64 dev kmonh nodad
ip -n "$KMON_H" addr add fd00::3/64 dev kmonh nodad
# The hosts' side drops every ICMP echo request.
ip netns exec "$KMON_H" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
kmon_hosts_file "fd00::3 v6only.kmon.test"
check "the peer drops ICMP echo (a ping from the test script gets nothing)" \
  bash -c "! ip netns exec '$KMON_P' ping -c 1 -W 1 '$net.3' >/dev/null 2>&1"

mail_servers start "$mailwork" "$smtp_port" || fail "the mail server did not start"
listen v6 fd00::2 $p1
listen v4 "$net.3" $p2
listen name fd00::3 $p3
kmon_wine_up

e1="[fd00::2]:$p1" e2="$net.3:$p2" e3="v6only.kmon.test:$p3"
drive=$KMON_PREFIX/drive_c
log=$drive/kent-event.log
{
  printf '%s\r\n' '[Kestrelon]' "HostName=$e1, $e2; $e3" CheckCount=1 TimeOut=500 Retry=0 \
    SendMail=1 SmtpSrv=127.0.0.1 "SmtpPort=$smtp_port" \
    MailFrom=kestrelon@kestrelon.test MailSend1=admin@kestrelon.test \
    'MailTitle=【障害】%host% 応答無し' RecoverMail=1 \
    MsgBox=0 ErrLog=1 Log=1 'LogFileName=C:\kent-event.log'
} | iconv -f UTF-8 -t CP932 > "$drive/windows/Kestrelon.ini"
printf '%%host%% サーバからの応答がありません\r\n検出日時 : %%date%% %%time%%\r\n' |
  iconv -f UTF-8 -t CP932 > "$drive/windows/OxbellMail.dat"
printf '%%host%% サーバが応答するようになりました\r\n応答時間 : %%rtt%%\r\n' |
  iconv -f UTF-8 -t CP932 > "$drive/windows/OxbellRecover.dat"

log_text() { iconv -f CP932 -t UTF-8 "$log" 2>/dev/null | tr -d '\r'; }
logged() { log_text | grep -qF -- "$1"; }
mails_in() { find "$mailwork/mail/admin/new" -type f 2>/dev/null | wc -l; }
mails_arrived() { [ "$(mails_in)" -ge "$1" ]; }
events() {
  log_text | awk -F'\t' '/^-+\t/ || !/^[0-9]/ { next } { sub(/ +$/, "", $2); print $2 "|" $3 }' |
    sed -E 's/ \(応答時間 (<1|[0-9]+) ms\)\|/ (応答時間 R)|/'
}

mkfifo "$work/controls"
kmon_wine "$KESTRELON_BUILD/helpers/run_monitor.exe" < "$work/controls" > "$work/out" 2>/dev/null &
monitor=$!
exec 7> "$work/controls"

kmon_wait_for 30 logged "監視ホスト 3" || fail "the monitor never started"
sleep 3  # a few passes with every entry answering over TCP
check "no entry is silent while its listener runs (ICMP echo dropped)" \
  bash -c "! iconv -f CP932 -t UTF-8 '$log' | grep -q 'ホスト無応答'"
check "nothing is sent while every entry answers" test "$(mails_in)" -eq 0

# The IPv6-only peer's service goes down and comes back.
unlisten v6
kmon_wait_for 20 mails_arrived 1 || fail "no failure mail for $e1"
listen v6 fd00::2 $p1
kmon_wait_for 20 mails_arrived 2 || fail "no recovery mail for $e1"
# The ICMP-dropping peer's service goes down.
unlisten v4
kmon_wait_for 20 mails_arrived 3 || fail "no failure mail for $e2"
# The IPv6-only name's service goes down.
unlisten name
kmon_wait_for 20 mails_arrived 4 || fail "no failure mail for $e3"
sleep 2  # they stay down: nothing more
check "one mail for each change" test "$(mails_in)" -eq 4
echo stop >&7
exec 7>&-
wait "$monitor"
monitor=
grep -q '^stopped' "$work/out" || fail "the monitor did not stop cleanly"

echo "== event log"
log_text
echo "=="
expected="Kestrelon実行開始|SUCCESS
監視ホスト 1|$e1
監視ホスト 2|$e2
監視ホスト 3|$e3
$e1 ホスト無応答 (リトライ 0 回)|FAILED
通知メールの送信|SUCCESS
$e1 ホスト応答 (応答時間 R)|SUCCESS
通知メールの送信|SUCCESS
$e2 ホスト無応答 (リトライ 0 回)|FAILED
通知メールの送信|SUCCESS
$e3 ホスト無応答 (リトライ 0 回)|FAILED
通知メールの送信|SUCCESS
Kestrelon停止|SUCCESS"
actual=$(events)
if [ "$actual" = "$expected" ]; then
  echo "ok   - the event log holds exactly the expected lines, every entry as written"
else
  echo "FAIL - the event log differs"
  diff <(echo "$expected") <(echo "$actual")
  failures=$((failures + 1))
fi

python3 - "$mailwork/mail/admin/new" "$e1" "$e2" "$e3" <<'PY' || failures=$((failures + 1))
import email, email.policy, os, re, sys
folder, e1, e2, e3 = sys.argv[1:5]
mails = []
for name in os.listdir(folder):
    msg = email.message_from_bytes(open(os.path.join(folder, name), "rb").read(),
                                   policy=email.policy.default)
    mails.append((msg["Date"].datetime, os.path.getmtime(os.path.join(folder, name)),
                  str(msg["Subject"]), msg.get_content()))
mails.sort(key=lambda m: (m[0], m[1]))
ok = True
def expect(cond, what):
    global ok
    print(("ok   - " if cond else "FAIL - ") + what)
    ok = ok and cond
subjects = [m[2] for m in mails]
expect(subjects == ["【障害】" + e1 + " 応答無し", "【復旧】" + e1 + " 応答あり",
                    "【障害】" + e2 + " 応答無し", "【障害】" + e3 + " 応答無し"],
       "the subjects name each entry as written, port and brackets: %r" % subjects)
if len(mails) == 4:
    expect(mails[0][3].startswith(e1 + " サーバからの応答がありません"),
           "the failure body names the entry: %r" % mails[0][3])
    expect(re.fullmatch(re.escape(e1) + r" サーバが応答するようになりました\n応答時間 : (<1|\d+) ms\n",
                        mails[1][3]) is not None,
           "the recovery body names the round-trip time through %%rtt%%: %r" % mails[1][3])
sys.exit(0 if ok else 1)
PY

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
