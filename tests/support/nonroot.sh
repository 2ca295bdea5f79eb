# Shared by the scenario tests that must run a Windows program as a Linux
# user that is not root: root ignores file permissions and may open any
# socket, so a refused write or a refused ICMP echo can only be shown this
# way. The user has a Wine prefix and a virtual display of its own.
# shellcheck shell=bash
#
#   knr_user_up [USER]      the user (created as a system user when missing;
#                           default kestrelon-user). Sets KNR_USER, KNR_UID,
#                           KNR_GID, KNR_HOME.
#   knr_prefix_up           a copy of the test prefix (KESTRELON_BUILD/
#                           wine-test) owned by the user, without settings,
#                           and a folder C:\kestrelon in it for the programs.
#                           Sets KNR_PREFIX and KNR_DRIVE (its drive_c).
#   knr_install FILE...     copies programs into C:\kestrelon, owned by the user
#   knr_display_up          a virtual display any user may use (Xvfb -ac).
#                           Sets KNR_DISPLAY.
#   knr_run COMMAND...      runs COMMAND as the user with the prefix, the
#                           display and the Wine environment of the project;
#                           inside the network namespace KNR_NETNS when set
#   knr_wine PROGRAM ARG... runs a Windows program as the user (the program
#                           as a path inside the prefix or a Windows path)
#   knr_session_up [TRACE]  starts the user's Wine session (a persistent
#                           server and Wine's own processes, the service
#                           manager among them) where knr_run runs, so that
#                           programs started later share it; with TRACE, the
#                           session's processes (services too) write Wine's
#                           messages there, as KNR_WINEDEBUG selects
#
# KNR_WINEDEBUG: Wine's messages for what knr_run starts (default -all).
#   knr_down                ends the user's Wine session and display and
#                           removes the prefix (the user stays for the next run)

knr_user_up() {
  KNR_USER=${1:-kestrelon-user}
  if ! getent passwd "$KNR_USER" >/dev/null; then
    useradd --system --user-group --create-home --home-dir "/var/lib/$KNR_USER" \
      --shell /usr/sbin/nologin "$KNR_USER" || return 1
  fi
  KNR_UID=$(id -u "$KNR_USER")
  KNR_GID=$(id -g "$KNR_USER")
  KNR_HOME=$(getent passwd "$KNR_USER" | cut -d: -f6)
  [ -d "$KNR_HOME" ] || { mkdir -p "$KNR_HOME" && chown "$KNR_USER:" "$KNR_HOME"; }
}

knr_prefix_up() {
  KNR_PREFIX=$(mktemp -d "/tmp/knr-prefix.XXXXXX")
  # Wine takes a prefix only from the user who owns it.
  cp -a "$KESTRELON_BUILD/wine-test/." "$KNR_PREFIX/"
  rm -f "$KNR_PREFIX"/drive_c/windows/{Kestrelon.ini,OxbellMsg.dat,OxbellMail.dat,OxbellRecover.dat}
  # Debian's Wine keeps a link to the server's socket folder in the prefix:
  # the copy must make a server of its own, in a folder of the user's.
  rm -f "$KNR_PREFIX/.kestrelon-display" "$KNR_PREFIX/wineserver"
  # A service registered in the copy would start with the user's session.
  awk '/^\[/ { skip = tolower($0) ~ /^\[system\\\\currentcontrolset\\\\services\\\\kestrelon(\]|\\\\)/ }
       !skip' "$KNR_PREFIX/system.reg" > "$KNR_PREFIX/system.reg.new" &&
    mv "$KNR_PREFIX/system.reg.new" "$KNR_PREFIX/system.reg"
  KNR_DRIVE=$KNR_PREFIX/drive_c
  mkdir -p "$KNR_DRIVE/kestrelon"
  chown -R "$KNR_USER:" "$KNR_PREFIX"
  chmod 755 "$KNR_PREFIX"
}

knr_install() {
  install -o "$KNR_USER" -g "$KNR_GID" -m 755 "$@" "$KNR_DRIVE/kestrelon/"
}

knr_display_up() {
  local n
  KNR_DISPLAY=
  for n in ${KNR_DISPLAYS:-$(seq 230 249)}; do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    # -ac: the user's programs may connect without the root's cookie.
    Xvfb ":$n" -ac -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    KNR_XVFB=$!
    local i
    for i in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if [ -e "/tmp/.X11-unix/X$n" ]; then KNR_DISPLAY=:$n; return 0; fi
    kill "$KNR_XVFB" 2>/dev/null; KNR_XVFB=
  done
  echo "knr: no virtual display" >&2
  return 1
}

knr_run() {
  local ns=()
  [ -n "${KNR_NETNS:-}" ] && ns=(ip netns exec "$KNR_NETNS")
  "${ns[@]}" runuser -u "$KNR_USER" -- env -i PATH="$PATH" HOME="$KNR_HOME" USER="$KNR_USER" \
    WINEPREFIX="$KNR_PREFIX" DISPLAY="${KNR_DISPLAY:-}" WINEARCH=win64 WINEDEBUG="${KNR_WINEDEBUG:--all}" \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 \
    TZ="${TZ:-Asia/Tokyo}" ${WINELOADER:+WINELOADER="$WINELOADER"} "$@"
}

# The loader for a 64-bit image is Wine's 64-bit one itself (common.sh's
# kestrelon_wine_loader): the usual command may start a 32-bit loader first.
knr_wine() {
  local loader=wine
  if [ -x /usr/lib/wine/wine64 ]; then loader=/usr/lib/wine/wine64; fi
  knr_run "$loader" "$@"
}

knr_session_up() {
  local trace=${1:-/dev/null}
  knr_run wineserver -p </dev/null >/dev/null 2>&1
  # Wine's own processes keep the standard error of the program that
  # started them: the trace file, or nowhere.
  knr_wine wineboot.exe </dev/null >/dev/null 2>>"$trace"
  # No window manager on the virtual display: Wine would wait for one each
  # time a window is hidden.
  knr_wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
}

knr_down() {
  if [ -n "${KNR_PREFIX:-}" ]; then
    knr_run wineserver -k 2>/dev/null
    knr_run wineserver -w 2>/dev/null
    rm -rf "$KNR_PREFIX"
    KNR_PREFIX=
  fi
  if [ -n "${KNR_XVFB:-}" ]; then
    kill "$KNR_XVFB" 2>/dev/null
    wait "$KNR_XVFB" 2>/dev/null
    KNR_XVFB=
  fi
}
