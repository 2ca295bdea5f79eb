# A test certificate authority made afresh for each run with the openssl
# command, and the server certificates the TLS tests need, all for the
# name localhost (Wine's Schannel matches no IP address in a certificate).
#
#   test_ca_make DIR
#
# DIR/ca.pem, DIR/ca.der   the root to trust in the prefix's machine ROOT store
# DIR/KEY.pem              one RSA key for every server certificate
# Server files, each the certificate followed by the chain the server sends:
#   good.pem      localhost, issued by the root
#   chain.pem     localhost, issued by an intermediate CA, with the intermediate
#   partial.pem   the same certificate without the intermediate
#   expired.pem   localhost, issued by the root, valid 2020-2021 only
#   wrongname.pem mail.elsewhere.test, issued by the root
#   untrusted.pem localhost, issued by another root that nobody trusts, with it
# shellcheck shell=bash

_test_ca_config() {
  local dir=$1
  mkdir -p "$dir/newcerts"
  : > "$dir/index.txt"
  echo 1000 > "$dir/serial"
  cat > "$dir/ca.cnf" <<CF
[ ca ]
default_ca = this_ca
[ this_ca ]
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no
[ any_name ]
commonName = supplied
[ server ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:\${ENV::TEST_CA_NAME}
[ intermediate ]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CF
}

# A self-signed root in DIR (ca.key, ca.pem).
_test_ca_root() {
  local dir=$1 name=$2
  _test_ca_config "$dir"
  openssl genrsa -out "$dir/ca.key" 2048 2>/dev/null
  openssl req -x509 -new -key "$dir/ca.key" -sha256 -days 30 -subj "/CN=$name" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" -out "$dir/ca.pem"
}

# _test_ca_sign CADIR EXTENSION NAME OUT [openssl ca date options]
_test_ca_sign() {
  local ca=$1 ext=$2 name=$3 out=$4 key=$5
  shift 5
  openssl req -new -key "$key" -subj "/CN=$name" -out "$out.csr"
  TEST_CA_NAME=$name openssl ca -batch -notext -config "$ca/ca.cnf" -extensions "$ext" \
    -in "$out.csr" -out "$out" "$@" 2>/dev/null
  rm -f "$out.csr"
}

test_ca_make() {
  local dir=$1
  mkdir -p "$dir/root" "$dir/inter" "$dir/rogue"
  _test_ca_root "$dir/root" "Kestrelon Test Root $$"
  _test_ca_root "$dir/rogue" "Unknown Root $$"
  openssl genrsa -out "$dir/key.pem" 2048 2>/dev/null
  openssl genrsa -out "$dir/inter/ca.key" 2048 2>/dev/null
  _test_ca_config "$dir/inter"
  _test_ca_sign "$dir/root" intermediate "Kestrelon Test Intermediate $$" "$dir/inter/ca.pem" \
    "$dir/inter/ca.key" -days 30 || return 1

  local days=(-days 30)
  _test_ca_sign "$dir/root" server localhost "$dir/good.pem" "$dir/key.pem" "${days[@]}" &&
  _test_ca_sign "$dir/inter" server localhost "$dir/partial.pem" "$dir/key.pem" "${days[@]}" &&
  _test_ca_sign "$dir/root" server localhost "$dir/expired.pem" "$dir/key.pem" \
    -startdate 20200101000000Z -enddate 20210101000000Z &&
  _test_ca_sign "$dir/root" server mail.elsewhere.test "$dir/wrongname.pem" "$dir/key.pem" \
    "${days[@]}" &&
  _test_ca_sign "$dir/rogue" server localhost "$dir/untrusted.pem" "$dir/key.pem" "${days[@]}" ||
    return 1
  cat "$dir/partial.pem" "$dir/inter/ca.pem" > "$dir/chain.pem"
  cat "$dir/rogue/ca.pem" >> "$dir/untrusted.pem"
  cp "$dir/root/ca.pem" "$dir/ca.pem"
  openssl x509 -in "$dir/ca.pem" -outform DER -out "$dir/ca.der"
}
