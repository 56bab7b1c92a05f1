# shellcheck shell=sh
# Sourced by every step that reads packaging/sources.lock: sets lock to the
# lock this run builds from, and committed_lock to the one the commit holds
# (TOLVANE_SOURCES_LOCK names another: a release rebuilt, a test).
#
# They differ only in CI, after make sources found that the committed lock
# no longer builds on this day's archive or toolchain and wrote what make
# update-sources would write now as build/sources/refreshed.lock
# (scripts/sources/sources.sh): that lock stands for that run alone (the
# same TOLVANE_RUN, which CI sets once for all its stages), and only while
# the committed lock is the very one it was refreshed from. A release
# outside CI builds from the committed lock or not at all, and a release
# signed with the real key refuses a refreshed lock (check-newer.sh).
# The sourcing script sets top first.
: "${top:?lock.sh: the sourcing script sets top}"
committed_lock=${TOLVANE_SOURCES_LOCK:-$top/packaging/sources.lock}
# TOLVANE_REFRESHED_LOCK moves it (a check that refreshes a lock of its own).
refreshed_lock=${TOLVANE_REFRESHED_LOCK:-$top/build/sources/refreshed.lock}
lock=$committed_lock
if [ "${CI:-}" = true ] && [ -n "${TOLVANE_RUN:-}" ] && [ -f "$refreshed_lock" ] && [ -f "$committed_lock" ] &&
  [ "$(sed -n '1s/^# Refreshed in CI from the lock of SHA-256 \([0-9a-f]*\), in run \([^ ,]*\),.*/\1 \2/p' "$refreshed_lock")" = \
    "$(sha256sum < "$committed_lock" | cut -c1-64) $TOLVANE_RUN" ]; then
  # shellcheck disable=SC2034 # the sourcing script reads it
  lock=$refreshed_lock
fi
