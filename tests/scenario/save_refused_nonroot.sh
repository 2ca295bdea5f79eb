#!/usr/bin/env bash
# A save that the user may not make, as on Windows 10 and 11 where a
# standard user may not write C:\Windows: the settings dialogs driven for
# real by a Linux user that is not root (root ignores file permissions),
# with Kestrelon.ini owned by root, or with the Windows directory itself
# closed to the user.
#   the service's "Kestrelon.exe -c" (the service installed and stopped, so
#     that a save would offer to start it): the box names the file and the
#     system's reason and says nothing was saved, the dialog stays open, the
#     file is byte for byte as it was, no staged file is left behind, and no
#     start question comes; once the file may be written, the same save
#     goes through and the question comes (so the checks above would see it);
#   the running tray edition: the same box, its monitor not restarted; once
#     the file may be written, the saved host is monitored at once, by the
#     same program.
# Wine gives the tray an elevated token even so, so it shows the refusal
# where Windows would first offer to save with administrator rights (that
# offer is played through the elevation seam in tray_save_rights_test).
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
. "$KESTRELON_SOURCE/tests/support/netns.sh"
. "$KESTRELON_SOURCE/tests/support/nonroot.sh"
settings=
tray=
cleanup() {
  [ -n "$settings" ] && kill "$settings" 2>/dev/null
  [ -n "$tray" ] && knr_wine 'C:\kestrelon\tray_ctl.exe' close >/dev/null 2>&1
  [ -n "${KNR_DRIVE:-}" ] && chown "$KNR_USER:" "$KNR_DRIVE/windows"
  knr_down
  kmon_net_down
}
trap cleanup EXIT

kmon_net_up 9
net=$KMON_NET
knr_user_up || { echo "could not create the user" >&2; exit 1; }
knr_prefix_up
knr_install "$KESTRELON_BUILD/Kestrelon.exe" "$KESTRELON_BUILD/Kestrelon9x.exe" \
  "$KESTRELON_BUILD/helpers/dialog_press.exe" "$KESTRELON_BUILD/helpers/box_watch.exe" \
  "$KESTRELON_BUILD/helpers/tray_ctl.exe"
knr_display_up || exit 1
export KNR_NETNS=$KMON_P
# The tray's host answers: its log holds only what the saves do.
ip netns exec "$KMON_P" sysctl -qw net.ipv4.ping_group_range="$KNR_GID $KNR_GID"
knr_session_up

windir=$KNR_DRIVE/windows
ini=$windir/Kestrelon.ini
caption="Kestrelon の設定"
write_ini() {  # write_ini LOG KEY=VALUE...: Kestrelon.ini in code page 932, owned by the user
  local log=$1; shift
  printf '%s\r\n' '[Kestrelon]' "HostName=$net.2" CheckCount=1 TimeOut=300 Retry=1 MsgBox=0 \
    Log=1 "LogFileName=C:\\kestrelon\\$log" "$@" | iconv -f UTF-8 -t CP932 > "$ini"
  chown "$KNR_USER:" "$ini"
  chmod 644 "$ini"
}
hosts() { tr -d '\r' < "$ini" | grep '^HostName='; }
wine_bg() {  # a program of the user's, in the background; sets last_pid
  knr_wine "$@" </dev/null >/dev/null 2>&1 &
  last_pid=$!
}
# The text of the next box with the settings caption, answered with OK.
refusal_box() {
  knr_wine 'C:\kestrelon\box_watch.exe' "$caption" 1 15000 2>/dev/null | iconv -f CP932 -t UTF-8
}
# Checks a refusal box's text ($1) for the file and the reason.
check_refusal() {
  local text=$1
  check "  the box says nothing was saved" grep -qF '設定を保存できませんでした。何も保存されていません。' <<< "$text"
  check "  names the file" grep -qiF 'ファイル : C:\windows\Kestrelon.ini' <<< "$text"
  check "  and the system's reason with its code" grep -qE '^理由 : .+ \(エラー 5\)$' <<< "$text"
}
no_staged_file() { ! ls "$windir" | grep -q '^~Kestrelon\.ini\..*\.tmp$'; }
# No box captioned Kestrelon (the start or restart question) within 3 s;
# one that comes anyway is answered No.
no_question() {
  knr_wine 'C:\kestrelon\box_watch.exe' Kestrelon 7 3000 >/dev/null 2>&1
  [ $? -eq 1 ]
}
# Runs "Kestrelon.exe -c", types the host into the main dialog and saves.
settings_save() {
  wine_bg 'C:\kestrelon\Kestrelon.exe' -c
  settings=$last_pid
  knr_wine 'C:\kestrelon\dialog_press.exe' "$caption" 20000 "1002=$1" 1 >/dev/null 2>&1
}
# The dialog is still open and takes input: Cancel ends it.
dialog_cancelled() {
  knr_wine 'C:\kestrelon\dialog_press.exe' "$caption" 5000 2 >/dev/null 2>&1
}
settings_ended() {
  kmon_wait_for 20 sh -c "! kill -0 $settings 2>/dev/null" && { wait "$settings"; settings=; }
}
service() {  # Kestrelon.exe SWITCH as the user; true when it reports success (exit code 1)
  knr_wine 'C:\kestrelon\Kestrelon.exe' "$@" </dev/null >/dev/null 2>&1
  [ $? -eq 1 ]
}

