#!/bin/sh
# The PEM file KELVARIN_TRUSTED_CA names is embedded byte for byte, a bundle of several
# certificates as well as one; an edited file is embedded again by the next build; no file
# embeds nothing.   embedded_ca_test.sh <source folder> <scratch folder>
set -eu
source=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch/certs"
(cd "$scratch/certs" && sh "$source/tests/update/make_test_certificates.sh" >/dev/null 2>&1)
cat "$scratch/certs/ca.pem" > "$scratch/trusted.pem"

build() {
  cmake -S "$source/tests/update/embedded_ca" -B "$scratch/build" -G Ninja -DKELVARIN_SOURCE="$source" "$@" >/dev/null
  cmake --build "$scratch/build" >/dev/null
}
expect_embedded() {  # the file whose bytes the program must print
  "$scratch/build/print_trusted_ca" > "$scratch/printed"
  if ! cmp "$scratch/printed" "$1"; then echo "embedded text differs from $1"; exit 1; fi
}

build -DKELVARIN_TRUSTED_CA="$scratch/trusted.pem"
expect_embedded "$scratch/certs/ca.pem"
# The file edited into a bundle of two: the build alone picks it up.
cat "$scratch/certs/ca.pem" "$scratch/certs/selfsigned.pem" > "$scratch/trusted.pem"
cmake --build "$scratch/build" >/dev/null
expect_embedded "$scratch/trusted.pem"
build -DKELVARIN_TRUSTED_CA=
expect_embedded /dev/null
echo "embedded as given"
