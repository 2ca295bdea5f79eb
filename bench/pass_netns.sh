#!/usr/bin/env bash
# pass_netns.sh PASSES TIMEOUT RETRY: runs pass_bench in a network of its
# own over ten hosts 10.254.19.x, three of which have nobody behind them,
# and prints its output plus a line "silent SLOT..." naming the silent slots.
# Expects the environment of scripts/bench (KESTRELON_ROOT, WINEPREFIX). The
# prefix's Wine session is ended first: its server must run in the
# namespace, since Wine's sockets are made by the server. A prefix copy
# would do too, but a prefix is hundreds of megabytes.
set -uo pipefail
passes=$1 timeout=$2 retry=$3
root=$KESTRELON_ROOT
export KESTRELON_SOURCE=$root KESTRELON_BUILD=$root/build
export KMON_NS_PREFIX=${KMON_NS_PREFIX:-kbn}
. "$root/tests/support/netns.sh"

prefix=$WINEPREFIX
cleanup() {
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null
  WINEPREFIX="$prefix" wineserver -w 2>/dev/null
  kmon_net_down
}
trap cleanup EXIT

kmon_net_up 19
net=$KMON_NET
# Seven answering hosts on the hosts' side (.2 and .3 exist already).
for n in 4 5 6 7 8; do ip -n "$KMON_H" addr add "$net.$n/24" dev kmonh; done
# The silent hosts sit between answering ones, never last, so that the
# pass ends with the return of an answering host's probe.
hosts=("$net.2" "$net.20" "$net.3" "$net.4" "$net.21" "$net.5" "$net.6" "$net.22" "$net.7" "$net.8")
echo "silent 1 4 7"

WINEPREFIX="$prefix" wineserver -k 2>/dev/null
WINEPREFIX="$prefix" wineserver -w 2>/dev/null
# A Kestrelon service left registered would start with the new session.
awk '/^\[/ { skip = tolower($0) ~ /^\[system\\\\currentcontrolset\\\\services\\\\kestrelon(\]|\\\\)/ }
     !skip' "$prefix/system.reg" > "$prefix/system.reg.new" && mv "$prefix/system.reg.new" "$prefix/system.reg"
printf '%s\r\n' '[Kestrelon]' "HostName=${hosts[*]}" CheckCount=1 "TimeOut=$timeout" "Retry=$retry" \
  MsgBox=0 SendMail=0 MsgSrv=0 Exec=0 StartMail=0 ErrMsg=0 ErrLog=0 Log=1 'LogFileName=C:\kestrelon-bench\pass.log' \
  > "$prefix/drive_c/windows/Kestrelon.ini"
mkdir -p "$prefix/drive_c/kestrelon-bench"

in_ns() {
  ip netns exec "$KMON_P" env WINEPREFIX="$prefix" KESTRELON_PREFIX="$prefix" bash -c \
    '. "$0/scripts/common.sh"; "$@"' "$root" "$@"
}
in_ns kestrelon_start_session
in_ns wine "$root/build/bench/pass_bench.exe" "$passes" </dev/null 2>/dev/null
