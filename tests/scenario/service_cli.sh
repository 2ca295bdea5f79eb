#!/usr/bin/env bash
# The service program driven as an administrator would, against Wine's
# service control manager: install, start, pause, continue, stop, remove,
# the usage box, and the status sequence the manager is told.
. "$(dirname "$0")/lib.bash"

exe="$KESTRELON_BUILD/Kestrelon.exe"
run() { "$KESTRELON_SOURCE/scripts/winrun" "$exe" "$@"; }
svc() { wine "$HELPERS/svc_ctl.exe" Kestrelon "$@"; }
logdir="$WINEPREFIX/drive_c/kestrelon-scenario"
log="$logdir/service.log"
rm -rf "$logdir"; mkdir -p "$logdir"
lines() { utf8_of "$log" | grep -c -- "$1"; }
box="$logdir/box.txt"
boxsays() { LC_ALL=C grep -qF "$(printf '%s' "$1" | iconv -f UTF-8 -t CP932)" "$box"; }

# A clean manager: remove what an earlier run may have left.
if svc query >/dev/null; then svc stop; svc wait 1 10000; wine sc.exe delete Kestrelon >/dev/null 2>&1; fi
wine reg.exe delete 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Kestrelon' /f >/dev/null 2>&1

# What the manager and the registry hold for the service besides its state,
# read back through the Windows API.
config() { svc config | tr -d '\r' | iconv -f CP932 -t UTF-8; }
source_of() { svc source | tr -d '\r'; }
winexe=$(winepath -w "$exe" 2>/dev/null)
recovery="failure reset=86400 actions=1:60000,1:60000,0:0"

write_ini HostName=127.0.0.1 CheckCount=1 TimeOut=200 Retry=0 MsgBox=0 Log=1 \
  'LogFileName=C:\kestrelon-scenario\service.log'

run -a; check "-a installs (exit 1)" test $? -eq 1
cfg=$(config)
check "  the image path is the program's, quoted" grep -qxF "path=\"$winexe\"" <<< "$cfg"
check "  the description is set" grep -qxF "description=ネットワーク上のホストへ一定間隔で ICMP エコー要求を送り、応答しなくなったホストをメール、メッセージ、ボックス、ログで管理者に知らせます。" <<< "$cfg"
# Wine keeps no recovery actions (what -a asks is checked in
# service_install_test); Windows shows them here.
check "  a crash restarts it after 60 s twice, counted afresh after a day" \
  grep -qxE "$recovery|failure not kept" <<< "$cfg"
check "  the event source names the program, types 7" \
  test "$(source_of)" = "EventMessageFile=$winexe (REG_EXPAND_SZ) TypesSupported=7"
answer_box Kestrelon 1 "$box"; run -a; rc=$?; wait
check "-a again fails (exit 0)" test $rc -eq 0
check "  and its report names the failed step" boxsays 'サービスの登録に失敗'
cfg2=$(config)
check "  leaving the registered service's path, description and recovery" test "$cfg2" = "$cfg"
[ "$cfg2" = "$cfg" ] || diff <(echo "$cfg") <(echo "$cfg2") | sed 's/^/   /'
check "  and its event source" svc source

run -s; check "-s starts (exit 1)" test $? -eq 1
check "  and the service runs" svc wait 4 10000
check "  accepting stop, pause/continue and shutdown" sh -c "wine '$HELPERS/svc_ctl.exe' Kestrelon query | grep -q 'state=4 accepted=7 '"
run -s; check "-s on a running service (exit 0)" test $? -eq 0
check "  the start line follows a separator" sh -c "iconv -f CP932 -t UTF-8 '$log' | grep -B1 'Kestrelon実行開始' | head -1 | grep -q '^-------------------'"

svc pause; check "pause request taken" svc wait 7 5000
check "  pause line written" wait_for 5 sh -c "[ \$(iconv -f CP932 -t UTF-8 '$log' | grep -c 'Kestrelon一時停止') -eq 1 ]"
svc pause; sleep 0.5
check "  a second pause changes nothing" test "$(lines 'Kestrelon一時停止')" -eq 1
svc continue; check "continue request taken" svc wait 4 5000
check "  continue line written" test "$(lines 'Kestrelon再開')" -eq 1
svc continue; sleep 0.5
check "  a second continue changes nothing" test "$(lines 'Kestrelon再開')" -eq 1

run -e; check "-e stops (exit 1)" test $? -eq 1
check "  the service is stopped" sh -c "wine '$HELPERS/svc_ctl.exe' Kestrelon query | grep -q 'state=1 .* exit=0'"
check "  one stop line" test "$(lines 'Kestrelon停止')" -eq 1
run -e; check "-e on a stopped service (exit 1)" test $? -eq 1
check "  sends no request (no second stop line)" test "$(lines 'Kestrelon停止')" -eq 1

run -s; svc wait 4 10000
svc pause; svc wait 7 5000
run -d; check "-d on a paused service (exit 1)" test $? -eq 1
check "  stopped it with its stop line" test "$(lines 'Kestrelon停止')" -eq 2
svc query >/dev/null; check "  and deleted it" test $? -eq 4
svc source >/dev/null; check "  with its event source" test $? -eq 4
answer_box Kestrelon 1 "$box"; run -d; rc=$?; wait
check "-d when not installed (exit 0)" test $rc -eq 0
check "  reports the failed open" boxsays 'サービスのオープンに失敗'

run; check "no argument from a user: the dispatcher fails (exit 0)" test $? -eq 0

for arg in -x "-a -d" --a "-a " a -install; do
  answer_box Kestrelon 1 "$box"
  # "-a -d" is two arguments on the command line.
  if [ "$arg" = "-a -d" ]; then run -a -d; else run "$arg"; fi
  rc=$?; wait
  check "'$arg' shows the usage box (exit 0)" test $rc -eq 0
  check "  with the usage text" boxsays 'このプログラムはサービスプログラムです'
