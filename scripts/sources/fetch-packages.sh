#!/bin/sh
# Unpacks into DIR the binary packages of ARCH that the run's sources file
# names for the NSS check (scripts/sources/decide.sh, which fetched them into
# the sources cache), each file checked against its digest there first, and
# prints the Debian release they are of. Asks the archive nothing.
#
#   scripts/sources/fetch-packages.sh ARCH DIR
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
lock=${TOLVANE_SOURCES_LOCK:-$top/build/sources.lock}
cache=${TOLVANE_SOURCES_CACHE:-/var/cache/tolvane-sources}
arch=$1 dir=$2
fail() { echo "fetch-packages: $*" >&2; exit 1; }
[ -f "$lock" ] || fail "no sources file $lock (scripts/sources/decide.sh writes it)"
files=$(awk -v a="$arch" '$1 == "file" && $2 ~ ":" a "$" { print $3 "  " $4 }' "$lock")
[ -n "$files" ] || fail "$lock names no package of the NSS check for $arch"
# One caller of this, tree.sh or decide.sh at a time (see decide.sh).
exec 9> "$cache/lock"
flock 9
(cd "$cache/files" && printf '%s\n' "$files" | sha256sum --quiet -c - >&2) ||
  fail "the cached packages for $arch are not those of $lock"
mkdir -p "$dir"
printf '%s\n' "$files" | while read -r _ name; do dpkg-deb -x "$cache/files/$name" "$dir"; done
awk -v a="$arch" '$1 == "binary" && $2 ~ ":" a "$" { split($2, k, ":"); print k[2]; exit }' "$lock"
