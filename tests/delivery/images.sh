#!/usr/bin/env bash
# images.sh BUILD [X86_BUILD]: the delivered programs of each tree are
# images of the tree's machine type that import system DLLs only (the
# build links MinGW's runtime statically), so they run on a bare Windows,
# and carry the application manifest (tests/delivery/manifest.py).
set -uo pipefail
failures=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}
# The DLLs every Windows 7 has (winhttp.dll since Windows XP SP1, for the
# webhook notice); nothing else may be imported.
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|comctl32|comdlg32|ole32|ws2_32|crypt32|secur32|wtsapi32|msvcrt|iphlpapi|version|shlwapi|winhttp)\.dll$'

look() {  # look DIR FORMAT OBJDUMP
  local dir=$1 format=$2 objdump=$3 exe dump
  for exe in Kestrelon Kestrelon9x; do
    dump=$(LC_ALL=C "$objdump" -p "$dir/$exe.exe" 2>/dev/null)
    check "$exe.exe in $dir is $format" grep -q "file format $format" <<< "$dump"
    local foreign
    foreign=$(sed -n 's/^\tDLL Name: //p' <<< "$dump" | tr 'A-Z' 'a-z' | grep -Ev "$system_dlls")
    check "  and imports system DLLs only${foreign:+ (not: $(echo $foreign))}" test -z "$foreign"
    # The manifest read back from the image: invoker, Windows 7 to 11, DPI
    # aware (Wine does not enforce it, so the image is where it is seen).
    check "  and carries its manifest" python3 "$(dirname "$0")/manifest.py" "$dir/$exe.exe"
  done
}

look "$1" pei-x86-64 x86_64-w64-mingw32-objdump
[ -n "${2:-}" ] && look "$2" pei-i386 i686-w64-mingw32-objdump
[ "$failures" -eq 0 ] && { echo "all checks passed"; exit 0; }
echo "$failures check(s) failed"; exit 1
