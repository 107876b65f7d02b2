#!/usr/bin/env bash
# Makes (once) a test certificate authority and two server certificates for 127.0.0.1 and
# localhost: server.crt signed by the CA, and untrusted.crt signed by a second, untrusted CA.
set -euo pipefail
d=${1:?folder}; mkdir -p "$d"; cd "$d"
[ -f server.crt ] && [ -f untrusted.crt ] && exit 0
ext="subjectAltName=IP:127.0.0.1,DNS:localhost
basicConstraints=CA:FALSE
keyUsage=digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth"
mkca() { # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$1.key" -out "$1.crt" 2>/dev/null
}
mkcert() { # name ca
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf '%s\n' "$ext" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -CAcreateserial -days 3650 \
    -extfile "$1.ext" -out "$1.crt" 2>/dev/null
}
mkca ca "Qavo Test CA"
mkca otherca "Untrusted Test CA"
mkcert server ca
mkcert untrusted otherca
