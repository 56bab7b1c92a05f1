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

# The lock's readers: every step reads it through these, so that its format
# (KIND KEY FIELD..., as the lock's header gives it) is spelled here alone.
#
# lock_lines KINDS [KEY-REGEX]  the lines of KINDS (',' between; * for
#     every line, comments too) whose key matches the extended regular
#     expression KEY-REGEX (no backslashes), whole and as written: what a
#     cache is keyed by
# lock_entries KINDS [KEY-REGEX]  the same lines without their kind
# lock_line KEY        the line of source or binary KEY; fails for none
# lock_version KEY [KINDS]  the version of KEY, a source or binary one or
#     one of KINDS; fails for none
# lock_sums [KEY]      KEY's files, or all of them, as sha256sum -c reads
#     them (SHA256, two spaces, NAME); fails for none
# lock_toolchain PACKAGE  the version of toolchain PACKAGE; fails for none
# lock_refreshed_on    the day a refreshed lock was written (YYYY-MM-DD)
lock_lines() {
  awk -v kinds=",$1," -v re="${2:-}" '(kinds == ",*," || (!/^#/ && index(kinds, "," $1 ","))) && (re == "" || $2 ~ re)' "$lock"
}
lock_entries() {
  lock_lines "$@" | sed 's/^[^ ]* //'
}
lock_line() {
  awk -v k="$1" '($1 == "source" || $1 == "binary") && $2 == k { print; found = 1; exit } END { exit !found }' "$lock"
}
lock_version() {
  awk -v k="$1" -v kinds=",${2:-source,binary}," 'index(kinds, "," $1 ",") && $2 == k { print $3; found = 1; exit }
    END { exit !found }' "$lock"
}
lock_sums() {
  awk -v k="${1:-}" '$1 == "file" && (k == "" || $2 == k) { print $3 "  " $4; found = 1 } END { exit !found }' "$lock"
}
lock_toolchain() {
  awk -v p="$1" '$1 == "toolchain" && $2 == p { print $3; found = 1; exit } END { exit !found }' "$lock"
}
lock_refreshed_on() {
  sed -n '1s/.*, on \([0-9-]*\):$/\1/p' "$lock"
}
