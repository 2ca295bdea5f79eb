# Shared by the project's scripts: the Wine environment a user of Kestrelon
# would have (Japanese locale, quiet Wine, no Mono/Gecko prompts).
# shellcheck shell=bash

KESTRELON_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
: "${KESTRELON_PREFIX:=${WINEPREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/kestrelon/wine}}"
export WINEPREFIX="$KESTRELON_PREFIX"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
export TZ="${TZ:-Asia/Tokyo}"

# Whether this machine runs 32-bit programs, found out by running one: Wine's
# 32-bit loader. Some kernels of our kind cannot execute 32-bit code at all
# ("Exec format error"). KESTRELON_NO_32BIT=1 takes the no-32-bit path on a
# machine that could. Sets KESTRELON_32BIT (1 or 0) and, when 0,
# KESTRELON_32BIT_WHY; both are exported, so a child need not ask again.
kestrelon_check_32bit() {
  [ -n "${KESTRELON_32BIT:-}" ] && return 0
  local out
  KESTRELON_32BIT=0
  if [ -n "${KESTRELON_NO_32BIT:-}" ] && [ "$KESTRELON_NO_32BIT" != 0 ]; then
    KESTRELON_32BIT_WHY="KESTRELON_NO_32BIT=$KESTRELON_NO_32BIT asks for the 64-bit side only"
  elif [ ! -e /usr/lib/wine/wine ]; then
    KESTRELON_32BIT_WHY="Wine's 32-bit side (wine32:i386) is not installed"
  elif out=$(LC_ALL=C; exec /usr/lib/wine/wine --version 2>&1 </dev/null); then
    KESTRELON_32BIT=1 KESTRELON_32BIT_WHY=
  else
    KESTRELON_32BIT_WHY="this machine cannot run 32-bit programs: /usr/lib/wine/wine --version says \"$(printf '%s\n' "$out" | head -n 1 | sed 's/^.*line [0-9]*: //')\""
  fi
  export KESTRELON_32BIT KESTRELON_32BIT_WHY
}

# Without 32-bit programs every Wine command must start Wine's 64-bit loader.
# Debian's wine, wineboot, winepath, msiexec, ... start the 32-bit one as soon
# as wine32 is installed, so commands of the same names that go to the 64-bit
# loader are put first on PATH.
kestrelon_wine64_commands() {
  local bin=$KESTRELON_ROOT/build/wine64-bin name body
  mkdir -p "$bin" || return 1
  for name in wine wineboot winecfg wineconsole winedbg winefile winepath msiexec regedit regsvr32; do
    if [ "$name" = wine ]; then
      body='exec /usr/lib/wine/wine64 "$@"'
    else
      body="exec /usr/lib/wine/wine64 $name.exe \"\$@\""
    fi
    if [ "$(cat "$bin/$name" 2>/dev/null)" != "$(printf '#!/bin/sh\n%s' "$body")" ]; then
      printf '#!/bin/sh\n%s\n' "$body" > "$bin/$name.new" && chmod 755 "$bin/$name.new" &&
        mv "$bin/$name.new" "$bin/$name" || return 1
    fi
  done
  case ":$PATH:" in *":$bin:"*) ;; *) export PATH="$bin:$PATH" ;; esac
  export WINELOADER=/usr/lib/wine/wine64
}

kestrelon_check_32bit
if [ "$KESTRELON_32BIT" = 0 ] && [ -x /usr/lib/wine/wine64 ]; then
  kestrelon_wine64_commands || echo "kestrelon: could not make the 64-bit Wine commands in $KESTRELON_ROOT/build/wine64-bin" >&2
fi

