#!/usr/bin/env bash
# End to end with TLS: the mail client of the Windows build, under Wine,
# against Postfix and Dovecot with certificates from a test CA made here and
# trusted in the prefix's machine ROOT store (tests/support/
# mail_tls_servers.sh): submission with STARTTLS and AUTH, SMTP with TLS
# from the first byte, POP3 with STLS and with TLS from the first byte. The
# delivered mail is read back by Python's strict parser. Then the refusals,
# each with nothing delivered and a record that says why: an unknown root,
# an expired certificate, a wrong name, STARTTLS not offered, a wrong
# password.
set -euo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
. "$KESTRELON_SOURCE/scripts/common.sh"
. "$KESTRELON_SOURCE/tests/support/mail_tls_servers.sh"
. "$KESTRELON_SOURCE/tests/support/tls_servers.sh"

work=$(mktemp -d /tmp/kestrelon-mailtls.XXXXXX)
windir="$WINEPREFIX/drive_c/windows"
cleanup() {
  # Every step, whatever the one before it gave: a server or a trusted CA
  # must not outlive the run.
  set +e
  mail_servers_stop "$work"
  [ -f "$work/ca/ca.der" ] && tls_trust "$work/ca" remove >/dev/null
  rm -f "$windir/Kestrelon.ini" "$windir/OxbellMail.dat"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir -p "$work/ca"
test_ca_make "$work/ca" || { echo "FAIL: no test CA"; exit 1; }
tls_trust "$work/ca" add
mail_tls_servers_start "$work" "$work/ca"

# Kestrelon.ini (code page 932) and the body file; KEY=VALUE overrides.
# The server is named as its certificate names it.
configure() {
  python3 - "$windir" "$work" "$@" <<'PY'
import sys
windir, work, overrides = sys.argv[1], sys.argv[2], sys.argv[3:]
keys = {
    "SmtpSrv": "localhost", "SmtpPort": "2960", "SmtpSecurity": "1",
    "SmtpAuth": "1", "SmtpUser": "sender", "SmtpPass": "smtp-secret",
    "MailType": "0", "PopSrv": "localhost", "PopPort": "2962", "PopSecurity": "1",
    "MailUser": "kestrel", "MailPass": "pop-secret",
    "MailFrom": "kestrelon@kestrelon.test", "MailSend1": "admin@kestrelon.test",
    "MailSend2": "", "MailSend3": "",
    "MailTitle": "【障害】監視ホスト無応答",
    "ErrLog": "1", "Log": "0", "MsgBox": "0", "ErrMsg": "0",
    "LogFileName": "Z:" + work.replace("/", "\\") + "\\event.log",
}
for item in overrides:
    key, value = item.split("=", 1)
    keys[key] = value
with open(f"{windir}/Kestrelon.ini", "wb") as f:
    f.write(b"[Kestrelon]\r\n")
    for key, value in keys.items():
        f.write(f"{key}={value}\r\n".encode("cp932"))
with open(f"{windir}/OxbellMail.dat", "wb") as f:
    f.write("%host% サーバからの応答がありません\r\n漢字かなカナ、ＡＢＣ１２３。\r\n".encode("cp932"))
PY
}

send() {
  wine "$KESTRELON_BUILD/helpers/mail_send.exe" 192.168.0.1 >"$work/send.out" 2>/dev/null </dev/null || true
  iconv -f cp932 -t utf-8 "$work/send.out" | tr -d '\r'
}

delivered() { find "$work/mail" -type f -path '*/new/*' | wc -l; }
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The mail in FILE as a strict reader sees it.
check_mail() {
  python3 - "$1" <<'PY' || return 1
import email, email.policy, re, sys
msg = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
problems = []
if str(msg["From"]) != "kestrelon@kestrelon.test": problems.append(f"From {msg['From']!r}")
if msg["Date"] is None or msg["Date"].datetime is None: problems.append("no Date")
if str(msg["Subject"]) != "【障害】監視ホスト無応答": problems.append(f"Subject {msg['Subject']!r}")
mid = msg["Message-ID"]
if mid is None or not re.fullmatch(r"<[^<>@\s]+@[^<>@\s]+>", str(mid)): problems.append(f"Message-ID {mid!r}")
body = msg.get_content()
if not body.startswith("192.168.0.1 サーバからの応答がありません\n漢字かなカナ、ＡＢＣ１２３。\n"):
    problems.append(f"body {body!r}")
print("mail:", msg["Subject"], "|", msg["Date"], "|", mid, "|", "; ".join(problems) or "ok")
sys.exit(1 if problems else 0)
PY
}

# 1-4: the four secure ways in, each delivering one mail to admin.
run_good() {
  local name=$1 count
  shift
  configure "$@"
  count=$(delivered)
  result=$(send)
  echo "$name: $result"
  if [[ $result != *"connect=1 sent=1 "* ]]; then fail "$name: $result"; return; fi
  mail_servers_wait_delivery "$work" admin $((count + 1)) || { fail "$name: nothing delivered"; return; }
  check_mail "$(ls -t "$work"/mail/admin/new/* | head -1)" || fail "$name: the mail as delivered"
}
run_good "STARTTLS and AUTH"
run_good "TLS from the first byte" SmtpPort=2961 SmtpSecurity=2
run_good "POP with STLS" MailType=1 PopPort=2962 PopSecurity=1
run_good "POP with TLS" MailType=1 PopPort=2963 PopSecurity=2

log=$work/postfix/maillog
grep -q "sasl_method=PLAIN, sasl_username=sender\|sasl_method=LOGIN, sasl_username=sender" "$log" ||
  fail "no AUTH in Postfix's log"
grep -q "TLS connection established from .*\[127.0.0.1\]" "$log" || fail "no TLS in Postfix's log"
logins=$(grep -c "pop3-login: Info: Login: user=<kestrel>.*TLS" "$work/dovecot/dovecot.log" || true)
[ "$logins" -eq 2 ] || fail "POP logins over TLS: $logins, want 2"
grep "pop3-login: Info: Login" "$work/dovecot/dovecot.log" | grep -v TLS &&
  fail "a POP login in the clear"

# 5-9: refusals. Nothing delivered; the record names the cause; the
# password appears nowhere in it.
run_refused() {
  local name=$1 want=$2 count
  shift 2
  rm -f "$work/event.log"
  configure "$@"
  count=$(delivered)
  local lines
  lines=$(wc -l < "$log")
  result=$(send)
  echo "$name: $result"
  [[ $result == *"sent=0"* ]] || fail "$name: not refused: $result"
  sleep 1
  # Postfix counts the commands of each session: no MAIL, and AUTH only
  # where the password was the fault.
  # Postfix's log lines may come late on a busy machine.
  local session i
  for i in $(seq 1 100); do
    session=$(tail -n +"$((lines + 1))" "$log" | grep "disconnect from" || true)
    [ -n "$session" ] && break
    sleep 0.1
  done
  echo "    postfix: ${session##*]}"
  [[ -n $session && $session != *" mail="* && $session != *" rcpt="* ]] ||
    fail "$name: the server got more than it should: $session"
  if [[ $want != 535 && $session == *" auth="* ]]; then fail "$name: AUTH was sent"; fi
  [ "$(delivered)" -eq "$count" ] || fail "$name: a mail was delivered"
  local record
  record=$(iconv -f cp932 -t utf-8 "$work/event.log" 2>/dev/null | tr -d '\r' || true)
  echo "$record" | sed 's/^/    /'
  [[ $record == *FAILED* ]] || fail "$name: no FAILED record"
  [[ $record == *"$want"* ]] || fail "$name: the record does not say \"$want\""
  local b64
  b64=$(printf '\0sender\0smtp-secret' | base64)
  [[ $record != *smtp-secret* && $record != *"$b64"* && $record != *"$(printf 'smtp-secret' | base64)"* ]] ||
    fail "$name: the password is in the record"
}
run_refused "unknown root" "証明書の発行元が信頼されていません" SmtpPort=2967
run_refused "expired certificate" "証明書の有効期限が切れています" SmtpPort=2965
run_refused "wrong name" "証明書の名前がサーバ名 localhost と一致しません" SmtpPort=2966
run_refused "STARTTLS not offered" "STARTTLS" SmtpPort=2964
run_refused "wrong password" "535" SmtpPass=wrong-secret

if [ "$failures" -ne 0 ]; then
  echo "---- Postfix ----"; tail -40 "$log"
  echo "---- Dovecot ----"; tail -20 "$work/dovecot/dovecot.log"
  exit 1
fi
echo "9 passed, 0 failed"
