#!/usr/bin/env bash
# service_soak.sh SECONDS FLAP: the Kestrelon service, installed and started
# under Wine's service manager, watches a host whose link goes down and up
# every FLAP seconds, with CheckCount 1 and a failure mail to a Postfix, all
# in a network of its own. After the warm-up (the first outage, its mail and
# the host's answer again) the service process is measured, then again
# after SECONDS more. Prints:
#
#   sample start|end PID HANDLES FRESH PRIVATE PAGEFILE WORKING_SET VMRSS_KB VMDATA_KB FDS
#   outages N answers N mails N starts N stops N
#
# (the first fields after the label from bench/process_counts.exe, the last
# three from the Linux process's /proc; five samples half a second apart at
# each end, since a pass or a mail in progress holds a socket for a moment),
# or "failed WHY". Expects the
# environment of scripts/bench (KESTRELON_ROOT, WINEPREFIX). The prefix's
# Wine session is ended first: its server must run in the namespace, since
# Wine's sockets are made by the server.
set -uo pipefail
seconds=$1 flap=$2
root=$KESTRELON_ROOT
export KESTRELON_SOURCE=$root KESTRELON_BUILD=$root/build
export KMON_NS_PREFIX=${KMON_NS_PREFIX:-kbs}
. "$root/tests/support/netns.sh"

prefix=$WINEPREFIX
exe=$root/build/Kestrelon.exe
smtp_port=2771
mailwork=$(mktemp -d /tmp/kbs-mail.XXXXXX)
drive=$prefix/drive_c
log=$drive/kestrelon-bench/soak.log
flapper=

in_ns() {
  ip netns exec "$KMON_P" env WINEPREFIX="$prefix" KESTRELON_PREFIX="$prefix" bash -c \
    '. "$0/scripts/common.sh"; "$@"' "$root" "$@"
}
mail_servers() {  # mail_servers start|stop ARGS...: inside the namespace
  ip netns exec "$KMON_P" bash -c '. "$1"; shift; "$@"' _ "$root/tests/support/mail_servers.sh" \
    "mail_servers_$@"
}
cleanup() {
  [ -n "$flapper" ] && kill "$flapper" 2>/dev/null
  wait 2>/dev/null
  # Removed, so that the prefix's next session does not start it again.
  [ -n "${KMON_P:-}" ] && in_ns wine "$exe" -d </dev/null >/dev/null 2>&1
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null
  WINEPREFIX="$prefix" wineserver -w 2>/dev/null
  [ -n "${KMON_P:-}" ] && mail_servers stop "$mailwork" 2>/dev/null
  kmon_net_down
  rm -rf "$mailwork"
}
trap cleanup EXIT
fail() {
  echo "failed $*"
  { echo "== the service's log"; iconv -f CP932 -t UTF-8 "$log" 2>/dev/null | tail -n 40; } >&2
  exit 1
}

log_count() { iconv -f CP932 -t UTF-8 "$log" 2>/dev/null | grep -c -- "$1"; }
mails() { find "$mailwork/mail/admin/new" -type f 2>/dev/null | wc -l; }

# The Linux process of the service: Kestrelon.exe of this prefix (other
# prefixes may run one too).
service_pid() {
  local p
  for p in $(pgrep -f 'Kestrelon\.exe'); do
    tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" &&
      { echo "$p"; return 0; }
  done
  return 1
}

sample() {  # sample LABEL
  local counts pid
  counts=$(in_ns wine "$root/build/bench/process_counts.exe" Kestrelon.exe </dev/null 2>/dev/null |
    tr -d '\r')
  pid=$(service_pid) || fail "no service process at the $1"
  [ -n "$counts" ] || fail "process_counts found no service at the $1"
  echo "sample $1 ${counts#counts } $(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")" \
    "$(awk '/^VmData:/ { print $2 }' "/proc/$pid/status")" "$(ls "/proc/$pid/fd" | wc -l)"
}

at_least() { [ "$("$2" "${3:-}")" -ge "$1" ]; }  # at_least N COUNTER [ARG]

wait_until() {  # wait_until SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.5
  done
}

kmon_net_up 23
host=$KMON_NET.3
mail_servers start "$mailwork" "$smtp_port" || fail "the mail server did not start"

WINEPREFIX="$prefix" wineserver -k 2>/dev/null
WINEPREFIX="$prefix" wineserver -w 2>/dev/null
# A Kestrelon service left registered would start with the new session.
awk '/^\[/ { skip = tolower($0) ~ /^\[system\\\\currentcontrolset\\\\services\\\\kestrelon(\]|\\\\)/ }
     !skip' "$prefix/system.reg" > "$prefix/system.reg.new" && mv "$prefix/system.reg.new" "$prefix/system.reg"
mkdir -p "$drive/kestrelon-bench"
rm -f "$log"
{
  printf '%s\r\n' '[Kestrelon]' "HostName=$host" CheckCount=1 TimeOut=300 Retry=0 \
    SendMail=1 SmtpSrv=127.0.0.1 "SmtpPort=$smtp_port" MailFrom=kestrelon@kestrelon.test \
    MailSend1=admin@kestrelon.test 'MailTitle=%host% 応答無し' \
    MsgBox=0 MsgSrv=0 Exec=0 StartMail=0 ErrMsg=0 ErrLog=1 Log=1 \
    'LogFileName=C:\kestrelon-bench\soak.log'
} | iconv -f UTF-8 -t CP932 > "$drive/windows/Kestrelon.ini"
printf '%%host%% サーバからの応答がありません\r\n検出日時 : %%date%% %%time%%\r\n' |
  iconv -f UTF-8 -t CP932 > "$drive/windows/OxbellMail.dat"

in_ns kestrelon_start_session
in_ns wine "$exe" -a </dev/null >/dev/null 2>&1
[ $? -eq 1 ] || fail "-a did not install the service"
in_ns wine "$exe" -s </dev/null >/dev/null 2>&1
[ $? -eq 1 ] || fail "-s did not start the service"
wait_until 30 at_least 1 log_count 'Kestrelon実行開始' || fail "the service did not start"

# The host's link goes down and up, FLAP seconds each.
(
  while :; do
    sleep "$flap"; ip -n "$KMON_H" link set kmonh down
    sleep "$flap"; ip -n "$KMON_H" link set kmonh up
  done
) &
flapper=$!

# Warm-up: one whole outage, its mail, and the answer after it.
wait_until $((6 * flap + 30)) at_least 1 log_count 'ホスト応答' ||
  fail "the host never answered again after an outage"
wait_until 30 at_least 1 mails || fail "no failure mail arrived"
for _ in 1 2 3 4 5; do sample start; sleep 0.5; done
sleep "$seconds"
for _ in 1 2 3 4 5; do sample end; sleep 0.5; done
kill "$flapper" 2>/dev/null; wait "$flapper" 2>/dev/null; flapper=
ip -n "$KMON_H" link set kmonh up
in_ns wine "$exe" -e </dev/null >/dev/null 2>&1
echo "outages $(log_count 'ホスト無応答') answers $(log_count 'ホスト応答') mails $(mails)" \
  "starts $(log_count 'Kestrelon実行開始') stops $(log_count 'Kestrelon停止')"
