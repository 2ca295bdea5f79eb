#!/usr/bin/env bash
# The webhook notice end to end, in a network of its own: the Kestrelon
# service, installed and started under Wine's service manager inside the
# namespace, posts to an HTTPS server on the namespace's loopback
# (tests/webhook/switch_peer.py, a certificate of a test CA that is
# trusted in this prefix alone). One host falls silent and answers again
# three times:
#   1. the server takes the posts: one failure post and one recovery post,
#      each parsed as JSON and holding the host;
#   2. the server shows a certificate for another name: the post is
#      refused with the reason in the log, nothing is posted, and no
#      recovery follows;
#   3. the server answers 500, then 200: the failure post goes out late
#      (the first resend is due a minute after the first try), once, the
#      log says so, and the recovery post follows it.
# Then the service is started again with ErrMsg, and a failed post shows
# its box; last, the tray edition posts a failure and a recovery. The URL's path and query (the token) must be nowhere: not in
# the log, not in the Application event log (Wine's trace of it), not in
# the box.
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
KMON_NS_PREFIX=khook
. "$KESTRELON_SOURCE/tests/support/netns.sh"
. "$KESTRELON_SOURCE/tests/support/test_ca.sh"

port=2990
token=T0KEN-7f3a9c
query=QSECRET-55e1
url="https://localhost:$port/services/$token?sig=$query"
work=$(mktemp -d /tmp/khook.XXXXXX)
peer=
tray=
in_ns() { ip netns exec "$KMON_P" "$@"; }
# The command line exits 1 on success; a failure shows a box nobody here
# answers, so each call is bounded.
service() {
  local rc=0
  timeout 60 ip netns exec "$KMON_P" env WINEPREFIX="$KMON_PREFIX" wine \
    "$KESTRELON_BUILD/Kestrelon.exe" "$@" </dev/null >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 1 ]
}
cleanup() {
  [ -n "$tray" ] && { kmon_wine "$KESTRELON_BUILD/helpers/tray_ctl.exe" close >/dev/null 2>&1; wait "$tray" 2>/dev/null; }
  [ -n "$peer" ] && { kill "$peer" 2>/dev/null; wait "$peer" 2>/dev/null; }
  kmon_wine_down
  kmon_net_down
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL - $*"
  [ -f "${log:-}" ] && { echo "== event log"; log_text; }
  [ -f "$work/peer.log" ] && { echo "== server"; cat "$work/peer.log"; }
  exit 1
}

kmon_net_up 27
host=$KMON_NET.3
test_ca_make "$work" || fail "could not make the test CA"
echo ok > "$work/mode"
: > "$work/peer.log"
in_ns python3 "$KESTRELON_SOURCE/tests/webhook/switch_peer.py" "$work/peer.log" "$work/mode" \
  "$port" "$work/good.pem" "$work/wrongname.pem" "$work/key.pem" >"$work/peer.out" 2>&1 </dev/null &
peer=$!
kmon_wait_for 10 grep -q '^ready$' "$work/peer.log" || fail "the HTTPS server did not start"

kmon_wine_up
# A session that outlives the short programs below (see recovery_netns);
# its service manager, and so the service, write Wine's trace of the
# Application event log into a file.
trace=$work/eventlog.trace
in_ns bash -c '. "$1/scripts/common.sh"; wineserver -k; wineserver -w; wineserver -p
  WINEDEBUG=+eventlog wine cmd.exe /c exit 0 </dev/null >/dev/null 2>>"$2"' \
  _ "$KESTRELON_SOURCE" "$trace"
# The test CA, trusted in this prefix only (it is removed with it).
kmon_wine "$KESTRELON_BUILD/helpers/tls_trust.exe" add "Z:${work//\//\\}\\ca.der" \
  </dev/null >/dev/null 2>&1 || fail "could not trust the test CA"

drive=$KMON_PREFIX/drive_c
mkdir -p "$drive/khook"
log=$drive/khook/event.log
settings() {  # settings KEY=VALUE...: the service's settings, with more keys
  printf '%s\r\n' '[Kestrelon]' "HostName=$host" CheckCount=1 TimeOut=300 Retry=0 \
    Webhook=1 "WebhookUrl=$url" ErrLog=1 Log=1 'LogFileName=C:\khook\event.log' "$@" |
    iconv -f UTF-8 -t CP932 > "$drive/windows/Kestrelon.ini"
}
settings MsgBox=0

