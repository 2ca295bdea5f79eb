# The TLS test bed: a test CA made for the run (tests/support/test_ca.sh),
# trusted in the prefix's machine ROOT store for as long as the bed stands,
# and the TLS servers of tests/support/tls_peer.py on ports 2950-2958.
#
#   tls_bed_start DIR     (exports TLS_PEER_LOG)
#   tls_bed_stop DIR      (stops the servers, takes the CA out of the store)
# shellcheck shell=bash

_tls_bed_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$_tls_bed_here/test_ca.sh"

# tls_trust DIR add|remove: the CA of DIR in the machine ROOT store.
tls_trust() {
  local dir=$1 what=$2
  wine "$KESTRELON_BUILD/helpers/tls_trust.exe" "$what" "Z:${dir//\//\\}\\ca.der" \
    >"$dir/trust.out" 2>&1 </dev/null
  local rc=$?
  tr -d '\r' < "$dir/trust.out"
  return $rc
}

tls_bed_start() {
  local dir=$1 port
  for port in $(seq 2950 2958); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "tls_servers: port $port is already in use" >&2
      return 1
    fi
  done
  test_ca_make "$dir" || { echo "tls_servers: could not make the test CA" >&2; return 1; }
  tls_trust "$dir" add || return 1
  export TLS_PEER_LOG="$dir/peer.log"
  local key="$dir/key.pem"
  python3 "$_tls_bed_here/tls_peer.py" "$TLS_PEER_LOG" \
    "2950:tls:$dir/good.pem:$key" "2951:dribble:$dir/good.pem:$key" \
    "2952:starttls:$dir/good.pem:$key" "2953:tls:$dir/chain.pem:$key" \
    "2954:tls:$dir/partial.pem:$key" "2955:tls:$dir/expired.pem:$key" \
    "2956:tls:$dir/wrongname.pem:$key" "2957:tls:$dir/untrusted.pem:$key" \
    "2958:plain::" >"$dir/peer.out" 2>&1 </dev/null &
  echo $! > "$dir/peer.pid"
  local i
  for i in $(seq 1 100); do
    grep -q '^ready$' "$TLS_PEER_LOG" 2>/dev/null && return 0
    kill -0 "$(cat "$dir/peer.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "tls_servers: the TLS servers did not start" >&2
  cat "$dir/peer.out" >&2
  return 1
}

tls_bed_stop() {
  local dir=$1
  [ -f "$dir/peer.pid" ] && kill "$(cat "$dir/peer.pid")" 2>/dev/null
  [ -f "$dir/ca.der" ] && tls_trust "$dir" remove >/dev/null
  return 0
}
