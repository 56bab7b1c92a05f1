#!/bin/sh
# Unpacks into DIR the binary packages of ARCH that packaging/sources.lock
# names for the NSS check, fetched into the sources cache when missing
# (scripts/sources/fetch.sh) and each checked against its digest, and prints
# the Debian release they are of.
#
#   scripts/sources/fetch-packages.sh ARCH DIR
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
cache=${TOLVANE_SOURCES_CACHE:-/var/cache/tolvane-sources}
arch=$1 dir=$2
fail() { echo "fetch-packages: $*" >&2; exit 1; }
[ -f "$lock" ] || fail "no lock file $lock"
# The sysroot's packages of a cross build (scripts/static/sysroot.sh) are not the check's.
files=$(lock_entries file ":$arch\$" | grep -v '^[^ ]*/sysroot:' | awk '{ print $2 "  " $3 }')
[ -n "$files" ] || fail "$lock names no package of the NSS check for $arch"
sh "$top/scripts/sources/fetch.sh"
# One caller of this, tree.sh or fetch.sh at a time (see archive.sh).
exec 9> "$cache/lock"
flock 9
(cd "$cache/files" && printf '%s\n' "$files" | sha256sum --quiet -c - >&2) ||
  fail "the cached packages for $arch are not those of $lock"
mkdir -p "$dir"
printf '%s\n' "$files" | while read -r _ name; do dpkg-deb -x "$cache/files/$name" "$dir"; done
lock_entries binary ":$arch\$" | grep -v '^[^ ]*/sysroot:' | awk '{ split($1, k, ":"); print k[2]; exit }'
