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

# Creates the Wine prefix once (wineboot takes a while on first start).
kestrelon_prepare_prefix() {
  local prefix=$1
  [ -f "$prefix/.kestrelon-ready" ] && return 0
  mkdir -p "$prefix"
  WINEPREFIX="$prefix" wineboot --init >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
  if [ -d "$prefix/drive_c/windows" ]; then
    touch "$prefix/.kestrelon-ready"
  else
    echo "kestrelon: could not create the Wine prefix $prefix" >&2
    return 1
  fi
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