# The loader for a program image. Wine's usual command is its 32-bit loader
# once the 32-bit side is installed, and that loader starts a 64-bit program
# through a 32-bit start.exe: a hop that now and then fails with
# "ShellExecuteEx failed". A 64-bit image goes straight to the 64-bit loader.
kestrelon_wine_loader() {
  local image=$1 at machine
  if [ -x /usr/lib/wine/wine64 ] && [ -f "$image" ]; then
    at=$(od -An -tu4 -j60 -N4 "$image" 2>/dev/null | tr -d ' ')
    machine=$(od -An -tx2 -j$((${at:-0} + 4)) -N2 "$image" 2>/dev/null | tr -d ' ')
    if [ "$machine" = 8664 ]; then echo /usr/lib/wine/wine64; return; fi
  fi
  echo wine
}

# Gives Wine a display when DISPLAY is unset: a virtual X server kept per
# prefix, so that a service started from one run can still show its boxes
# after that run has ended.
kestrelon_ensure_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  local rec="$WINEPREFIX/.kestrelon-display" n pid
  if [ -f "$rec" ]; then
    read -r n pid < "$rec" || true
    if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=":$n"
      return 0
    fi
  fi
  for n in $(seq 90 140); do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    pid=$!
    local i
    for i in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -e "/tmp/.X11-unix/X$n" ]; then
      mkdir -p "$WINEPREFIX"
      echo "$n $pid" > "$rec"
      export DISPLAY=":$n"
      return 0
    fi
  done
  echo "kestrelon: could not start Xvfb" >&2
  return 1
}

# Creates the Wine prefix once (wineboot takes a while on first start). A
# failure says what Wine said and leaves no half-made prefix behind.
kestrelon_prepare_prefix() {
  local prefix=$1 out status=0
  [ -f "$prefix/.kestrelon-ready" ] && return 0
  if ! command -v wine >/dev/null 2>&1 || ! command -v wineboot >/dev/null 2>&1; then
    echo "kestrelon: Wine is not installed (run scripts/setup)" >&2
    return 1
  fi
  mkdir -p "$prefix" || return 1
  out=$(WINEPREFIX="$prefix" wineboot --init 2>&1 </dev/null) || status=$?
  WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
  if [ "$status" -eq 0 ] && [ -d "$prefix/drive_c/windows/system32" ]; then
    touch "$prefix/.kestrelon-ready"
    return 0
  fi
  echo "kestrelon: could not create the Wine prefix $prefix: wineboot --init exited with $status" >&2
  [ -n "$out" ] && printf '%s\n' "$out" | tail -n 20 | sed 's/^/  wineboot: /' >&2
  [ "${KESTRELON_32BIT:-1}" = 0 ] && echo "  (32-bit programs: ${KESTRELON_32BIT_WHY:-no})" >&2
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
  return 1
}

# Starts a Wine session that outlives its programs: a persistent server and
# Wine's own background processes (services.exe and friends). These are
# started here, with their output going nowhere, because whichever program
# starts them first hands them its standard output and error, and a test
# runner would then wait for those pipes to close until its time-out.
kestrelon_start_session() {
  wineserver -p >/dev/null 2>&1 </dev/null || true  # 2: one is already running
  wine cmd.exe /c exit 0 >/dev/null 2>&1 </dev/null || true
}

# A run's own virtual display and Wine session, both ended when the calling
# script exits: the first free display of the numbers given (a script's
# default; KESTRELON_DISPLAYS overrides it), then the session, and windows
# that need no window manager. NAME prefixes the error message.
kestrelon_run_session() {
  local name=$1 n
  shift
  unset DISPLAY
  xvfb_pid=
  for n in ${KESTRELON_DISPLAYS:-$*}; do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if [ -e "/tmp/.X11-unix/X$n" ]; then export DISPLAY=":$n"; break; fi
    kill "$xvfb_pid" 2>/dev/null; xvfb_pid=
  done
  [ -n "${DISPLAY:-}" ] || { echo "$name: no virtual display" >&2; return 1; }
  trap kestrelon_end_session EXIT
  kestrelon_start_session
  # There is no window manager on the virtual display: Wine would wait two
  # seconds for one each time a window is hidden.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1 || true
}

kestrelon_end_session() {
  wineserver -k 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
