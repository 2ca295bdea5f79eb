#!/usr/bin/env bash
# run_32bit.sh SCRIPT: runs a scenario against the 32-bit programs under
# Wine's 32-bit side, or reports it skipped (exit 77, CTest's SKIP_RETURN_CODE)
# with the reason where this machine cannot run 32-bit programs. It never
# counts as passed there, and never as failed.
. "$KESTRELON_SOURCE/scripts/common.sh"
if [ "$KESTRELON_32BIT" != 1 ]; then
  echo "skipped: $KESTRELON_32BIT_WHY"
  exit 77
fi
exec bash "$1"
