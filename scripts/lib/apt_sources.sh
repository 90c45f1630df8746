# Source-package entries for a private apt state: each Debian (binary) entry of the machine's
# own apt configuration, copied as a deb-src entry. Sourced by scripts/build-windows.
#
#   write_source_entries OUTPUT [PARTS_DIR] [LIST_FILE]
#
# Empties OUTPUT, then writes there one .sources file per deb822 file in PARTS_DIR (default
# /etc/apt/sources.list.d) that has a deb entry, and src.list from LIST_FILE's "deb " lines
# (default /etc/apt/sources.list). Returns non-zero, with a message, when nothing was copied.
write_source_entries() {
  local parts=$1 entries=${2:-/etc/apt/sources.list.d} list=${3:-/etc/apt/sources.list}
  mkdir -p "$parts"
  rm -f "$parts"/*
  local n=0 f
  for f in "$entries"/*.sources; do
    [ -f "$f" ] || continue
    grep -q '^Types:.*\bdeb\b' "$f" || continue
    # The count goes up in its own statement: an expansion inside the redirection of an
    # outside command happens in that command's child, and would leave n at 0.
    sed -E 's/^Types:.*/Types: deb-src/' "$f" > "$parts/src-$n.sources"
    n=$((n + 1))
  done
  if [ -f "$list" ]; then
    grep -E '^deb ' "$list" | sed 's/^deb /deb-src /' > "$parts/src.list" || true
  fi
  ls "$parts" | grep -q . || { echo "build-windows: no Debian apt entry to copy" >&2; return 1; }
}
