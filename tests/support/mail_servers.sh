# Real mail servers for the tests, from Debian's packages: a Postfix that
# accepts mail for the domain kestrelon.test on a loopback test port and
# stores it in Maildir folders (set up as a client on another machine would
# meet it: it adds no header fields and takes only <address> envelopes),
# and a Dovecot POP3 server with one test user. Each instance lives in a directory of its own (configuration,
# queue, logs, mailboxes) and touches nothing of the system's mail setup.
#
#   mail_servers_start DIR SMTP_PORT [POP_PORT]   (POP user kestrel/pop-secret)
#   mail_servers_stop DIR
#   mail_servers_wait_delivery DIR MAILBOX COUNT  (waits up to 30 s)
#
# Mailboxes: admin, ops, second (@kestrelon.test), under DIR/mail/NAME/new.
# shellcheck shell=bash

MAIL_TEST_DOMAIN=kestrelon.test
MAIL_TEST_POP_USER=kestrel
MAIL_TEST_POP_PASSWORD=pop-secret

_mail_wait_port() {
  local port=$1 i
  for i in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

mail_servers_start() {
  local dir=$1 smtp=$2 pop=${3:-} port
  # A server left over from an interrupted run would answer in place of
  # the new one, with mailboxes nobody looks at.
  for port in $smtp $pop; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "mail_servers: port $port is already in use" >&2
      return 1
    fi
  done
  # The delivery agents run as nobody and must reach the mailboxes.
  chmod 755 "$dir"
  mkdir -p "$dir/postfix/etc" "$dir/postfix/queue" "$dir/postfix/data" "$dir/mail"
  chown postfix "$dir/postfix/data"
  chown 65534:65534 "$dir/mail"
  cat > "$dir/postfix/etc/main.cf" <<CF
compatibility_level = 3.6
queue_directory = $dir/postfix/queue
data_directory = $dir/postfix/data
command_directory = /usr/sbin
daemon_directory = /usr/lib/postfix/sbin
meta_directory = /etc/postfix
shlib_directory = /usr/lib/postfix
mail_owner = postfix
setgid_group = postdrop
myhostname = mail.$MAIL_TEST_DOMAIN
mydomain = $MAIL_TEST_DOMAIN
myorigin = \$myhostname
mydestination =
relay_domains =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_banner = \$myhostname ESMTP
smtpd_peername_lookup = no
smtp_dns_support_level = disabled
alias_maps =
alias_database =
local_recipient_maps =
virtual_mailbox_domains = $MAIL_TEST_DOMAIN
virtual_mailbox_base = $dir/mail
virtual_mailbox_maps = texthash:$dir/postfix/etc/vmailbox
virtual_uid_maps = static:65534
virtual_gid_maps = static:65534
maillog_file = $dir/postfix/maillog
maillog_file_prefixes = $dir
smtputf8_enable = no
biff = no
# As a client on another machine meets it: no From, Date or Message-ID
# added for the client, and only <address> envelopes taken.
local_header_rewrite_clients =
strict_rfc821_envelopes = yes
CF
  cat > "$dir/postfix/etc/vmailbox" <<CF
admin@$MAIL_TEST_DOMAIN admin/
ops@$MAIL_TEST_DOMAIN ops/
second@$MAIL_TEST_DOMAIN second/
CF
  cat > "$dir/postfix/etc/master.cf" <<CF
127.0.0.1:$smtp inet n - n - - smtpd
pickup    unix n - n 60 1 pickup
cleanup   unix n - n - 0 cleanup
qmgr      unix n - n 300 1 qmgr
rewrite   unix - - n - - trivial-rewrite
bounce    unix - - n - 0 bounce
defer     unix - - n - 0 bounce
trace     unix - - n - 0 bounce
verify    unix - - n - 1 verify
flush     unix n - n 1000? 0 flush
proxymap  unix - - n - - proxymap
smtp      unix - - n - - smtp
relay     unix - - n - - smtp
error     unix - - n - - error
retry     unix - - n - - error
discard   unix - - n - - discard
local     unix - n n - - local
virtual   unix - n n - - virtual
anvil     unix - - n - 1 anvil
scache    unix - - n - 1 scache
showq     unix n - n - - showq
postlog   unix-dgram n - n - 1 postlogd
CF
  postfix -c "$dir/postfix/etc" check >/dev/null 2>&1 || true
  postfix -c "$dir/postfix/etc" start >/dev/null 2>&1 || {
    echo "mail_servers: postfix did not start" >&2
    cat "$dir/postfix/maillog" >&2 2>/dev/null
    return 1
  }
  _mail_wait_port "$smtp" || { echo "mail_servers: no SMTP on $smtp" >&2; return 1; }

  [ -n "$pop" ] || return 0
  mkdir -p "$dir/dovecot/run" "$dir/dovecot/state" "$dir/dovecot/home/$MAIL_TEST_POP_USER"
  chown -R 65534:65534 "$dir/dovecot/home"
  echo "$MAIL_TEST_POP_USER:{PLAIN}$MAIL_TEST_POP_PASSWORD" > "$dir/dovecot/users"
  cat > "$dir/dovecot/dovecot.conf" <<CF
base_dir = $dir/dovecot/run
state_dir = $dir/dovecot/state
log_path = $dir/dovecot/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
auth_verbose = yes
default_login_user = dovenull
default_internal_user = dovecot
first_valid_uid = 100
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/dovecot/users
}
userdb {
  driver = static
  args = uid=65534 gid=65534 home=$dir/dovecot/home/%u
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $pop
  }
  inet_listener pop3s {
    port = 0
  }
}
CF
  dovecot -c "$dir/dovecot/dovecot.conf" || {
    echo "mail_servers: dovecot did not start" >&2
    cat "$dir/dovecot/dovecot.log" >&2 2>/dev/null
    return 1
  }
  _mail_wait_port "$pop" || { echo "mail_servers: no POP3 on $pop" >&2; return 1; }
}

mail_servers_stop() {
  local dir=$1
  [ -f "$dir/dovecot/dovecot.conf" ] && dovecot -c "$dir/dovecot/dovecot.conf" stop >/dev/null 2>&1
  [ -f "$dir/postfix/etc/main.cf" ] && postfix -c "$dir/postfix/etc" stop >/dev/null 2>&1
  return 0
}

mail_servers_wait_delivery() {
  local dir=$1 box=$2 count=$3 i
  for i in $(seq 1 300); do
    [ "$(find "$dir/mail/$box/new" -type f 2>/dev/null | wc -l)" -ge "$count" ] && return 0
    sleep 0.1
  done
  return 1
}
