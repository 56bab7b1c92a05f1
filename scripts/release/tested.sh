#!/bin/sh
# Notes that a check passed on a file as it is now: its SHA-256, its path in
# the tree, the commit and the run it passed in, and the check; one line in
# $TOLVANE_TESTED (default build/tested.txt). scripts/release/gather.sh
# ships a file only when every check of its line in scripts/release/shipped
# has a note of the file's own digest, from the commit and the run it
# gathers in.
#
#   scripts/release/tested.sh FILE CHECK
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
file=$1 check=$2
record=${TOLVANE_TESTED:-$top/build/tested.txt}
[ -f "$file" ] || { echo "tested: no $file" >&2; exit 1; }
path=$(cd "$(dirname "$file")" && pwd)/$(basename "$file")
path=${path#"$top"/}
commit=$(sh "$top/scripts/release/commit.sh")
mkdir -p "$(dirname "$record")"
# Checks that run side by side note their passes one at a time. A later
# pass of the same check on the same file replaces the earlier note.
exec 9> "$record.lock"
flock 9
touch "$record"
awk -v f="$path" -v c="$check" '{ line = $0; p = $2; $1 = $2 = $3 = $4 = ""; sub(/^ +/, "") } !(p == f && $0 == c) { print line }' \
  "$record" > "$record.new"
echo "$(sha256sum < "$file" | cut -c1-64) $path $commit ${TOLVANE_RUN:-none} $check" >> "$record.new"
mv "$record.new" "$record"