log_text() { iconv -f CP932 -t UTF-8 "$log" 2>/dev/null | tr -d '\r'; }
logged() { log_text | grep -q -- "$1"; }
posts() { grep -c '^post ' "$work/peer.log"; }
posted() { [ "$(posts)" -ge "$1" ]; }
silent() { ip -n "$KMON_H" addr del "$host/24" dev kmonh; }
answers() { ip -n "$KMON_H" addr add "$host/24" dev kmonh; }
pass=1.8  # a little more than one pass (CheckCount 1, one probe)
# The event lines as "message|status", round trips left out.
events() {
  log_text | awk -F'\t' '/^-+\t/ || !/^[0-9]/ { next } { sub(/ +$/, "", $2); print $2 "|" $3 }' |
    sed -E 's/ \(応答時間 (<1|[0-9]+) ms\)\|/ (応答時間 R)|/'
}

began=$(date +%s)
service -a || fail "the service could not be registered"
service -s || fail "the service did not start"
kmon_wait_for 20 logged "監視ホスト 1" || fail "the service never started monitoring"
sleep $pass
check "nothing is posted while the host answers" test "$(posts)" -eq 0

# 1. Down and back: one post each.
silent
kmon_wait_for 20 posted 1 || fail "no failure post"
sleep $pass
check "one failure post for the outage" test "$(posts)" -eq 1
answers
kmon_wait_for 20 posted 2 || fail "no recovery post"
sleep $pass
check "one recovery post" test "$(posts)" -eq 2

# 2. A certificate for another name: refused, nothing posted, nothing to
# recover.
echo wrongname > "$work/mode"
silent
kmon_wait_for 30 logged "Webhook 送信 localhost:$port .*TLS" || fail "the refused post was not logged"
answers
kmon_wait_for 20 logged "ホスト応答.*" || fail "the host was not seen again"
sleep $pass
check "nothing was posted past the wrong certificate" test "$(posts)" -eq 2

# 3. 500 first, then 200 for the resend a minute later.
echo fail > "$work/mode"
silent
kmon_wait_for 20 posted 3 || fail "no failure post to the failing server"
kmon_wait_for 10 logged "Webhook 送信 localhost:$port 500" || fail "the 500 was not logged"
echo ok > "$work/mode"
kmon_wait_for 90 posted 4 || fail "the failure post was never sent again"
sleep $pass
check "the late post went out once" test "$(posts)" -eq 4
answers
kmon_wait_for 20 posted 5 || fail "no recovery post after the late one"
sleep $pass
check "one recovery post after it" test "$(posts)" -eq 5
service -e || fail "the service could not be stopped"
kmon_wait_for 10 logged "Kestrelon停止" || fail "the service did not stop"

echo "== event log"
log_text
echo "=="
expected="Kestrelon実行開始|SUCCESS
監視ホスト 1|$host
$host ホスト無応答 (リトライ 0 回)|FAILED
Webhook 送信 localhost:$port 200|SUCCESS
$host ホスト応答 (応答時間 R)|SUCCESS
Webhook 送信 localhost:$port 200|SUCCESS
$host ホスト無応答 (リトライ 0 回)|FAILED
Webhook 送信 localhost:$port TLS|FAILED
$host ホスト応答 (応答時間 R)|SUCCESS
$host ホスト無応答 (リトライ 0 回)|FAILED
Webhook 送信 localhost:$port 500 サーバがエラーを返しました : busy|FAILED
Webhook 送信 localhost:$port 200|SUCCESS
$host Webhook 通知再送 (1 回目)|SUCCESS
$host ホスト応答 (応答時間 R)|SUCCESS
Webhook 送信 localhost:$port 200|SUCCESS
Kestrelon停止|SUCCESS"
actual=$(events | sed -E "s/^(Webhook 送信 localhost:$port) TLS .*\|FAILED$/\1 TLS|FAILED/")
if [ "$actual" = "$expected" ]; then
  echo "ok   - the event log holds exactly the expected lines"
else
  echo "FAIL - the event log differs"
  diff <(echo "$expected") <(echo "$actual")
  failures=$((failures + 1))
fi
check "the refusal names the certificate's fault" logged "TLS の確認に失敗しました"

