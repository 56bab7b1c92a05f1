#!/bin/sh
# Shows that the release refuses a file that is not the one tested: gathers
# again, into a scratch folder, against copies of the notes in which the
# empty-root check of the amd64 static file passed on other bytes, in
# another commit, or in another run. Each gather must fail, and name that
# file.
#
#   scripts/release/try-refusal.sh
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
record=${TOLVANE_TESTED:-build/tested.txt}
file="build/static/tolvane-$(sh scripts/common/version.sh)-linux-amd64"
scratch=$(mktemp -d /tmp/tolvane-refusal.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
for change in "1 other bytes" "3 another commit" "4 another run"; do
  field=${change%% *}
  awk -v f="$file" -v n="$field" '$2 == f && $5 == "empty-root" { $n = "0000000000000000" } { print }' \
    "$record" > "$scratch/tested.txt"
  cmp -s "$record" "$scratch/tested.txt" && { echo "try-refusal: no note of the empty-root check on $file to change" >&2; exit 1; }
  status=0
  TOLVANE_TESTED="$scratch/tested.txt" TOLVANE_RELEASE_DIR="$scratch/release" sh scripts/release/gather.sh \
    > "$scratch/out" 2>&1 || status=$?
  [ "$status" != 0 ] || { echo "try-refusal: the release gathered a file whose check passed on ${change#* }" >&2; exit 1; }
  grep -q "^release: refused $file: it is .*0000000000000000" "$scratch/out" ||
    { echo "try-refusal: with the check noted on ${change#* }, the release failed without naming $file:" >&2; cat "$scratch/out" >&2; exit 1; }
  echo "try-refusal: with the empty-root check noted on ${change#* }, the release refused, saying:"
  grep "^release: refused" "$scratch/out" | sed 's/^/  /'
done
