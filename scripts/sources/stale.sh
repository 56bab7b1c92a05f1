#!/bin/sh
# Prints each line of the lock that no longer builds on this day's archive
# and this machine, with why: a source or binary package at a version that
# Debian's archive no longer lists (it keeps only the current one of each
# suite), and a toolchain package older than the one installed here. Prints
# nothing when every line still builds; fails when it cannot tell (the
# archive's lists could not be read, a compiler is missing). A version
# listed but not served whole is found when it is fetched (fetch.sh, which
# make sources runs next in CI).
#
#   scripts/sources/stale.sh [LOCK]      the lock this run builds from
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
lock=${1:-$lock}
fail() { echo "stale: $*" >&2; exit 1; }
[ -f "$lock" ] || fail "no lock file $lock"
entries=$(lock_lines source,binary | awk '{ print $2, $3, $1 }')
[ -n "$entries" ] || fail "$lock names no package"
# shellcheck source=scripts/sources/archive.sh
. "$top/scripts/sources/archive.sh"

# A release's lists at a time, as fetch.sh reads them.
printf '%s\n' "$entries" | sort -t: -k2,3 -k1,1 | while read -r key version kind; do
  archive_listed "$key" || fail "could not read the archive's lists for $key"
  printf '%s\n' "$listed" | grep -qxF -- "$version" && continue
  echo "$kind $key $version: the archive lists ${listed:+only }$(echo "${listed:-no version of it}" | paste -sd' ' -)"
done

installed=$(sh "$top/scripts/sources/toolchain.sh" --unchecked --all) || fail "could not tell this machine's toolchain"
lock_entries toolchain | while read -r package version; do
  have=$(printf '%s\n' "$installed" | awk -v p="$package" '$(NF - 1) == p { print $NF; exit }')
  [ -n "$have" ] || continue
  if dpkg --compare-versions "$have" gt "$version"; then echo "toolchain $package $version: this machine has $have"; fi
done
