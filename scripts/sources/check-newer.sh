#!/bin/sh
# Refuses when Debian's archive serves whole a newer OpenSSL, curl or c-ares,
# in the release packaging/sources.lock takes it from, than the lock names:
# a security update is then taken by make update-sources and a commit, never
# passed over unseen. A newer version listed but not served whole is printed
# and does not refuse: no build could take it.
#
#   scripts/sources/check-newer.sh        (make release, before gathering)
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
lock=${TOLVANE_SOURCES_LOCK:-$top/packaging/sources.lock}
cache=${TOLVANE_SOURCES_CACHE:-/var/cache/tolvane-sources}
fail() { echo "check-newer: $*" >&2; exit 1; }
[ -f "$lock" ] || fail "no lock file $lock"
entries=$(awk '$1 == "source" && $2 ~ /^(openssl|curl|c-ares):/ { print $2 "=" $3 }' "$lock")
[ -n "$entries" ] || fail "$lock names no source of openssl, curl or c-ares"
mkdir -p "$cache"
exec 9> "$cache/lock"
flock 9
# shellcheck source=scripts/sources/archive.sh
. "$top/scripts/sources/archive.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

newer=""
for entry in $entries; do
  key=${entry%%=*} locked=${entry#*=}
  archive_key "$key" || fail "could not read the archive's lists for $key"
  listed=$(archive_listed "$key") || fail "could not list the archive's versions of $key"
  [ -n "$listed" ] || fail "Debian's ${key#*:} lists no ${key%%:*}"
  for version in $listed; do
    dpkg --compare-versions "$version" gt "$locked" || break
    if archive_fetch "$key" "$version" "$work/got"; then
      echo "check-newer: the archive serves $key $version whole, newer than $locked in $lock" >&2
      newer="$newer $key"
      break
    fi
    echo "check-newer: $key $version is newer than $locked but not served whole, so not taken:"
    archive_said "$work/got"
  done
done
[ -z "$newer" ] ||
  fail "newer security releases of$newer are served: make update-sources, review its diff and commit the lock before releasing"
echo "check-newer: the archive serves nothing newer whole than the lock's $(echo "$entries" | tr '=' ' ' | paste -sd, - | sed 's/,/, /g')"
