#!/bin/sh
# Prints the path of a source package's tree, unpacked from the files that
# packaging/sources.lock names (fetched by scripts/sources/fetch.sh). An
# earlier tree is used only if unpacked from files with those digests and its
# own files are unchanged; otherwise it is unpacked anew from the cached
# files, checked first.
#
#   scripts/sources/tree.sh PACKAGE:RELEASE      openssl:trixie, say
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
cache=${TOLVANE_SOURCES_CACHE:-/var/cache/tolvane-sources}
key=${1:?usage: tree.sh PACKAGE:RELEASE}
pkg=${key%:*}
fail() { echo "sources: $*" >&2; exit 1; }
[ -f "$lock" ] || fail "no lock file $lock"
version=$(lock_version "$key" source) || fail "$lock names no version of $key"
files=$(lock_sums "$key" || true)
tree="$cache/trees/${pkg}_$version"
# One caller of this or fetch.sh at a time (see archive.sh).
mkdir -p "$cache/trees"
exec 9> "$cache/lock"
flock 9

# The digest of every file in a tree, and of their names.
tree_digest() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -c1-64); }

if [ -f "$tree.from" ] && [ -d "$tree" ] &&
  [ "$(sed -n '1,/^tree /{/^tree /!p}' "$tree.from")" = "$files" ] &&
  [ "$(sed -n 's/^tree //p' "$tree.from")" = "$(tree_digest "$tree")" ]; then
  echo "$tree"
  exit 0
fi

echo "sources: unpacking $pkg $version" >&2
(cd "$cache/files" && printf '%s\n' "$files" | sha256sum --quiet -c -) ||
  fail "the cached files of $pkg $version are not those of $lock (scripts/sources/fetch.sh fetches them)"
rm -rf "$tree" "$tree.from" "$tree.new"
dsc=$(printf '%s\n' "$files" | awk '$2 ~ /\.dsc$/ { print $2 }')
[ -n "$dsc" ] || fail "$lock names no .dsc of $pkg"
# The digests were checked just above against the lock;
# dpkg-source's own check of signatures needs a keyring we do not use.
dpkg-source --no-check -x "$cache/files/$dsc" "$tree.new" > "$tree.log" 2>&1 ||
  { cat "$tree.log" >&2; fail "dpkg-source could not unpack $dsc"; }
{
  printf '%s\n' "$files"
  echo "tree $(tree_digest "$tree.new")"
} > "$tree.from.new"
mv "$tree.new" "$tree"
mv "$tree.from.new" "$tree.from"
# Trees of versions the lock does not name go only when no build holds
# trees.use shared (use.sh): another clone's run may still be compiling one.
exec 8> "$cache/trees.use"
if flock -n -x 8; then
  for old in "$cache/trees/${pkg}"_*; do
    name=$(basename "$old" | sed 's/\.\(from\|log\)$//')
    lock_entries source | awk -v n="$name" '{ split($1, k, ":"); if (k[1] "_" $2 == n) found = 1 } END { exit !found }' ||
      rm -rf "$old"
  done
fi
exec 8>&-
echo "$tree"