echo "== Kestrelon.exe -c, Kestrelon.ini owned by root (mode 0644)"
write_ini service.log
check "the service is registered by the user, and stays stopped" service -a
chown root:root "$ini"
before=$(sha256sum < "$ini")
check "the dialog opens and 設定 is pressed" settings_save "$net.3"
box=$(refusal_box)
printf '%s\n' "$box" | sed 's/^/     /'
check_refusal "$box"
check "  the dialog stays open" dialog_cancelled
check "  no start question" no_question
check "  -c ends" settings_ended
check "  Kestrelon.ini is byte for byte as it was" test "$(sha256sum < "$ini")" = "$before"
check "  no staged file left in the Windows directory" no_staged_file

echo "== Kestrelon.exe -c, the Windows directory closed to the user (as C:\\Windows is)"
chown "$KNR_USER:" "$ini"
chown root:root "$windir"
chmod 755 "$windir"
check "the dialog opens and 設定 is pressed" settings_save "$net.3"
box=$(refusal_box)
printf '%s\n' "$box" | sed 's/^/     /'
check_refusal "$box"
check "  the dialog stays open" dialog_cancelled
check "  no start question" no_question
check "  -c ends" settings_ended
check "  Kestrelon.ini is byte for byte as it was" test "$(sha256sum < "$ini")" = "$before"
chown "$KNR_USER:" "$windir"

echo "== Kestrelon.exe -c, the file and its directory the user's"
check "the dialog opens and 設定 is pressed" settings_save "$net.3"
question=$(knr_wine 'C:\kestrelon\box_watch.exe' Kestrelon 7 15000 2>/dev/null | iconv -f CP932 -t UTF-8)
check "  the start question comes (answered No)" grep -qF '今すぐサービスを開始しますか' <<< "$question"
check "  -c ends" settings_ended
check "  the host is saved" test "$(hosts)" = "HostName=$net.3"
service -d

echo "== the running tray edition, Kestrelon.ini owned by root"
log=$KNR_DRIVE/kestrelon/tray.log
text() { iconv -f CP932 -t UTF-8 "$log" 2>/dev/null; }
count() { text | grep -c -- "$1"; }
write_ini tray.log
chown root:root "$ini"
before=$(sha256sum < "$ini")
wine_bg 'C:\kestrelon\Kestrelon9x.exe'
tray=$last_pid
check "the tray edition runs and monitors the host" kmon_wait_for 20 sh -c \
  "iconv -f CP932 -t UTF-8 '$log' 2>/dev/null | grep -q '監視ホスト 1.*$net.2'"
tray_settings() {  # the menu's 設定, the host typed, 設定 pressed
  knr_wine 'C:\kestrelon\tray_ctl.exe' command 40002 >/dev/null 2>&1 &&
    knr_wine 'C:\kestrelon\dialog_press.exe' "$caption" 20000 "1002=$1" 1 >/dev/null 2>&1
}
check "its settings dialog opens and 設定 is pressed" tray_settings "$net.3"
box=$(refusal_box)
printf '%s\n' "$box" | sed 's/^/     /'
check_refusal "$box"
check "  the dialog stays open" dialog_cancelled
sleep 1
check "  the monitor is not restarted" test "$(count 'Kestrelon停止')$(count 'Kestrelon実行開始')" = 01
check "  Kestrelon.ini is byte for byte as it was" test "$(sha256sum < "$ini")" = "$before"
check "  no staged file left in the Windows directory" no_staged_file

echo "== the running tray edition, the file the user's"
chown "$KNR_USER:" "$ini"
check "its settings dialog opens and 設定 is pressed" tray_settings "$net.3"
check "  the monitor is stopped and started again" kmon_wait_for 10 sh -c \
  "[ \$(iconv -f CP932 -t UTF-8 '$log' | grep -c 'Kestrelon実行開始') -eq 2 ]"
check "  on the saved host" kmon_wait_for 5 sh -c \
  "iconv -f CP932 -t UTF-8 '$log' | sed -n '/Kestrelon停止/,\$p' | grep -q '監視ホスト 1.*$net.3'"
check "  by the same program" kill -0 "$tray"
check "  which answers (no host-silent line, no local fault)" sh -c \
  "sleep 3; ! iconv -f CP932 -t UTF-8 '$log' | grep -qE 'ホスト無応答|ICMP エコー要求を送れません'"
check "the saved host is in Kestrelon.ini" test "$(hosts)" = "HostName=$net.3"
knr_wine 'C:\kestrelon\tray_ctl.exe' close >/dev/null 2>&1
kmon_wait_for 10 sh -c "! kill -0 $tray 2>/dev/null"
tray=
text | sed 's/^/     /'

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "all checks passed"
