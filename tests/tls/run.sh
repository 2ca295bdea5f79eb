#!/usr/bin/env bash
# Runs the TLS client's tests (TEST_PROGRAM, under Wine) against the TLS
# servers of the test bed, with the test CA trusted only while they run.
set -euo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
program=$1
shift
. "$KESTRELON_SOURCE/scripts/common.sh"
. "$KESTRELON_SOURCE/tests/support/tls_servers.sh"

work=$(mktemp -d /tmp/kestrelon-tls.XXXXXX)
cleanup() {
  # Every step, whatever the one before it gave: a server or a trusted CA
  # must not outlive the run.
  set +e
  tls_bed_stop "$work"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
tls_bed_start "$work"
status=0
wine "$program" "$@" </dev/null || status=$?
exit $status
