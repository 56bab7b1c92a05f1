#!/bin/sh
# Refuses a release from a lock that the archive has moved past: one that
# names a version Debian's archive no longer lists, or a toolchain older
# than this machine's (stale.sh), naming each such line; or one older than
# an OpenSSL, curl or c-ares that the archive serves whole in the release it
# takes them from, so that a security update is taken by make update-sources
# and a commit, never passed over unseen. A newer version listed but not
# served whole is printed and does not refuse: no build could take it.
# In CI it says all this and goes on: CI tests the commit on any day the
# archive serves, from a refreshed lock where need be (sources.sh), and a
# release outside CI is the one that must be built from the committed lock.
#
#   scripts/sources/check-newer.sh        (make release, before gathering)
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
fail() { echo "check-newer: $*" >&2; exit 1; }
[ -f "$lock" ] || fail "no lock file $lock"
entries=$(lock_entries source '^(openssl|curl|c-ares):' | sed 's/ /=/')
[ -n "$entries" ] || fail "$lock names no source of openssl, curl or c-ares"
# Before archive.sh takes the sources cache's lock, which stale.sh takes too.
stale=$(sh "$top/scripts/sources/stale.sh" "$lock") || fail "could not tell whether $lock still builds"
# shellcheck source=scripts/sources/archive.sh
. "$top/scripts/sources/archive.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

newer=""
for entry in $entries; do
  key=${entry%%=*} locked=${entry#*=}
  archive_listed "$key" || fail "could not read the archive's lists for $key"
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
if [ -n "$stale" ]; then
  echo "check-newer: $lock names what no longer builds on this day's archive and toolchain:" >&2
  printf '%s\n' "$stale" | sed 's/^/  /' >&2
fi
if [ "$lock" != "$committed_lock" ]; then
  # CI is also said by shells and tools that are not ours: only a run with
  # a key made for it alone may release from a refreshed lock.
  [ "${TOLVANE_THROWAWAY_KEY:-}" = 1 ] ||
    fail "this run builds from $lock, refreshed from $committed_lock (make sources with CI=true), and a release signed with the real key is built from the committed lock alone"
  echo "check-newer: this run (CI) builds from $lock, refreshed from $committed_lock, which no longer built (make sources)"
fi
if [ -z "$newer" ] && [ -z "$stale" ]; then
  echo "check-newer: the archive serves nothing newer whole than the lock's $(echo "$entries" | tr '=' ' ' | paste -sd, - | sed 's/,/, /g'), and lists every version it names"
  exit 0
fi
if [ "${CI:-}" = true ]; then
  echo "check-newer: CI goes on; a release outside CI refuses this lock until make update-sources and a commit take the above"
  exit 0
fi
[ -z "$stale" ] ||
  fail "the release is built from what a commit names, and $lock no longer builds as it stands (above): make update-sources, review its diff and commit the lock before releasing"
fail "newer security releases of$newer are served: make update-sources, review its diff and commit the lock before releasing"
