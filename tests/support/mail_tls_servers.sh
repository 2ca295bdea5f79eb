# The mail servers of tests/support/mail_servers.sh with TLS and
# authentication, as a provider or a company's submission server has them:
# certificates from the test CA (tests/support/test_ca.sh), SMTP AUTH
# through Dovecot's SASL, and TLS on every way in that the client offers.
#
#   mail_tls_servers_start DIR CADIR
#   mail_servers_stop DIR, mail_servers_wait_delivery DIR MAILBOX COUNT
#
# Ports (127.0.0.1), certificate for localhost unless said otherwise:
#   2960 submission: STARTTLS, then AUTH (PLAIN, LOGIN) through Dovecot;
#        nothing is accepted without both
#   2961 SMTP with TLS from the first byte, AUTH through Dovecot
#   2962 POP3 offering STLS
#   2963 POP3 with TLS from the first byte
#   2964 plain SMTP that offers no STARTTLS (mail_servers.sh's port)
#   2965, 2966, 2967 submission like 2960 with the expired, the wrong-name
#        and the unknown root's certificate
# Users: kestrel/pop-secret (POP, and SMTP AUTH too), sender/smtp-secret.
# shellcheck shell=bash

_mail_tls_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$_mail_tls_here/mail_servers.sh"

MAIL_TEST_SMTP_USER=sender
MAIL_TEST_SMTP_PASSWORD=smtp-secret

mail_tls_servers_start() {
  local dir=$1 ca=$2 port
  for port in $(seq 2960 2967); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "mail_tls_servers: port $port is already in use" >&2
      return 1
    fi
  done
  mail_servers_start "$dir" 2964 2962 || return 1

  # Each server sends its certificate with the chain above it.
  mkdir -p "$dir/tls"
  local name
  for name in good expired wrongname untrusted; do
    cat "$ca/$name.pem" > "$dir/tls/$name.pem"
  done
  cp "$ca/key.pem" "$dir/tls/key.pem"
  chmod 644 "$dir/tls/"*.pem

  local etc=$dir/postfix/etc
  cat >> "$etc/main.cf" <<CF
smtpd_tls_cert_file = $dir/tls/good.pem
smtpd_tls_key_file = $dir/tls/key.pem
smtpd_tls_loglevel = 1
smtpd_sasl_type = dovecot
smtpd_sasl_path = private/auth
CF
  local submission="-o smtpd_tls_security_level=encrypt -o smtpd_sasl_auth_enable=yes
    -o smtpd_tls_auth_only=yes -o smtpd_client_restrictions=permit_sasl_authenticated,reject
    -o smtpd_relay_restrictions=permit_sasl_authenticated,reject"
  {
    echo "127.0.0.1:2960 inet n - n - - smtpd $submission"
    echo "127.0.0.1:2961 inet n - n - - smtpd -o smtpd_tls_wrappermode=yes -o smtpd_sasl_auth_enable=yes"
    echo "  -o smtpd_client_restrictions=permit_sasl_authenticated,reject"
    echo "  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject"
    echo "127.0.0.1:2965 inet n - n - - smtpd $submission -o smtpd_tls_cert_file=$dir/tls/expired.pem"
    echo "127.0.0.1:2966 inet n - n - - smtpd $submission -o smtpd_tls_cert_file=$dir/tls/wrongname.pem"
    echo "127.0.0.1:2967 inet n - n - - smtpd $submission -o smtpd_tls_cert_file=$dir/tls/untrusted.pem"
    echo "tlsmgr unix - - n 1000? 1 tlsmgr"
  } | sed 's/^    -o/  -o/' >> "$etc/master.cf"

  # Dovecot again, now with TLS, the POP3S port and the SASL socket for
  # Postfix (inside Postfix's queue directory, where smtpd looks).
  dovecot -c "$dir/dovecot/dovecot.conf" stop >/dev/null 2>&1
  local i
  for i in $(seq 1 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/2962") 2>/dev/null || break
    sleep 0.1
  done
  echo "$MAIL_TEST_SMTP_USER:{PLAIN}$MAIL_TEST_SMTP_PASSWORD" >> "$dir/dovecot/users"
  sed -i -e 's/^ssl = no$/ssl = required/' \
    -e 's/^disable_plaintext_auth = no$/disable_plaintext_auth = yes/' \
    -e 's/^auth_mechanisms = plain$/auth_mechanisms = plain login/' \
    -e '/inet_listener pop3s {/,/}/s/port = 0/port = 2963\n    ssl = yes/' \
    "$dir/dovecot/dovecot.conf"
  cat >> "$dir/dovecot/dovecot.conf" <<CF
ssl_cert = <$dir/tls/good.pem
ssl_key = <$dir/tls/key.pem
service auth {
  unix_listener $dir/postfix/queue/private/auth {
    mode = 0660
    user = postfix
    group = postfix
  }
}
CF
  dovecot -c "$dir/dovecot/dovecot.conf" || {
    echo "mail_tls_servers: dovecot did not start" >&2
    cat "$dir/dovecot/dovecot.log" >&2 2>/dev/null
    return 1
  }
  postfix -c "$etc" reload >/dev/null 2>&1 || {
    echo "mail_tls_servers: postfix did not reload" >&2
    return 1
  }
  for port in 2960 2961 2962 2963 2965 2966 2967; do
    _mail_wait_port "$port" || { echo "mail_tls_servers: nothing on port $port" >&2; return 1; }
  done
}
