# Shared by the scenario tests (sourced, not run). Expects KESTRELON_BUILD
# and KESTRELON_SOURCE from CTest and the Wine session of scripts/test.
# shellcheck shell=bash
set -uo pipefail
. "$KESTRELON_SOURCE/scripts/common.sh"

WINDIR="$WINEPREFIX/drive_c/windows"
HELPERS="$KESTRELON_BUILD/helpers"
failures=0

check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

# wait_for SECONDS COMMAND...: retries COMMAND until it succeeds.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}

# Writes Kestrelon.ini from "key=value" arguments (code page 932).
write_ini() {
  { printf '[Kestrelon]\r\n'; for kv in "$@"; do printf '%s\r\n' "$kv"; done; } |
    iconv -f UTF-8 -t CP932 > "$WINDIR/Kestrelon.ini"
}

# Text of a code page 932 file as UTF-8.
utf8_of() { iconv -f CP932 -t UTF-8 "$1" 2>/dev/null; }

# Answers the next box with CAPTION by pressing BUTTON, in the background;
# its text (code page 932) lands in the file named by the third argument.
answer_box() {
  wine "$HELPERS/box_watch.exe" "$1" "$2" 20000 > "$3" 2>/dev/null &
}

finish() {
  if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
  echo "$failures check(s) failed"; exit 1
}
