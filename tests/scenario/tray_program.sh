#!/usr/bin/env bash
# The tray edition as a user meets it: started hidden with its monitor
# running, the icon's popup menu, stop and start, a refused second start,
# and the end through the menu.
. "$(dirname "$0")/lib.bash"

exe="$KESTRELON_BUILD/Kestrelon9x.exe"
ctl() { wine "$HELPERS/tray_ctl.exe" "$@" | tr -d '\r'; }
dir="$WINEPREFIX/drive_c/kestrelon-tray"
log="$dir/tray.log"
rm -rf "$dir"; mkdir -p "$dir"
text() { utf8_of "$log"; }
count() { text | grep -c -- "$1"; }
shots=${KESTRELON_SCREENSHOTS:-}

write_ini HostName=127.0.0.1 CheckCount=1 TimeOut=200 Retry=0 MsgBox=0 Log=1 \
  'LogFileName=C:\kestrelon-tray\tray.log'

wine "$exe" &
first=$!
check "the program starts with a window" wait_for 15 sh -c "wine '$HELPERS/tray_ctl.exe' visible >/dev/null"
check "  which stays hidden" test "$(ctl visible)" = 0
read -r client style exstyle <<< "$(ctl rect | sed 's/[a-z]*=//g')"
check "  of 360 x 48 client area, popup and system menu, topmost tool window" \
  test "$client" = 360x48 -a $((0x$style & 0x80080000)) -eq $((0x80080000)) -a $((0x$exstyle & 0x289)) -eq $((0x289))
check "  the log has the separator and the start line" wait_for 5 sh -c \
  "iconv -f CP932 -t UTF-8 '$log' | head -2 | tr '\t' ' ' | grep -q '^2.* Kestrelon実行開始 .*SUCCESS'"
check "  directly after the separator" sh -c "head -1 '$log' | grep -q '^-------------------'"

ctl notify 512
check "moving the mouse over the icon opens nothing" test "$(ctl menu 1000)" = none
ctl notify 514
check "left button release opens the popup" test "$(ctl menu)" != none
ctl notify 517
[ -n "$shots" ] && { sleep 0.5; import -window root "$shots/tray-menu.png"; }
check "right button release opens the popup" test "$(ctl menu)" != none

threads_before=$(ls "/proc/$first/task" | wc -l)
ctl command 40006
check "停止 writes the stop line" wait_for 5 sh -c "[ \$(iconv -f CP932 -t UTF-8 '$log' | grep -c 'Kestrelon停止') -eq 1 ]"
ctl command 40005
check "開始 writes a separator and a new start line" wait_for 5 sh -c \
  "[ \$(iconv -f CP932 -t UTF-8 '$log' | grep -c 'Kestrelon実行開始') -eq 2 ]"
sleep 1.5
check "  and afterwards one monitor thread runs, as before" \
  test "$(ls "/proc/$first/task" | wc -l)" -eq "$threads_before"

# A second start: refused, the first program's window is shown.
wine "$exe" &
second=$!
boxtext=$(wine "$HELPERS/box_watch.exe" Kestrelon9x 0 15000 | iconv -f CP932 -t UTF-8)
check "a second start says it runs already" test "$boxtext" = "既に起動しています"
check "  and shows the first program's window" test "$(ctl visible)" = 1
[ -n "$shots" ] && import -window root "$shots/tray-second-start.png"
wine "$HELPERS/box_watch.exe" Kestrelon9x 1 5000 >/dev/null
wait "$second"; rc=$?
check "  then ends with exit code 0" test $rc -eq 0
check "  without touching the monitor" test "$(count 'Kestrelon実行開始')" -eq 2

ctl command 40006
wait_for 5 sh -c "[ \$(iconv -f CP932 -t UTF-8 '$log' | grep -c 'Kestrelon停止') -eq 2 ]"
ctl command 40001
wait "$first"; rc=$?
check "終了 ends the program with exit code 0" test $rc -eq 0
check "  writing one more stop line after 停止" test "$(count 'Kestrelon停止')" -eq 3

rm -f "$WINDIR/Kestrelon.ini"
finish
