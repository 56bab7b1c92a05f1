#!/bin/sh
# make sources: every file of the lock in the sources cache, checked
# (fetch.sh). Outside CI that is exactly the committed lock, or a failure
# naming what the archive no longer serves: a release is built from what a
# commit names. In CI a committed lock that no longer builds on this day's
# archive or toolchain (stale.sh, or a version the archive no longer serves
# whole) gives way, for this run alone, to what make update-sources would
# write now (update.sh --into), each file checked against the archive's
# signed index as every fetch is; a line says so for each package it
# changes, and the run goes on. Debian keeps only the current version of a
# package, so without this every commit's CI would fail at the archive's
# next kernel-headers or OpenSSL update, whatever it changed. The release
# gathered from such a run says so (gather.sh); outside CI, make release
# refuses the stale lock (check-newer.sh).
#
#   scripts/sources/sources.sh          (make sources)
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
fail() { echo "sources: $*" >&2; exit 1; }
# Each run decides afresh.
rm -f "$refreshed_lock" "$refreshed_lock.diff" "$refreshed_lock.why"
[ "${CI:-}" = true ] || exec sh "$top/scripts/sources/fetch.sh"

stale=$(sh "$top/scripts/sources/stale.sh" "$committed_lock") || fail "could not tell whether $committed_lock still builds"
mkdir -p "$(dirname "$refreshed_lock")"
if [ -z "$stale" ]; then
  status=0
  stale=$(sh "$top/scripts/sources/fetch.sh") || status=$?
  # 3: a version the archive lists (stale.sh, above) but no longer serves whole.
  [ "$status" = 3 ] || exit "$status"
fi
echo "sources: $committed_lock no longer builds on this day's archive and toolchain:"
printf '%s\n' "$stale" | sed 's/^/  /'
echo "sources: this run (CI) takes what make update-sources would write now, as $refreshed_lock"
log=$refreshed_lock.log
sh "$top/scripts/sources/update.sh" --into "$refreshed_lock" > "$log" 2>&1 ||
  { sed 's/^/  | /' "$log" >&2; rm -f "$refreshed_lock" "$refreshed_lock.diff"; fail "the lock could not be refreshed (make update-sources, above)"; }
# Why, for the release's list of sources (gather.sh).
printf '%s\n' "$stale" > "$refreshed_lock.why"
# Every later step of this run must now read it.
. "$top/scripts/sources/lock.sh"
[ "$lock" = "$refreshed_lock" ] ||
  fail "$refreshed_lock was written, but this run's steps would not read it (TOLVANE_RUN is '${TOLVANE_RUN:-}')"

# One line for each package whose version the refresh changes.
STALE=$stale awk '
  BEGIN { n = split(ENVIRON["STALE"], s, "\n"); for (i = 1; i <= n; i++) { split(s[i], f, " "); why[f[2]] = substr(s[i], index(s[i], ": ") + 2) } }
  FNR == 1 { file++ }
  $1 ~ /^(source|binary|toolchain|indexed)$/ { v[file, $2] = $3; k[$2] = 1 }
  END {
    for (key in k) {
      old = v[1, key]; new = v[2, key]
      if (old == new) continue
      if (old == "") line = sprintf("sources: %s %s, which the lock does not name, taken", key, new)
      else if (new == "") line = sprintf("sources: %s %s no longer taken", key, old)
      else line = sprintf("sources: %s %s taken where the lock names %s%s", key, new, old, key in why ? ": " why[key] : ", as the newest served")
      print line | "sort"
    }
  }' "$committed_lock" "$refreshed_lock"
echo "sources: what make update-sources would change, to be reviewed and committed:"
sed 's/^/  /' "$refreshed_lock.diff"
sh "$top/scripts/sources/fetch.sh"
