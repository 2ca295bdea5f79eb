#!/usr/bin/env bash
# Every text of the settings dialogs of both programs fits its control in
# the dialog font: labels, check boxes, buttons, list entries and the
# largest value each numeric field can hold.
. "$(dirname "$0")/lib.bash"

# The templates ask for "ＭＳ Ｐゴシック", which a Linux machine lacks; IPA
# P Gothic has its proportional design and stands in for it, as in the
# screenshots. The replacement is taken back at the end so that the other
# tests keep the prefix as they found it.
fonts='HKCU\Software\Wine\Fonts\Replacements'
wine reg add "$fonts" /v 'ＭＳ Ｐゴシック' /d IPAPGothic /f >/dev/null 2>&1
wine reg add "$fonts" /v 'MS PGothic' /d IPAPGothic /f >/dev/null 2>&1
restore_fonts() {
  wine reg delete "$fonts" /v 'ＭＳ Ｐゴシック' /f >/dev/null 2>&1
  wine reg delete "$fonts" /v 'MS PGothic' /f >/dev/null 2>&1
}
trap restore_fonts EXIT

# Settings that enable every field, so that the dialogs show them as a
# configured machine does.
write_ini HostName=192.168.1.1 CheckCount=60 TimeOut=1000 Retry=4 SendMail=1 MsgBox=1 \
  MsgSrv=1 Log=1 SetTime=2 Time-H1=8 Time-M1=0 Time-H2=17 Time-M2=30 Exec=1 MailType=1 \
  PopPort=110

measured() { grep -q "^ok   $1 " "$report"; }
report=$(mktemp)
for helper in dialog_fit dialog_fit_tray; do
  wine "$HELPERS/$helper.exe" | tr -d '\r' | iconv -f CP932 -t UTF-8 > "$report"
  sed "s/^/$helper: /" "$report"
  for d in main mail message hook; do check "$helper: the $d dialog measured" measured "$d"; done
  check "$helper: every text fits its control" test "$(grep -c '^FAIL' "$report")" -eq 0
done
rm -f "$report"

rm -f "$WINDIR/Kestrelon.ini"
finish
