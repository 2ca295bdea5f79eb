#!/usr/bin/env bash
# End to end with encryption and authentication: the mail client of the
# Windows build, under Wine, against Postfix and Dovecot with certificates
# from a test CA made for this run and trusted in the prefix's machine ROOT
# store while it runs (tests/support/mail_tls_servers.sh). Submission with
# STARTTLS and AUTH, SMTP with TLS from the first byte, POP-before-SMTP with
# STLS and with TLS from the first byte deliver a mail a strict reader
# takes; STARTTLS not offered, a wrong password and each bad certificate
# deliver nothing and leave a record or reason that says why.
set -euo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
. "$KESTRELON_SOURCE/scripts/common.sh"
. "$KESTRELON_SOURCE/tests/support/mail_tls_servers.sh"
. "$KESTRELON_SOURCE/tests/support/tls_servers.sh"

work=$(mktemp -d /tmp/kestrelon-mailtls.XXXXXX)
ca=$work/ca
mkdir -p "$ca"
windir="$WINEPREFIX/drive_c/windows"
cleanup() {
  mail_servers_stop "$work"
  [ -f "$ca/ca.der" ] && tls_trust "$ca" remove >/dev/null
  rm -f "$windir/Kestrelon.ini" "$windir/OxbellMail.dat"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
test_ca_make "$ca" || { echo "FAIL: no test CA"; exit 1; }
tls_trust "$ca" add || { echo "FAIL: CA not trusted"; exit 1; }
mail_tls_servers_start "$work" "$ca" || { echo "FAIL: servers"; exit 1; }

# Kestrelon.ini (code page 932) and the body; KEY=VALUE overrides.
configure() {
  python3 - "$windir" "$work" "$@" <<'PY'
import sys
windir, work, overrides = sys.argv[1], sys.argv[2], sys.argv[3:]
keys = {
    "SmtpSrv": "localhost", "SmtpPort": "2960", "SmtpSecurity": "1", "SmtpAuth": "1",
    "SmtpUser": "sender", "SmtpPass": "smtp-secret", "MailType": "0",
    "PopSrv": "localhost", "PopPort": "2962", "PopSecurity": "1",
    "MailUser": "kestrel", "MailPass": "pop-secret",
    "MailFrom": "kestrelon@kestrelon.test", "MailSend1": "admin@kestrelon.test",
    "MailTitle": "暗号化した通知", "ErrLog": "1", "Log": "0", "MsgBox": "0", "ErrMsg": "0",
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
    f.write("%host% からの応答がありません\r\n".encode("cp932"))
PY
}

send() {
  rm -f "$work/event.log"
  wine "$KESTRELON_BUILD/helpers/mail_send.exe" gw >"$work/send.out" 2>/dev/null </dev/null || true
  tr -d '\r' < "$work/send.out" | iconv -f CP932 -t UTF-8
}

# The record of the last send, in UTF-8.
record() { [ -f "$work/event.log" ] && iconv -f CP932 -t UTF-8 "$work/event.log" || true; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
delivered=0
expect_delivered() {
  delivered=$((delivered + 1))
  mail_servers_wait_delivery "$work" admin "$delivered" || fail "$1: not delivered"
}

check() {  # name, expected result prefix, optional record text that must be there
  local name=$1 want=$2 text=${3:-} got
  got=$(send)
  echo "$name: $got"
  [[ $got == "$want"* ]] || fail "$name: $got"
  if [ -n "$text" ]; then
    record | grep -qF -- "$text" || { fail "$name: record lacks '$text'"; record; }
  fi
}

configure
check "STARTTLS and AUTH on submission" "pop=-1 connect=1 sent=1" $'\tAUTH PLAIN'
expect_delivered "STARTTLS"
record | grep -q $'\tSTARTTLS' || fail "no STARTTLS step in the record"
record | grep -q "smtp-secret" && fail "the password in the record"

configure SmtpPort=2961 SmtpSecurity=2
check "TLS from the first byte" "pop=-1 connect=1 sent=1" $'\tAUTH PLAIN'
expect_delivered "TLS from the first byte"

configure MailType=1 PopSecurity=1
check "POP with STLS" "pop=1 connect=1 sent=1"
expect_delivered "POP with STLS"
configure MailType=1 PopPort=2963 PopSecurity=2
check "POP with TLS from the first byte" "pop=1 connect=1 sent=1"
expect_delivered "POP with TLS"
configure MailType=1 PopSecurity=1 MailPass=wrong
check "POP with a wrong password" "pop=0 connect=1 sent=1"
expect_delivered "after the refused POP login"

configure SmtpPort=2964
check "STARTTLS not offered" "pop=-1 connect=1 sent=0" "サーバが STARTTLS を提供していません"
configure SmtpPass=wrong-secret
check "wrong AUTH password" "pop=-1 connect=1 sent=0" $'\tAUTH PLAIN\r'
for c in "2965:有効期限" "2966:一致しません" "2967:信頼されていません"; do
  configure SmtpPort="${c%%:*}"
  check "certificate on ${c%%:*}" "pop=-1 connect=1 sent=0" "${c#*:}"
done
# TLS from the first byte to a server that speaks SMTP in the clear: the
# connection fails with its reason, nothing is sent.
configure SmtpPort=2964 SmtpSecurity=2
got=$(send)
echo "TLS from the first byte to a plain server: $got"
[[ $got == "pop=-1 connect=0 sent=0"*"reason=TLS: "?* ]] || fail "plain server at connect: $got"
configure SmtpPort=2966
send >/dev/null
echo "the record of a wrong name:"
record

sleep 1
[ "$(find "$work/mail/admin/new" -type f | wc -l)" -eq "$delivered" ] ||
  fail "a refused mail was delivered"
grep -q "smtp-secret\|pop-secret" "$work/postfix/maillog" 2>/dev/null && fail "a password in Postfix's log"

# The mails as a strict reader takes them.
python3 - "$work/mail/admin/new" <<'PY' || failures=$((failures + 1))
import email, email.policy, os, sys
folder = sys.argv[1]
ids = set()
for name in os.listdir(folder):
    msg = email.message_from_bytes(open(os.path.join(folder, name), "rb").read(),
                                   policy=email.policy.default)
    assert msg["Subject"] == "暗号化した通知", msg["Subject"]
    assert msg.get_content() == "gw からの応答がありません\n", repr(msg.get_content())
    assert msg["Date"].datetime.tzinfo is not None
    assert [a.addr_spec for a in msg["From"].addresses] == ["kestrelon@kestrelon.test"]
    ids.add(str(msg["Message-ID"]))
assert len(ids) == len(os.listdir(folder)), "Message-IDs repeat"
print(f"{len(ids)} mails read back")
PY
[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
