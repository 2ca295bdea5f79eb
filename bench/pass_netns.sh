#!/usr/bin/env bash
# pass_netns.sh PASSES TIMEOUT RETRY [mixed]: runs pass_bench in a network of
# its own over ten hosts 10.254.19.x, three of which have nobody behind them,
# and prints its output plus a line "silent SLOT..." naming the silent slots.
# With "mixed" the entries mix ICMP echo, TCP connects over IPv4 and IPv6
# and a name that has only an IPv6 address; the silent ones are an ICMP
# entry and TCP entries to addresses nobody holds.
# Expects the environment of scripts/bench (KESTRELON_ROOT, WINEPREFIX). The
# prefix's Wine session is ended first: its server must run in the
# namespace, since Wine's sockets are made by the server. A prefix copy
# would do too, but a prefix is hundreds of megabytes.
set -uo pipefail
passes=$1 timeout=$2 retry=$3 mode=${4:-icmp}
root=$KESTRELON_ROOT
export KESTRELON_SOURCE=$root KESTRELON_BUILD=$root/build
export KMON_NS_PREFIX=${KMON_NS_PREFIX:-kbn}
. "$root/tests/support/netns.sh"

prefix=$WINEPREFIX
listener=
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null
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
if [ "$mode" = mixed ]; then
  ip -n "$KMON_P" addr add fd00::1/64 dev kmonp nodad
  for n in 3 5 7; do ip -n "$KMON_H" addr add "fd00::$n/64" dev kmonh nodad; done
  kmon_hosts_file "fd00::5 v6only.kbn.test"
  # One listener on port 7000 of every address of the hosts' side.
  ip netns exec "$KMON_H" python3 -c '
import socket
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("::", 7000))
s.listen(64)
while True:
    c, _ = s.accept()
    c.close()' &
  listener=$!
  hosts=("$net.2" "$net.20" "[fd00::3]:7000" "$net.4:7000" "[fd00::21]:7000" "v6only.kbn.test:7000"
         "$net.6" "$net.22:7000" "[fd00::7]:7000" "$net.8")
  for _ in $(seq 1 50); do
    ip netns exec "$KMON_H" ss -Hltn 'sport = :7000' | grep -q LISTEN && break
    sleep 0.1
  done
fi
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
