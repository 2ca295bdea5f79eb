#!/usr/bin/env bash
# The installer package as an administrator uses it, on a machine that
# never had Kestrelon (a Wine prefix of its own): a quiet install, an
# upgrade to a newer version, and the uninstall, each seen through the
# files, the Start menu, the service manager, the registry and the log.
# The package is the one of the tree in KESTRELON_BUILD (x64 or x86).
. "$(dirname "$0")/lib.bash"

msi=$(ls "$KESTRELON_BUILD"/Kestrelon-*-x*.msi 2>/dev/null | head -1)
[ -n "$msi" ] || { echo "FAIL - no installer package in $KESTRELON_BUILD"; exit 1; }
name=$(basename "$msi" .msi)
arch=${name##*-}
version=${name#Kestrelon-}; version=${version%-*}

# The fresh prefix gets its own persistent server, so that the service
# outlives the short programs below; it and the prefix go at the end. The
# 32-bit package goes onto a 32-bit Windows, the machines it is for (the
# 32-bit programs under WoW64 are the service and tray scenarios' part).
export WINEPREFIX="$KESTRELON_BUILD/wine-msi"
[ "$arch" = x86 ] && export WINEARCH=win32
WINDIR="$WINEPREFIX/drive_c/windows"
work=$(mktemp -d)
end_fresh() {
  WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX" "$work"
}
rm -rf "$WINEPREFIX"
trap end_fresh EXIT
wineboot --init >/dev/null 2>&1 </dev/null
wineserver -w 2>/dev/null
kestrelon_start_session

svc() { wine "$HELPERS/svc_ctl.exe" Kestrelon "$@"; }
msiexec() { wine msiexec "$@" >/dev/null 2>&1 </dev/null; }
reg_value() {  # reg_value KEY NAME: the value's data as reg.exe shows it, in UTF-8
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | iconv -f CP932 -t UTF-8 |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
files='C:\Program Files\Kestrelon'
dir=$(winepath -u "$files" 2>/dev/null)
# The package is per-machine, so Windows puts the shortcuts into the Start
# menu of all users; Wine's installer (8.0) puts them into the installing
# user's.
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrelon"
user_menu="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kestrelon"
service_key='HKLM\SYSTEM\CurrentControlSet\Services\Kestrelon'
source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Kestrelon'
log="$WINEPREFIX/drive_c/kestrelon-msi/service.log"
mkdir -p "$(dirname "$log")"
lines() { utf8_of "$log" | grep -c -- "$1"; }

# A first install, before any settings exist: the service is installed
# but not started (it would only say 「設定が行われていません」 and stop);
# the first save of the settings offers the start (service_restart_test).
echo "# install $name without settings"
msiexec /i "$(winepath -w "$msi")" /qn
check "msiexec /i /qn without settings succeeds" test $? -eq 0
left_stopped() { svc query | grep -q '^state=1 '; }
check "  the service is installed and left stopped" left_stopped
check "  no settings file was made" test ! -e "$WINDIR/Kestrelon.ini"
msiexec /x "$(winepath -w "$msi")" /qn
check "  and uninstalls again" test $? -eq 0

# The settings an administrator saves once: one host, the log on, the
# rest as the dialog's defaults; and the two body files.
write_ini HostName=127.0.0.1 CheckCount=60 TimeOut=1000 Retry=4 Log=1 \
  'LogFileName=C:\kestrelon-msi\service.log'
printf 'message body\r\n' > "$WINDIR/OxbellMsg.dat"
printf 'mail body\r\n' > "$WINDIR/OxbellMail.dat"
settings() { (cd "$WINDIR" && md5sum Kestrelon.ini OxbellMsg.dat OxbellMail.dat 2>/dev/null); }
kept=$(settings)

# Recovery after a crash is in the package as Windows Installer 5.0 has it;
# Wine's installer (8.0) runs MsiConfigureServices without applying it, so
# here only the table is checked: restart after a minute, twice, reset
# after a day, as -a sets them.
check "the package carries the recovery actions -a sets" sh -c \
  "msiinfo export '$msi' MsiServiceConfigFailureActions | tr -d '\r' | grep -qx \
   'KestrelonRecovery.Kestrelon.1.86400...1\[~\]1\[~\]0.60000\[~\]60000\[~\]0.ServiceProgram'"

echo "# install $name"
msiexec /i "$(winepath -w "$msi")" /qn
check "msiexec /i /qn succeeds" test $? -eq 0
check "  both programs in $files" test -f "$dir/Kestrelon.exe" -a -f "$dir/Kestrelon9x.exe"
check "  the installed programs are the built ones" \
  cmp -s "$dir/Kestrelon.exe" "$KESTRELON_BUILD/Kestrelon.exe"
[ -d "$menu" ] || menu=$user_menu
check "  a Start menu shortcut to the settings" test -f "$menu/Kestrelon の設定.lnk"
check "    which opens Kestrelon.exe -c" sh -c \
  "grep -qa 'Kestrelon.exe' \"\$1\" && iconv -f UTF-16LE -t UTF-8 -c \"\$1\" | grep -qa -- '-c'" - \
  "$menu/Kestrelon の設定.lnk"
check "  a Start menu shortcut to the tray edition" test -f "$menu/Kestrelon9x (タスクトレイ版).lnk"
check "  with settings there, the service is started" svc wait 4 15000
check "  and wrote its start line after a separator" wait_for 10 sh -c \
  "iconv -f CP932 -t UTF-8 '$log' | grep -B1 'Kestrelon実行開始' | head -1 | grep -q '^-------------------'"
check "  it starts automatically, own process, interactive" \
  test "$(reg_value "$service_key" Start)" = 0x2 -a "$(reg_value "$service_key" Type)" = 0x110
# Windows Installer encloses the path in quotes; Wine's (8.0) does not.
image=$(reg_value "$service_key" ImagePath | tr -d '"')
check "  its image is the installed program" test "$image" = "$files\\Kestrelon.exe"
# The description "Kestrelon.exe -a" gives the service (service/registration.h).
description=$(sed -n '/kServiceDescription\[\] =/,/;/p' "$KESTRELON_SOURCE/service/registration.h" |
  grep -o '"[^"]*"' | tr -d '"\n')
check "  its description is the one -a gives" test "$(reg_value "$service_key" Description)" = "$description"
check "  the Application event log source points at the program" \
  test "$(reg_value "$source_key" EventMessageFile)" = "$files\\Kestrelon.exe" -a \
  "$(reg_value "$source_key" TypesSupported)" = 0x7
# The installed products as Programs and Features lists them, from both
# views of the registry (a 32-bit product registers in the 32-bit one).
products() {
  for view in /reg:64 /reg:32; do
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s "$view" 2>/dev/null
  done | tr -d '\r' | iconv -f CP932 -t UTF-8 -c | sed -n 's/^ *DisplayName *REG_SZ *//p' | grep Kestrelon | sort -u
}
check "  Programs and Features lists it by its Japanese name" test "$(products)" = \
  "Kestrelon ホスト監視 ($([ "$arch" = x64 ] && echo 64 || echo 32) ビット版)"
check "  the settings are untouched" test "$(settings)" = "$kept"

echo "# upgrade to a newer version"
# The same programs, told apart by a few bytes after the image's end.
major=${version%%.*}; rest=${version#*.}; minor=${rest%%.*}; patch=${rest#*.}
newer="$major.$minor.$((patch + 1))"
mkdir -p "$work/bin"
for exe in Kestrelon Kestrelon9x; do
  cp "$KESTRELON_BUILD/$exe.exe" "$work/bin/"
  printf 'upgrade %s' "$newer" >> "$work/bin/$exe.exe"
done
(cd "$work" && "$KESTRELON_SOURCE/installer/build-msi.py" "$KESTRELON_SOURCE/installer/Kestrelon.wxs" \
  "Kestrelon-$newer-$arch.msi" "$arch" "$newer" bin)
check "the newer package builds" test -f "$work/Kestrelon-$newer-$arch.msi"
msiexec /i "$(winepath -w "$work/Kestrelon-$newer-$arch.msi")" /qn
check "msiexec /i of version $newer succeeds" test $? -eq 0
check "  replaced both programs" sh -c \
  "cmp -s '$dir/Kestrelon.exe' '$work/bin/Kestrelon.exe' && cmp -s '$dir/Kestrelon9x.exe' '$work/bin/Kestrelon9x.exe'"
check "  the service is running again" svc wait 4 15000
check "  restarted: the old one wrote its stop line, the new one its start line" \
  wait_for 10 sh -c "[ \$(iconv -f CP932 -t UTF-8 '$log' | grep -c 'Kestrelon停止') -eq 1 ] &&
                     [ \$(iconv -f CP932 -t UTF-8 '$log' | grep -c 'Kestrelon実行開始') -eq 2 ]"
check "  one shortcut of each kind" test "$(ls "$menu" | wc -l)" -eq 2
check "  and one product, the newer" test "$(products | wc -l)" -eq 1
msiexec /i "$(winepath -w "$msi")" /qn
check "the older package is refused" test $? -ne 0
check "  and leaves the newer programs in place" cmp -s "$dir/Kestrelon.exe" "$work/bin/Kestrelon.exe"
check "  the settings are untouched" test "$(settings)" = "$kept"

echo "# uninstall"
msiexec /x "$(winepath -w "$work/Kestrelon-$newer-$arch.msi")" /qn
check "msiexec /x succeeds" test $? -eq 0
check "  the service stopped with its stop line" test "$(lines 'Kestrelon停止')" -eq 2
svc query >/dev/null; check "  and is no longer installed" test $? -eq 4
check "  the programs are gone" test ! -e "$dir/Kestrelon.exe" -a ! -e "$dir/Kestrelon9x.exe"
check "  the Start menu folder is gone" test ! -e "$menu"
check "  the event log source is gone" sh -c "! wine reg query '$source_key' >/dev/null 2>&1"
check "  Kestrelon.ini and the body files are kept as they were" test "$(settings)" = "$kept"

finish
