#!/bin/sh
# Makes, in the current folder, a test CA and server certificates it signs (EC P-256):
#   good.pem       localhost and 127.0.0.1, valid now
#   otherhost.pem  only other.example, valid now
#   expired.pem    localhost and 127.0.0.1, valid for one day in 2020
#   selfsigned.pem localhost and 127.0.0.1, signed by its own key (not by the CA)
# each with its key beside it (name.key); the CA is ca.pem.
set -e
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key ca.key
openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj "/CN=Kelvarin Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
# "openssl ca" rather than "openssl x509 -req": only it sets a start date in the past.
printf '[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha256\npolicy=any\ncopy_extensions=copy\nunique_subject=no\n[any]\ncommonName=supplied\n' > ca.cnf
: > index.txt
echo 01 > serial
sign() {  # name subjectAltName start end
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1" -addext "subjectAltName=$2"
  openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in "$1.csr" -out "$1.pem" \
    -startdate "$3" -enddate "$4" 2>/dev/null
}
now=$(date -u -d '-1 hour' +%Y%m%d%H%M%SZ)
later=$(date -u -d '+2 days' +%Y%m%d%H%M%SZ)
sign good "DNS:localhost,IP:127.0.0.1" "$now" "$later"
sign otherhost "DNS:other.example" "$now" "$later"
sign expired "DNS:localhost,IP:127.0.0.1" 20200101000000Z 20200102000000Z
key selfsigned.key
openssl req -x509 -new -key selfsigned.key -out selfsigned.pem -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
