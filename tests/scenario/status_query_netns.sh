#!/usr/bin/env bash
# The state at a glance from the service, under Wine's service manager in a
# network of its own with one host that answers and one that is silent:
# the metrics file after each pass, read by the Prometheus client's own
# parser, its figures against the event log, the copy in MetricsDir, and
# "Kestrelon -q" (its lines and exit code) before the install, while
# running, paused and after the stop.
set -uo pipefail
: "${KESTRELON_BUILD:?}" "${KESTRELON_SOURCE:?}"
KMON_NS_PREFIX=ksq
. "$KESTRELON_SOURCE/tests/support/netns.sh"
# The parser of Debian's python3-prometheus-client, with Debian's Python
# (another python3 may come first on PATH).
py=/usr/bin/python3
"$py" -c 'import prometheus_client' 2>/dev/null || {
  echo "FAIL - python3-prometheus-client is not installed (scripts/setup test)"; exit 1; }

work=$(mktemp -d /tmp/ksq-status.XXXXXX)
cleanup() {
  if [ -n "${KMON_PREFIX:-}" ]; then
    kmon_wine sc.exe stop Kestrelon >/dev/null 2>&1
    kmon_wine sc.exe delete Kestrelon >/dev/null 2>&1
  fi
  kmon_wine_down
  kmon_net_down
  rm -rf "$work"
}
trap cleanup EXIT

kmon_net_up 25
kmon_wine_up
# One Wine session for the whole test (see service_storm.sh).
WINEPREFIX="$KMON_PREFIX" wineserver -k 2>/dev/null
WINEPREFIX="$KMON_PREFIX" wineserver -w 2>/dev/null
ip netns exec "$KMON_P" env WINEPREFIX="$KMON_PREFIX" wineserver -p </dev/null >/dev/null 2>&1
kmon_wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
net=$KMON_NET
c=$KMON_PREFIX/drive_c
log=$c/ksq.log
metrics=$c/ProgramData/Kestrelon/kestrelon.prom
copy=$c/textfile/kestrelon.prom
mkdir -p "$c/textfile"
# The messenger notice cannot go out under Wine (no remote mailslot): each
# silence gives one lost messenger notice, which the log shows too.
# The third host's entry holds a quote and a backslash (a name that never
# resolves, so silent): its label must stay valid.
odd='we"ird\name'
printf '%s\r\n' '[Kestrelon]' "HostName=$net.2 $net.9 $odd" CheckCount=1 TimeOut=200 Retry=1 MsgBox=0 \
  MsgSrv=1 "MsgHost=$net.2" ErrLog=1 Log=1 'LogFileName=C:\ksq.log' 'MetricsDir=C:\textfile' \
  > "$c/windows/Kestrelon.ini"

kestrelon() {
  timeout 60 ip netns exec "$KMON_P" env WINEPREFIX="$KMON_PREFIX" wine \
    "$KESTRELON_BUILD/Kestrelon.exe" "$@" </dev/null 2>/dev/null
}
svc() { kmon_wine "$KESTRELON_BUILD/helpers/svc_ctl.exe" Kestrelon "$@" | tr -d '\r'; }
log_text() { iconv -f CP932 -t UTF-8 "$log" 2>/dev/null | tr -d '\r'; }
# query: runs -q; QOUT its output, QRC its exit code.
query() { QOUT=$(kestrelon -q | tr -d '\r'); QRC=${PIPESTATUS[0]}; }
# parse FILE: the samples as "name{labels} value" lines, by the Prometheus
# client's parser (which refuses a file it cannot read).
parse() {
  "$py" - "$1" <<'PY'
import sys
from prometheus_client.parser import text_string_to_metric_families
text = open(sys.argv[1], encoding="utf-8").read()
for family in text_string_to_metric_families(text):
    for s in family.samples:
        labels = ",".join(f"{k}={v}" for k, v in sorted(s.labels.items()))
        print(f"{s.name}{{{labels}}} {s.value!r}")
PY
}
# value SAMPLE SAMPLES: the value of the sample named exactly SAMPLE.
value() {
  local line
  while IFS= read -r line; do
    [ "${line% *}" = "$1" ] && { printf '%s\n' "${line##* }"; return 0; }
  done <<< "$2"
}

query
check "-q before the install: exit 3" test "$QRC" -eq 3
check "  says the service is not installed" \
  grep -qx $'KESTRELON UNKNOWN - service not installed\nservice: not installed' <<< "$QOUT"
echo "$QOUT" | sed 's/^/     /'

kmon_wine sc.exe delete Kestrelon >/dev/null 2>&1
kestrelon -a >/dev/null
kestrelon -s >/dev/null
svc wait 4 15000 >/dev/null
check "the service runs" eval 'svc query | grep -q "^state=4 "'

