#!/bin/sh
# The root record KELVARIN_UPDATE_ROOT names is embedded byte for byte; an edited file is
# embedded again by the next build; no file embeds nothing; a file that is not a root record, or
# public keys set beside it, stop the configuration.   embedded_root_test.sh <source> <scratch>
set -eu
source=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch"
printf 'kelvarin-root 1\nversion=1\nexpires=never\nroot-key=AAAA"\\n\nsignature=x==\n' > "$scratch/root.txt"

configure() {
  cmake -S "$source/tests/update/embedded_root" -B "$scratch/build" -G Ninja -DKELVARIN_SOURCE="$source" \
    -DKELVARIN_UPDATE_PUBLIC_KEYS= "$@" >"$scratch/configure.log" 2>&1
}
expect_embedded() {  # the file whose bytes the program must print
  cmake --build "$scratch/build" >/dev/null
  "$scratch/build/print_update_root" > "$scratch/printed"
  if ! cmp "$scratch/printed" "$1"; then echo "embedded text differs from $1"; exit 1; fi
}
expect_refused() {  # the configuration fails with this message
  if configure "$@"; then echo "configured with $*"; exit 1; fi
  grep -q "$refusal" "$scratch/configure.log" || { cat "$scratch/configure.log"; exit 1; }
}

configure -DKELVARIN_UPDATE_ROOT="$scratch/root.txt"
expect_embedded "$scratch/root.txt"
printf 'kelvarin-root 1\nversion=2\n' > "$scratch/root.txt"
expect_embedded "$scratch/root.txt"
configure -DKELVARIN_UPDATE_ROOT=
expect_embedded /dev/null
refusal="names the release keys"
expect_refused -DKELVARIN_UPDATE_ROOT="$scratch/root.txt" -DKELVARIN_UPDATE_PUBLIC_KEYS=gmFQfuvxCJKfb0S0Mw5zZV4c98S9bxIO2EjpJ2nhcVQ=
printf 'kelvarin-release 1\n' > "$scratch/release.txt"
refusal="not a root record"
expect_refused -DKELVARIN_UPDATE_ROOT="$scratch/release.txt" -DKELVARIN_UPDATE_PUBLIC_KEYS=
echo "embedded as given"