python3 - "$work/peer.log" "$host" <<'PY' || failures=$((failures + 1))
import sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
host = sys.argv[2]
posts, texts = [], []
for line in lines:
    if line.startswith("post "):
        posts.append(line.split()[1])
    elif line.startswith("json text "):
        texts.append(bytes.fromhex(line.split()[2]).decode("utf-8"))
ok = True
def expect(cond, what):
    global ok
    print(("ok   - " if cond else "FAIL - ") + what)
    ok = ok and cond
expect("json-bad" not in lines, "every body was JSON")
expect(posts == ["ok", "ok", "fail", "ok", "ok"], "posts by the server's mode: %r" % posts)
expect(len(texts) == 5, "each body had its text: %r" % texts)
if len(texts) == 5:
    for i in (0, 2, 3):
        expect(texts[i].startswith("[Kestrelon] " + host + " が応答しません"), "a failure post names the host: %r" % texts[i])
    for i in (1, 4):
        expect(texts[i].startswith("[Kestrelon] " + host + " が応答を再開しました") and " ms)" in texts[i],
               "a recovery post names the host and the round trip: %r" % texts[i])
    expect(texts[3] == texts[2], "the late post names the moment of the outage, as the first try did")
sys.exit(0 if ok else 1)
PY

# With ErrMsg a post that fails is shown in a box, and monitoring ends.
echo fail > "$work/mode"
silent
settings MsgBox=1 ErrMsg=1
service -s || fail "the service did not start again"
box_text=$work/box
rc=0
kmon_wine "$KESTRELON_BUILD/helpers/box_watch.exe" Kestrelon 1 30000 > "$box_text.cp932" 2>/dev/null || rc=$?
iconv -f CP932 -t UTF-8 < "$box_text.cp932" > "$box_text"
check "a failed post with ErrMsg shows its box" test "$rc" -eq 0
check "  naming the server and the status" grep -q "送信先 : localhost:$port" "$box_text"
check "  and monitoring ends" kmon_wait_for 10 sh -c \
  "iconv -f CP932 -t UTF-8 '$log' | tail -n 1 | grep -q 'Kestrelon停止'"

# Wine's trace of ReportEventA: type 0x0001 (error), id 7 (a notice that
# could not go out), with the server in its text.
check "the Application event log has the failed posts" grep -q "ReportEventA.*,0x0001,0x0000,0x00000007," "$trace"
check "  naming the URL's host" grep -q "Webhook.*localhost:$port" "$trace"
for secret in "$token" "$query" /services; do
  check "the token's part $secret is in no log, event or box" sh -c \
    "! grep -q -- '$secret' '$log' '$trace' '$box_text' '$box_text.cp932'"
done
# The tray edition posts as the service does: a failure post and a
# recovery post.
echo ok > "$work/mode"
answers
settings MsgBox=0
before=$(posts)
kmon_wine "$KESTRELON_BUILD/Kestrelon9x.exe" </dev/null >/dev/null 2>&1 &
tray=$!
kmon_wait_for 20 sh -c "[ \$(iconv -f CP932 -t UTF-8 '$log' | grep -c 'Kestrelon実行開始') -ge 3 ]" ||
  fail "the tray edition did not start monitoring"
sleep $pass
silent
check "the tray edition posts the failure" kmon_wait_for 20 posted $((before + 1))
answers
check "  and the recovery" kmon_wait_for 20 posted $((before + 2))
sleep $pass
check "  once each" test "$(posts)" -eq $((before + 2))
kmon_wine "$KESTRELON_BUILD/helpers/tray_ctl.exe" command 40001 >/dev/null 2>&1
wait "$tray"
tray=
check "  holding the host, failure then recovery" python3 -c '
import sys
texts = [bytes.fromhex(l.split()[2]).decode("utf-8") for l in open(sys.argv[1], encoding="utf-8")
         if l.startswith("json text ")][-2:]
host = sys.argv[2]
sys.exit(0 if len(texts) == 2 and texts[0].startswith("[Kestrelon] " + host + " が応答しません")
         and texts[1].startswith("[Kestrelon] " + host + " が応答を再開しました") else 1)' "$work/peer.log" "$host"
for secret in "$token" "$query"; do
  check "  and its log has no $secret" sh -c "! grep -q -- '$secret' '$log'"
done

echo "the scenario took $(($(date +%s) - began)) s"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
