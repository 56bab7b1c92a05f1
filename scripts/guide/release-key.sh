#!/bin/sh
# The release key's fingerprint as the user's guide publishes it: the line
# `Release key fingerprint: FPR` of docs/verifying.md, printed once every
# check block of the guide names the same one. A block names it in its line
# `key=FPR` (POSIX shells) or `$key = 'FPR'` (PowerShell), and compares the
# key it fetches with it; a block left behind at a rotation would refuse
# every good download, or take the old key's.
#
#   scripts/guide/release-key.sh     prints FPR (NONE-YET before the first
#                                    signed release)
#
# Fails naming the file and line of each block that names another, and when
# the line is missing or there is no block at all to compare.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
page=$top/docs/verifying.md
[ -r "$page" ] || { echo "release-key: cannot read $page" >&2; exit 1; }
lines=$(grep -c '^Release key fingerprint: ' "$page" || true)
[ "$lines" = 1 ] ||
  { echo "release-key: docs/verifying.md must hold one line 'Release key fingerprint: FPR', not $lines" >&2; exit 1; }
fingerprint=$(sed -n 's/^Release key fingerprint: \(.*\)$/\1/p' "$page")
printf '%s\n' "$fingerprint" | grep -qx 'NONE-YET\|[0-9A-F]\{40\}' ||
  { echo "release-key: docs/verifying.md names '$fingerprint', neither NONE-YET nor 40 hex digits in capitals" >&2; exit 1; }
cd "$top"
# Every line of the pages that sets the block's key, in either shell.
found=$(grep -n "^[[:space:]]*key=\|^[[:space:]]*\\\$key = " README.md docs/*.md || true)
[ -n "$found" ] || { echo "release-key: no page of the guide holds a line key=... to compare" >&2; exit 1; }
wrong=$(printf '%s\n' "$found" | awk -v want="$fingerprint" '{
  line = $0
  sub(/^[^:]*:[0-9]*:[[:space:]]*/, "", line)
  if (line != "key=" want && line != "$key = '\''" want "'\''") {
    split($0, at, ":"); print at[1] ":" at[2] ": " line
  }
}')
if [ -n "$wrong" ]; then
  printf '%s\n' "$wrong" | sed "s/^/release-key: not the fingerprint of docs\/verifying.md ($fingerprint): /" >&2
  exit 1
fi
printf '%s\n' "$fingerprint"
