#!/bin/sh
# Puts every file that packaging/sources.lock names into the sources cache,
# $TOLVANE_SOURCES_CACHE/files (default /var/cache/tolvane-sources, outside
# the clone), and checks each against the lock's SHA-256. A file missing
# there is fetched from Debian's archive at exactly the lock's version;
# nothing here chooses a version (make update-sources does, in a commit).
#
#   scripts/sources/fetch.sh
#
# The lock is the one this run builds from (lock.sh). Exits 3 when the
# archive no longer serves one of its versions whole, printing that line of
# the lock as stale.sh does; 1 on any other fault.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
fail() { echo "sources: $*" >&2; exit 1; }
[ -f "$lock" ] || fail "no lock file $lock"
files=$(lock_sums) || fail "$lock names no file"
# One caller at a time fetches or checks (archive.sh holds the cache's lock).
# shellcheck source=scripts/sources/archive.sh
. "$top/scripts/sources/archive.sh"

# The keys with a file not in the cache as the lock has it, a release at a time.
wanted=$(lock_entries file | while read -r key sum name; do
  [ -f "$cache/files/$name" ] && [ "$(sha256sum < "$cache/files/$name" | cut -c1-64)" = "$sum" ] || echo "$key"
done | sort -u -t: -k2,3 -k1,1)
for key in $wanted; do
  version=$(lock_version "$key") || fail "$lock names files of $key but no version of it"
  work="$cache/fetch"
  # Lists that cannot be read say nothing of the version.
  archive_key "$key" || fail "could not read the archive's lists for $key"
  archive_fetch "$key" "$version" "$work" || {
    archive_said "$work" >&2
    echo "sources: the archive no longer serves $key $version whole (apt above): make update-sources takes the newest it serves" >&2
    # The line of the lock that no longer builds, as stale.sh words one.
    echo "$(lock_line "$key"): the archive no longer serves it whole"
    exit 3
  }
  echo "sources: fetched $key $version" >&2
  lock_sums "$key" | (cd "$work" && sha256sum --quiet -c -) ||
    fail "the archive's files of $key $version are not those of $lock"
  cp "$work"/* "$cache/files/"
done
rm -rf "$cache/fetch" "$cache/fetch.log"
printf '%s\n' "$files" | (cd "$cache/files" && sha256sum --quiet -c -) ||
  fail "the files in $cache/files do not match $lock"