done

# "-c" saving while the service runs: asked whether to restart it, Yes
# restarts it on the new settings.
relog="$logdir/restart.log"
restart_lines() { utf8_of "$relog" | grep -c -- "$1"; }
write_ini HostName=127.0.0.1 CheckCount=1 TimeOut=200 Retry=0 MsgBox=0 Log=1 \
  'LogFileName=C:\kestrelon-scenario\restart.log'
run -a; run -s; svc wait 4 10000
wait_for 10 sh -c "[ -s '$relog' ]"
answer_box Kestrelon 6 "$box"
run -c & settings=$!
# 1002 is the host field; 1 saves.
wine "$HELPERS/dialog_press.exe" "Kestrelon の設定" 20000 \
  1002=127.0.0.2 1
check "-c: the settings dialog takes the new host and saves" test $? -eq 0
wait $settings; rc=$?; wait
check "  the restart question came" boxsays '今すぐサービスを再起動しますか'
check "  -c ends after Yes (exit 0)" test $rc -eq 0
check "  the service runs again" svc wait 4 10000
check "  stopped once and started twice" \
  wait_for 10 sh -c "[ \$(iconv -f CP932 -t UTF-8 '$relog' | grep -c 'Kestrelon実行開始') -eq 2 ]"
check "  with one stop line between" test "$(restart_lines 'Kestrelon停止')" -eq 1
check "  and the new start watches the new host" \
  sh -c "iconv -f CP932 -t UTF-8 '$relog' | sed -n '/Kestrelon停止/,\$p' | grep '監視ホスト 1' | grep -q '127.0.0.2'"
answer_box Kestrelon 7 "$box"
run -c & settings=$!
wine "$HELPERS/dialog_press.exe" "Kestrelon の設定" 20000 1
wait $settings; wait
check "-c saved again, No: asked" boxsays '今すぐサービスを再起動しますか'
check "  and the service goes on without a restart" test "$(restart_lines 'Kestrelon実行開始')" -eq 2
run -d >/dev/null

# A program under a path with blanks (as under Program Files) is registered
# so that the manager starts that program and no other.
spaced="$WINEPREFIX/drive_c/Program Files/Kestrelon Test"
mkdir -p "$spaced"; cp "$exe" "$spaced/Kestrelon.exe"
"$KESTRELON_SOURCE/scripts/winrun" "$spaced/Kestrelon.exe" -a
check "-a from a path with blanks (exit 1)" test $? -eq 1
check "  registers the quoted path" grep -qxF 'path="C:\Program Files\Kestrelon Test\Kestrelon.exe"' <<< "$(config)"
check "  and the event source its unquoted path" \
  test "$(source_of)" = 'EventMessageFile=C:\Program Files\Kestrelon Test\Kestrelon.exe (REG_EXPAND_SZ) TypesSupported=7'
run -s; check "  it starts" svc wait 4 10000
"$KESTRELON_SOURCE/scripts/winrun" "$spaced/Kestrelon.exe" -d
check "  -d removes it (exit 1)" test $? -eq 1
svc query >/dev/null; check "  nothing of the service is left" test $? -eq 4
svc source >/dev/null; check "  nor of its event source" test $? -eq 4
rm -rf "$spaced"

# The status sequence the manager is told, from a build of the service that
# records every report.
rm -f "$WINEPREFIX/drive_c/kestrelon-status.txt" "$WINEPREFIX/drive_c/kestrelon-events.txt"
wine sc.exe create Kestrelon binPath= "\"$(winepath -w "$HELPERS/service_recorder.exe")\"" >/dev/null 2>&1
wine sc.exe start Kestrelon >/dev/null 2>&1
svc wait 4 10000
svc pause; svc wait 7 5000
svc continue; svc wait 4 5000
svc stop; svc wait 1 10000
wine sc.exe delete Kestrelon >/dev/null 2>&1
expected="2 1 0 0
2 2 0 0
2 3 0 0
4 0 7 0
6 1 7 0
7 0 7 0
5 1 7 0
4 0 7 0
3 1 7 0
1 0 7 0"
check "status sequence: start pending 1-3 without controls, running, pause, continue, stop" \
  test "$(tr -d '\r' < "$WINEPREFIX/drive_c/kestrelon-status.txt")" = "$expected"
check "Application event log: started, paused, continued, stopped (information)" \
  test "$(tr -d '\r' < "$WINEPREFIX/drive_c/kestrelon-events.txt" 2>/dev/null)" = "$(printf '4 1\n4 3\n4 4\n4 2')"

# Log on but no LogFileName: the host's own lines are not written (the
# monitor's later lines may go to Kestrelon.log in its current directory).
find "$WINEPREFIX/drive_c" -name Kestrelon.log -delete 2>/dev/null
write_ini HostName=127.0.0.1 CheckCount=1 TimeOut=200 Retry=0 MsgBox=0 Log=1
run -a >/dev/null; run -s; svc wait 4 10000
svc pause; svc wait 7 5000; svc continue; svc wait 4 5000
run -d
host_lines=0
while IFS= read -r -d '' f; do
  n=$(iconv -f CP932 -t UTF-8 "$f" | grep -cE 'Kestrelon(実行開始|停止|一時停止|再開)')
  host_lines=$((host_lines + n))
done < <(find "$WINEPREFIX/drive_c" -name Kestrelon.log -print0 2>/dev/null)
check "no LogFileName: no start, stop, pause or continue line anywhere" test "$host_lines" -eq 0

rm -f "$WINDIR/Kestrelon.ini"
finish
