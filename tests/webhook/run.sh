#!/usr/bin/env bash
# Runs the webhook client's tests (TEST_PROGRAM, under Wine) against HTTPS
# servers on loopback (webhook_peer.py, ports 2980-2985) with certificates
# from a test CA that is trusted in the prefix only while they run.
set -euo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
program=$1
shift
. "$KESTRELON_SOURCE/scripts/common.sh"
. "$KESTRELON_SOURCE/tests/support/tls_servers.sh"
# No proxy from the environment: everything here stays on loopback.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

work=$(mktemp -d /tmp/kestrelon-webhook.XXXXXX)
cleanup() {
  set +e
  [ -f "$work/peer.pid" ] && kill "$(cat "$work/peer.pid")" 2>/dev/null
  [ -f "$work/ca.der" ] && tls_trust "$work" remove >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

for port in 2980 2981 2982 2983 2984 2985; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "webhook tests: port $port is already in use" >&2
    exit 1
  fi
done
test_ca_make "$work" || { echo "webhook tests: could not make the test CA" >&2; exit 1; }
tls_trust "$work" add
log="$work/peer.log"
: > "$log"
python3 "$KESTRELON_SOURCE/tests/webhook/webhook_peer.py" "$log" \
  "2980:ok:$work/good.pem:$work/key.pem" "2981:fail:$work/good.pem:$work/key.pem" \
  "2982:ok:$work/wrongname.pem:$work/key.pem" "2983:silent::" \
  "2984:ok:$work/untrusted.pem:$work/key.pem" "2985:ok:$work/expired.pem:$work/key.pem" \
  >"$work/peer.out" 2>&1 </dev/null &
echo $! > "$work/peer.pid"
for i in $(seq 1 100); do
  grep -q '^ready$' "$log" && break
  kill -0 "$(cat "$work/peer.pid")" 2>/dev/null || { cat "$work/peer.out" >&2; exit 1; }
  sleep 0.1
done
grep -q '^ready$' "$log" || { echo "webhook tests: the servers did not start" >&2; exit 1; }

export WEBHOOK_PEER_LOG="Z:${log//\//\\}"
status=0
wine "$program" "$@" </dev/null || status=$?
exit $status
