#!/usr/bin/env bash
# End to end: the mail client of the Windows build, under Wine, logs in to
# a real Dovecot POP3 server and sends the notice mail through a real
# Postfix, both started here on loopback test ports. Postfix meets the
# client as a client from another machine (it adds no header field and
# takes only <address> envelopes), and a proxy in front of it sends its
# greeting in two pieces, as a pregreet test does. The mail as Postfix
# stored it is read by Python's email package with its strict policy and by
# nkf, and must give back the sender, the date, the Japanese subject and
# body that were configured, and a Message-ID of its own.
set -euo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
. "$KESTRELON_SOURCE/scripts/common.sh"
. "$KESTRELON_SOURCE/tests/support/mail_servers.sh"

smtp_port=2530
pop_port=2531
proxy_port=2532
work=$(mktemp -d /tmp/kestrelon-mail.XXXXXX)
windir="$WINEPREFIX/drive_c/windows"
proxy_pid=
cleanup() {
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null
  mail_servers_stop "$work"
  rm -f "$windir/Kestrelon.ini" "$windir/OxbellMail.dat"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
mail_servers_start "$work" "$smtp_port" "$pop_port"
python3 "$KESTRELON_SOURCE/tests/support/split_greeting_proxy.py" "$proxy_port" "$smtp_port" 0.5 \
  >"$work/proxy.out" 2>&1 &
proxy_pid=$!
for i in $(seq 1 50); do grep -q ready "$work/proxy.out" 2>/dev/null && break; sleep 0.1; done

# Writes Kestrelon.ini (code page 932) and the mail body file; KEY=VALUE
# arguments override the defaults below.
configure() {
  python3 - "$windir" "$work" "$@" <<'PY'
import sys
windir, work, overrides = sys.argv[1], sys.argv[2], sys.argv[3:]
keys = {
    "SmtpSrv": "127.0.0.1", "SmtpPort": "2532", "MailType": "1",
    "PopSrv": "127.0.0.1", "PopPort": "2531", "MailUser": "kestrel", "MailPass": "pop-secret",
    "MailFrom": "kestrelon@kestrelon.test", "MailSend1": "admin@kestrelon.test",
    "MailSend2": "", "MailSend3": "ops@kestrelon.test",
    "MailTitle": "【障害】監視ホスト無応答 ｻｰﾊﾞを確認してください",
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
body = ("%host% サーバからの応答がありません\r\n"
        "検出日時 : %date% %time%\r\n"
        ".\r\n"
        "..二つの点で始まる行\r\n"
        "漢字かなカナ、ＡＢＣ１２３。\r\n"
        "半角ｶﾀｶﾅのｶﾞｲﾄﾞとﾎﾟｰﾄ\r\n")
with open(f"{windir}/OxbellMail.dat", "wb") as f:
    f.write(body.encode("cp932"))
PY
}

# The program writes into a file, not a pipe: a Wine process it happens to
# start would hold a pipe open and the command substitution would wait.
send() {
  wine "$KESTRELON_BUILD/helpers/mail_send.exe" 192.168.0.1 >"$work/send.out" 2>/dev/null || true
  tr -d '\r' < "$work/send.out"
}

# 1. POP-before-SMTP with the right password, then the mail.
configure
result=$(send)
echo "first send: $result"
[[ $result == "pop=1 connect=1 sent=1 "* ]] || { echo "FAIL: send did not succeed"; exit 1; }
mail_servers_wait_delivery "$work" admin 1 || { echo "FAIL: nothing delivered"; tail "$work/postfix/maillog"; exit 1; }
mail_servers_wait_delivery "$work" ops 1 || { echo "FAIL: nothing delivered to ops"; exit 1; }
grep -q "Login: user=<kestrel>, method=PLAIN" "$work/dovecot/dovecot.log" ||
  { echo "FAIL: no POP login"; cat "$work/dovecot/dovecot.log"; exit 1; }

delivered=$(find "$work/mail/admin/new" -type f | head -1)
echo "---- the mail as Postfix stored it ($delivered) ----"
cat -v "$delivered"
echo "---- end ----"

python3 - "$delivered" "$(find "$work/mail/ops/new" -type f | head -1)" "$work/event.log" <<'PY'
import datetime, email, email.policy, re, subprocess, sys

mail_path, ops_path, log_path = sys.argv[1:4]
raw = open(mail_path, "rb").read()
failures = []
def expect(ok, what):
    if not ok:
        failures.append(what)

# The strict reader: every field ours (Postfix added none), none defective.
msg = email.message_from_bytes(raw, policy=email.policy.default)
for name in ("From", "To", "Subject", "Date", "Message-ID", "MIME-Version", "Content-Type",
             "Content-Transfer-Encoding"):
    expect(len(msg.get_all(name, [])) == 1, f"one {name} field")
    expect(not getattr(msg[name], "defects", ()), f"{name} without defects: {msg[name].defects}")
expect(not msg.defects, f"message without defects: {msg.defects}")
expect([a.addr_spec for a in msg["From"].addresses] == ["kestrelon@kestrelon.test"], "From")
expect([a.addr_spec for a in msg["To"].addresses] == ["admin@kestrelon.test", "ops@kestrelon.test"],
       "To list")
expect(msg["Subject"] == "【障害】監視ホスト無応答 サーバを確認してください",
       f"subject decodes to the title, half-width katakana full-width: {msg['Subject']!r}")
when = msg["Date"].datetime
expect(when is not None and when.tzinfo is not None, "Date with a UTC offset")
now = datetime.datetime.now(datetime.timezone.utc)
expect(when is not None and abs((now - when).total_seconds()) < 600, f"Date is now: {when}")
expect(re.fullmatch(r"<\d{14}\.\d+\.\d+\.Kestrelon@[^<>@\s]+>", str(msg["Message-ID"])) is not None,
       f"Message-ID: {msg['Message-ID']}")
expect(msg.get_content_type() == "text/plain" and msg.get_content_charset() == "iso-2022-jp",
       "text/plain in ISO-2022-JP")
expect(all(b < 0x80 for b in raw), "the stored mail is 7-bit")
expect(all(len(line) <= 998 for line in raw.split(b"\n")), "no line longer than 998")

text = msg.get_content()
pattern = ("192.168.0.1 サーバからの応答がありません\n"
           r"検出日時 : \d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}" "\n"
           ".\n"
           "..二つの点で始まる行\n"
           "漢字かなカナ、ＡＢＣ１２３。\n"
           "半角カタカナのガイドとポート\n")
expect(re.fullmatch(pattern, text) is not None, f"body decodes to the text sent: {text!r}")

# A second, independent decoder.
nkf = subprocess.run(["nkf", "-J", "-w", "-m"], input=raw, capture_output=True, check=True).stdout.decode()
expect("Subject: 【障害】監視ホスト無応答 サーバを確認してください" in nkf, "nkf reads the subject")
expect(re.search(pattern, nkf) is not None, "nkf reads the body")

ops = email.message_from_bytes(open(ops_path, "rb").read(), policy=email.policy.default)
expect(ops["Message-ID"] == msg["Message-ID"] and ops.get_content() == text, "ops got the same mail")

log = open(log_path, "rb").read()
label = re.escape("通知メールの送信".encode("cp932"))
expect(re.match(rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t" + label + rb" {34}\tSUCCESS\r\n\tEHLO ", log)
       is not None, "SUCCESS record")
for reply in (b"\t250-mail.kestrelon.test\r\n\tMAIL FROM:<kestrelon@kestrelon.test>\r\n\t250 2.1.0 Ok\r\n",
              b"\tRCPT TO:<admin@kestrelon.test>\r\n\t250 2.1.5 Ok\r\n",
              b"\t354 End data with <CR><LF>.<CR><LF>\r\n\r\n", b"\t221 2.0.0 Bye\r\n\r\n"):
    expect(reply in log, f"record holds {reply!r}")
expect(re.search(rb"\t\.\.\.mail text\.\.\.\r\n\t250 2\.0\.0 Ok: queued as \w+\r\n\r\n", log) is not None,
       "record holds the queue id reply")
print(log.decode("cp932"), end="")
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
PY

# 2. A wrong POP password is not noticed: the login step still counts as
#    made and the mail goes out (this Postfix does not ask for the login).
configure MailPass=wrong-secret
result=$(send)
echo "wrong password: $result"
[[ $result == "pop=1 connect=1 sent=1 "* ]] || { echo "FAIL: $result"; exit 1; }
grep -q "auth failed" "$work/dovecot/dovecot.log" || { echo "FAIL: no failed login"; exit 1; }
mail_servers_wait_delivery "$work" admin 2 || { echo "FAIL: second mail not delivered"; exit 1; }
# Two mails of one run: two Message-IDs.
python3 - "$work/mail/admin/new" <<'PY' || exit 1
import email, email.policy, os, sys
folder = sys.argv[1]
ids = {str(email.message_from_bytes(open(os.path.join(folder, n), "rb").read(),
                                    policy=email.policy.default)["Message-ID"])
       for n in os.listdir(folder)}
print("Message-IDs:", sorted(ids))
sys.exit(0 if len(ids) == 2 else "FAIL: two mails share a Message-ID")
PY

# 3. Postfix refuses an unknown third recipient: no mail, a FAILED record
#    that ends with that RCPT TO and Postfix's reply.
rm -f "$work/event.log"
configure MailType=0 MailSend3=nobody@kestrelon.test
result=$(send)
echo "unknown recipient: $result"
[[ $result == "pop=-1 connect=1 sent=0 "* ]] || { echo "FAIL: $result"; exit 1; }
python3 - "$work/event.log" <<'PY'
import re, sys
log = open(sys.argv[1], "rb").read()
print(log.decode("cp932"), end="")
ok = re.search(rb"\tFAILED\r\n\tEHLO .*\tRCPT TO:<nobody@kestrelon.test>\r\n\t550 5\.1\.1 [^\r\n]*\r\n$",
               log, re.S)
sys.exit(0 if ok and b"DATA" not in log else "FAIL: record of the refused recipient")
PY
sleep 1
[ "$(find "$work/mail" -type f | wc -l)" -eq 4 ] || { echo "FAIL: a mail went out after the refusal"; exit 1; }

# 4. The body file as Notepad saves it since Windows 10 1903: UTF-8, with
#    and without a byte-order mark. The mail carries the same text as from
#    the code page 932 file, and no trace of the mark.
for form in utf-8-sig utf-8; do
  rm -f "$work/event.log"
  configure MailType=0 MailSend3=
  python3 - "$windir/OxbellMail.dat" "$form" <<'PY'
import sys
path, form = sys.argv[1:3]
body = ("%host% サーバからの応答がありません\r\n"
        "検出日時 : %date% %time%\r\n"
        "漢字かなカナ、ＡＢＣ１２３。\r\n"
        "半角ｶﾀｶﾅのｶﾞｲﾄﾞとﾎﾟｰﾄ\r\n")
with open(path, "wb") as f:
    f.write(body.encode(form))
PY
  before=$(find "$work/mail/admin/new" -type f | sort)
  count=$(($(find "$work/mail/admin/new" -type f | wc -l) + 1))
  result=$(send)
  echo "UTF-8 body ($form): $result"
  [[ $result == "pop=-1 connect=1 sent=1 "* ]] || { echo "FAIL: $result"; exit 1; }
  mail_servers_wait_delivery "$work" admin "$count" || { echo "FAIL: the $form mail was not delivered"; exit 1; }
  delivered=$(comm -13 <(echo "$before") <(find "$work/mail/admin/new" -type f | sort) | head -1)
  python3 - "$delivered" "$form" <<'PY'
import email, email.policy, re, sys
path, form = sys.argv[1:3]
msg = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.default)
text = msg.get_content()
pattern = ("192.168.0.1 サーバからの応答がありません\n"
           r"検出日時 : \d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}" "\n"
           "漢字かなカナ、ＡＢＣ１２３。\n"
           "半角カタカナのガイドとポート\n")
failures = []
if msg.get_content_charset() != "iso-2022-jp":
    failures.append(f"charset {msg.get_content_charset()}")
if msg.defects:
    failures.append(f"defects {msg.defects}")
if re.fullmatch(pattern, text) is None:
    failures.append(f"body decodes to {text!r}")
print(f"{form}: {text!r}")
for f in failures:
    print(f"FAIL ({form}):", f)
sys.exit(1 if failures else 0)
PY
done

# 5. Japanese display names, and the characters of the Windows character
#    set beyond JIS X 0208 that Japanese names need: the NEC specials (①,
#    ㈱) and the IBM extensions (髙, 﨑). The strict reader finds the
#    addresses and no defect; nkf, which knows the Windows extensions
#    (CP50221), gives every character back.
rm -f "$work/event.log"
configure MailType=0 MailSend3= "MailFrom=監視 髙﨑 <kestrelon@kestrelon.test>" \
  "MailSend1=管理者 ① <admin@kestrelon.test>" "MailTitle=【障害】①㈱髙﨑の監視"
printf '%s' '%host% ①㈱髙﨑の監視ホスト' | iconv -f UTF-8 -t CP932 > "$windir/OxbellMail.dat"
before=$(find "$work/mail/admin/new" -type f | sort)
count=$(($(find "$work/mail/admin/new" -type f | wc -l) + 1))
result=$(send)
echo "display names: $result"
[[ $result == "pop=-1 connect=1 sent=1 "* ]] || { echo "FAIL: $result"; cat "$work/event.log" 2>/dev/null | iconv -f CP932 -t UTF-8; exit 1; }
mail_servers_wait_delivery "$work" admin "$count" || { echo "FAIL: the mail with display names was not delivered"; exit 1; }
delivered=$(comm -13 <(echo "$before") <(find "$work/mail/admin/new" -type f | sort) | head -1)
python3 - "$delivered" <<'PY' || exit 1
import email, email.policy, subprocess, sys
raw = open(sys.argv[1], "rb").read()
msg = email.message_from_bytes(raw, policy=email.policy.strict)
failures = []
if not all(b < 0x80 for b in raw):
    failures.append("the stored mail is not 7-bit")
for name in ("From", "To", "Subject"):
    if getattr(msg[name], "defects", ()):
        failures.append(f"{name} defects {msg[name].defects}")
if msg.defects:
    failures.append(f"defects {msg.defects}")
if [a.addr_spec for a in msg["From"].addresses] != ["kestrelon@kestrelon.test"]:
    failures.append(f"From {msg['From']!r}")
if [a.addr_spec for a in msg["To"].addresses] != ["admin@kestrelon.test"]:
    failures.append(f"To {msg['To']!r}")
nkf = subprocess.run(["nkf", "--ic=CP50221", "--oc=UTF-8", "-m"], input=raw,
                     capture_output=True, check=True).stdout.decode()
for want in ("監視 髙﨑 <kestrelon@kestrelon.test>", "管理者 ① <admin@kestrelon.test>",
             "Subject: 【障害】①㈱髙﨑の監視", "192.168.0.1 ①㈱髙﨑の監視ホスト"):
    if want not in nkf:
        failures.append(f"nkf does not read {want!r}")
print(nkf)
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
PY
echo "5 passed, 0 failed"
