# Shared by the scenario tests that need a network of their own: two private
# network namespaces joined by a veth pair, the probing side (where a whole
# Wine session of its own runs, since Wine's sockets are made by its server)
# and the hosts' side. Addresses are 10.254.NET.0/24 and exist only inside.
# shellcheck shell=bash

# kmon_net_up NET: creates the namespaces, the link and the addresses:
# probing side .1, hosts .2 and .3 (nobody is .9). Sets KMON_P and KMON_H.
# The namespaces are named PREFIX-PID-p and PREFIX-PID-h, where PREFIX is
# KMON_NS_PREFIX (default kmon), so that each suite can tell its own.
kmon_net_up() {
  local net=$1
  KMON_P=${KMON_NS_PREFIX:-kmon}-$$-p
  KMON_H=${KMON_NS_PREFIX:-kmon}-$$-h
  KMON_NET=10.254.$net
  ip netns add "$KMON_P"
  ip netns add "$KMON_H"
  # Both ends are made inside their namespaces; nothing touches the host's.
  ip link add kmonp netns "$KMON_P" type veth peer name kmonh netns "$KMON_H"
  ip -n "$KMON_P" link set lo up
  ip -n "$KMON_H" link set lo up
  ip -n "$KMON_P" addr add "$KMON_NET.1/24" dev kmonp
  ip -n "$KMON_H" addr add "$KMON_NET.2/24" dev kmonh
  ip -n "$KMON_H" addr add "$KMON_NET.3/24" dev kmonh
  ip -n "$KMON_P" link set kmonp up
  ip -n "$KMON_H" link set kmonh up
  # Names resolve from a hosts file of this test alone; the resolver asks
  # nobody else (there is no route out of the namespace anyway).
  mkdir -p "/etc/netns/$KMON_P"
  printf '127.0.0.1 localhost\n' > "/etc/netns/$KMON_P/hosts"
  printf 'nameserver 127.0.0.1\n' > "/etc/netns/$KMON_P/resolv.conf"
}

kmon_net_down() {
  [ -n "${KMON_P:-}" ] || return 0
  ip netns del "$KMON_P" 2>/dev/null
  ip netns del "$KMON_H" 2>/dev/null
  rm -rf "/etc/netns/$KMON_P"
}

# kmon_hosts_file LINES...: replaces the probing side's hosts file in place
# (a running process sees the change).
kmon_hosts_file() {
  printf '%s\n' '127.0.0.1 localhost' "$@" > "/etc/netns/$KMON_P/hosts"
}

# kmon_wine_up: a Wine session of its own inside the probing namespace, on
# a copy of the test prefix without its settings. Sets KMON_PREFIX.
kmon_wine_up() {
  KMON_PREFIX=$KESTRELON_BUILD/kmon-prefix-$$
  rm -rf "$KMON_PREFIX"
  cp -a "$KESTRELON_BUILD/wine-test" "$KMON_PREFIX"
  rm -f "$KMON_PREFIX/drive_c/windows/Kestrelon.ini" "$KMON_PREFIX/drive_c/windows/OxbellMsg.dat" \
    "$KMON_PREFIX/drive_c/windows/OxbellMail.dat" "$KMON_PREFIX/drive_c/windows/OxbellRecover.dat"
  # The shared session may not yet have saved a service removal that an
  # earlier test made: a Kestrelon service still registered in the copy
  # would start with the copy's Wine session and raise boxes of its own.
  awk '/^\[/ { skip = tolower($0) ~ /^\[system\\\\currentcontrolset\\\\services\\\\kestrelon(\]|\\\\)/ }
       !skip' "$KMON_PREFIX/system.reg" > "$KMON_PREFIX/system.reg.new" &&
    mv "$KMON_PREFIX/system.reg.new" "$KMON_PREFIX/system.reg"
  export KESTRELON_PREFIX=$KMON_PREFIX
  # shellcheck source=/dev/null
  . "$KESTRELON_SOURCE/scripts/common.sh"
  # The server and the prefix's system processes start here, with their
  # standard handles away from the test's.
  kmon_wine wineboot </dev/null >/dev/null 2>&1
}

kmon_wine() {
  ip netns exec "$KMON_P" env WINEPREFIX="$KMON_PREFIX" wine "$@"
}

kmon_wine_down() {
  [ -n "${KMON_PREFIX:-}" ] || return 0
  WINEPREFIX="$KMON_PREFIX" wineserver -k 2>/dev/null
  WINEPREFIX="$KMON_PREFIX" wineserver -w 2>/dev/null
  rm -rf "$KMON_PREFIX"
}

# kmon_peer_up DIR: the ICMP peer on the hosts' side, recording to
# DIR/requests and answering as DIR/mode says. Sets KMON_PEER.
kmon_peer_up() {
  local dir=$1
  KMON_RECORD=$dir/requests
  KMON_MODE=$dir/mode
  : > "$KMON_RECORD"
  echo kernel > "$KMON_MODE"
  ip netns exec "$KMON_H" python3 "$KESTRELON_SOURCE/tests/support/icmp_peer.py" serve \
    "$KMON_RECORD" "$KMON_MODE" "$KMON_NET.3" &
  KMON_PEER=$!
  local i
  for i in $(seq 1 50); do
    [ -s "$KMON_RECORD.ready" ] && return 0
    sleep 0.1
  done
  echo "the ICMP peer did not start" >&2
  return 1
}

kmon_peer_down() {
  [ -n "${KMON_PEER:-}" ] || return 0
  kill "$KMON_PEER" 2>/dev/null
  wait "$KMON_PEER" 2>/dev/null
  KMON_PEER=
}

# kmon_peer_mode MODE: kernel (the hosts answer by themselves), silent (no
# host answers), or one of the peer's own answers: third, own, other.
kmon_peer_mode() {
  local ignore=1
  [ "$1" = kernel ] && ignore=0
  ip netns exec "$KMON_H" sysctl -qw net.ipv4.icmp_echo_ignore_all=$ignore
  case $1 in
    silent) echo kernel > "$KMON_MODE" ;;
    *) echo "$1" > "$KMON_MODE" ;;
  esac
}

# kmon_wait_for SECONDS COMMAND...: until COMMAND succeeds, checked every
# tenth of a second; fails after SECONDS.
kmon_wait_for() {
  local limit=$1 i; shift
  for i in $(seq 1 $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The scenarios' verdicts: check WHAT COMMAND... runs COMMAND, prints
# "ok   - WHAT" or "FAIL - WHAT" and counts the failures in $failures.
failures=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}