# Each pass rewrites the file: it is read after every one of several.
for i in $(seq 1 100); do [ -s "$metrics" ] && break; sleep 0.1; done
passes=0 bad=0 last=0 rising=1
for i in $(seq 1 40); do
  cp "$metrics" "$work/m" 2>/dev/null || { sleep 0.25; continue; }
  samples=$(parse "$work/m" 2>"$work/err") || { bad=$((bad + 1)); cat "$work/err"; }
  stamp=$(value 'kestrelon_last_pass_timestamp_seconds{}' "$samples")
  stamp=${stamp%.*}
  if [ -n "$stamp" ] && [ "$stamp" != "$last" ]; then
    [ "$stamp" -gt "$last" ] || rising=0
    last=$stamp passes=$((passes + 1))
  fi
  sleep 0.25
done
check "the metrics file read by the Prometheus parser after each of $passes passes" \
  eval '[ "$passes" -ge 4 ] && [ "$bad" -eq 0 ]'
check "  the last pass rises with each" test "$rising" -eq 1
echo "$samples" | sed 's/^/     /'

# The figures against the log.
text=$(log_text)
failed=$(grep -c "ホスト無応答" <<< "$text")
# Log lines are time, message and status, by tabs.
lost=$(awk -F'\t' '$3 ~ /FAILED/ && $2 ~ /^メッセージ送信/' <<< "$text" | wc -l)
check "up: the answering host 1, the silent one 0" \
  eval '[ "$(value "kestrelon_host_up{host=$net.2}" "$samples")" = 1.0 ] &&
        [ "$(value "kestrelon_host_up{host=$net.9}" "$samples")" = 0.0 ] &&
        [ "$(value "kestrelon_host_up{host=$odd}" "$samples")" = 0.0 ]'
check "  a round trip for the answering host only" \
  eval '[ -n "$(value "kestrelon_host_rtt_seconds{host=$net.2}" "$samples")" ] &&
        [ -z "$(value "kestrelon_host_rtt_seconds{host=$net.9}" "$samples")" ]'
since=$(value "kestrelon_host_state_since_seconds{host=$net.9}" "$samples"); since=${since%.*}
failed_at=$(grep -m1 "$net.9 ホスト無応答" <<< "$text" | cut -f1)
# The log is in the local time of the Wine session (TZ of scripts/common.sh).
failed_epoch=$(date -d "${failed_at//\//-}" +%s 2>/dev/null || echo 0)
check "  the silent host's since is at or before its failure line ($since <= $failed_epoch)" \
  eval '[ -n "$since" ] && [ "$since" -le "$failed_epoch" ] && [ "$since" -ge $((failed_epoch - 5)) ]'
check "  a failure line in the log for each silent host ($failed), one lost messenger notice each ($lost)" \
  eval '[ "$failed" -eq 2 ] && [ "$(value "kestrelon_notices_lost_total{channel=messenger}" "$samples")" = "$lost.0" ]'
check "  no mail sent or lost" \
  eval '[ "$(value "kestrelon_notices_sent_total{channel=mail}" "$samples")" = 0.0 ] &&
        [ "$(value "kestrelon_notices_lost_total{channel=mail}" "$samples")" = 0.0 ]'
check "the copy in MetricsDir reads the same" eval 'parse "$copy" > /dev/null'
check "  no temporary file is left in either folder" \
  eval '[ -z "$(ls "$c/textfile" "$(dirname "$metrics")" | grep -v "^kestrelon.prom$" | grep -v "^/" | grep -v "^$")" ]'

query
check "-q while running with a silent host: exit 2" test "$QRC" -eq 2
check "  the plugin summary first, then the service" \
  grep -qx $'KESTRELON CRITICAL - 2/3 silent\nservice: running' <<< "$(head -2 <<< "$QOUT")"
check "  the answering host: up, since, round trip, last pass" \
  grep -Eq "^$net\.2 up since [0-9-]+ [0-9:]+ rtt [0-9]+ ms last pass [0-9-]+ [0-9:]+$" <<< "$QOUT"
check "  the silent host: silent, since, no round trip" \
  grep -Eq "^$net\.9 silent since [0-9-]+ [0-9:]+ rtt - last pass [0-9-]+ [0-9:]+$" <<< "$QOUT"
check "  the odd entry as written" grep -qF "$odd silent since " <<< "$QOUT"
echo "$QOUT" | sed 's/^/     /'

svc pause >/dev/null; svc wait 7 10000 >/dev/null
query
check "-q while paused: exit 3, paused" \
  eval '[ "$QRC" -eq 3 ] && [ "$(head -1 <<< "$QOUT")" = "KESTRELON UNKNOWN - service paused" ]'
svc continue >/dev/null; svc wait 4 10000 >/dev/null

kestrelon -e >/dev/null
svc wait 1 15000 >/dev/null
query
check "-q after the stop: exit 3" test "$QRC" -eq 3
check "  stopped, and every host stale, none up" \
  eval '[ "$(head -2 <<< "$QOUT")" = $'"'"'KESTRELON UNKNOWN - service stopped\nservice: stopped'"'"' ] &&
        [ "$(grep -c " stale since " <<< "$QOUT")" -eq 3 ] && ! grep -q " up since " <<< "$QOUT"'
echo "$QOUT" | sed 's/^/     /'

[ "$failures" -eq 0 ] || { log_text; exit 1; }
echo "all checks passed"
