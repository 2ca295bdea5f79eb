#!/usr/bin/env bash
# mail_tls.sh RUNS MAILS: Postfix and Dovecot with TLS and SASL
# (tests/support/mail_tls_servers.sh) behind a test CA trusted in the bench
# prefix for the length of the run, then RUNS runs of bench/mail_tls_bench
# with MAILS mails of each kind; its lines go to standard output.
set -euo pipefail
runs=$1 mails=$2
: "${KESTRELON_ROOT:?}"
export KESTRELON_BUILD="$KESTRELON_ROOT/build"
. "$KESTRELON_ROOT/tests/support/mail_tls_servers.sh"
. "$KESTRELON_ROOT/tests/support/tls_servers.sh"

work=$(mktemp -d /tmp/kestrelon-benchtls.XXXXXX)
cleanup() {
  # Every step, whatever the one before it gave: a server or a trusted CA
  # must not outlive the run.
  set +e
  mail_servers_stop "$work"
  [ -f "$work/ca/ca.der" ] && tls_trust "$work/ca" remove >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
mkdir -p "$work/ca"
test_ca_make "$work/ca" >&2
tls_trust "$work/ca" add >&2
mail_tls_servers_start "$work" "$work/ca" >&2
for run in $(seq 1 "$runs"); do
  wine "$KESTRELON_BUILD/bench/mail_tls_bench.exe" localhost 2964 2960 \
    "$MAIL_TEST_SMTP_USER" "$MAIL_TEST_SMTP_PASSWORD" "$mails" </dev/null 2>/dev/null |
    tr -d '\r' | sed "s/^/run $run /"
done
# Postfix hands a mail to the mailbox a moment after it has accepted it:
# count once every mail is there, or after 30 s at most.
expected=$((2 * runs * mails))
delivered() { find "$work/mail" -type f -path '*/new/*' | wc -l; }
for _ in $(seq 1 150); do
  [ "$(delivered)" -ge "$expected" ] && break
  sleep 0.2
done
echo "delivered $(delivered)"
