#!/bin/sh
# Makes a throwaway PKI for the loopback TLS servers of the wine tests and the
# benchmark: self-signed RSA CAs and EC P-256 server certificates signed by
# the first CA, valid for two days. Nothing secret ever leaves the build tree.
#
# The CAs are RSA because wine's crypt32 (8.0) refuses an ECDSA signature
# whose r or s is shorter than the curve's 32 bytes, one signature in 128:
# with an EC CA and three leaves, the Schannel test under wine failed about
# one run in forty with "not trusted". An RSA signature is always as long as
# its modulus.
#
#   scripts/common/make-test-pki.sh DIR CA [CA...] -- NAME=HOST[=expired] [NAME=HOST...]
#
# writes DIR/CA.pem and DIR/CA.key for each CA, and DIR/NAME.pem and
# DIR/NAME.key, a certificate for HOST, for each NAME=HOST. With =expired,
# the certificate's two days ended four weeks ago (signed under faketime).
set -eu
dir=$1
shift
mkdir -p "$dir"
cd "$dir"
issuer=""
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$1.key" -out "$1.pem" \
    -subj "/CN=tolvane test $1" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  [ -n "$issuer" ] || issuer=$1
  shift
done
[ $# -gt 0 ] && shift
for pair in "$@"; do
  name=${pair%%=*} host=${pair#*=}
  when=""
  case "$host" in
    *=expired) host=${host%=expired} when="faketime -f -30d" ;;
  esac
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$name.key" -out "$name.csr" \
    -subj "/CN=$host" 2>/dev/null
  printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$host" > "$name.ext"
  $when openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial -days 2 \
    -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
done
