#!/usr/bin/env bash
# run.sh FUZZER SECONDS: runs one fuzz target for SECONDS from its committed
# corpus (tests/fuzz/corpus/NAME). New inputs go to a scratch copy, so the
# committed corpus changes only when someone adds to it on purpose; an
# input that breaks an invariant is kept in build/fuzz/artifacts.
set -euo pipefail
fuzzer=$1 seconds=$2
name=$(basename "$fuzzer")
here=$(cd "$(dirname "$0")" && pwd)
artifacts="$(dirname "$fuzzer")/artifacts/$name"
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$here/corpus/$name/." "$scratch/"
# Replies up to 64 KiB and whole mail-sized texts need longer inputs.
case $name in
  smtp_reply_fuzz) max_len=70000 ;;
  *) max_len=8192 ;;
esac
"$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch" 2>"$scratch.log" || {
  status=$?
  tail -n 60 "$scratch.log"
  rm -f "$scratch.log"
  exit $status
}
grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch.log" || true
echo "$name: clean for ${seconds} s from $(ls "$here/corpus/$name" | wc -l) corpus inputs"
rm -f "$scratch.log"
