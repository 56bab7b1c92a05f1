#!/usr/bin/env bash
# The user's guide's block NAME, the fenced block right after its line
# <!-- recipe: NAME --> in README.md or one of the pages of docs/, for the
# checks that follow it as written. The checks name a block, not a page, so
# a block can move to another page with its marker and the checks follow.
#
#   scripts/guide/recipe.sh NAME
#       prints the block, without its fences
#   scripts/guide/recipe.sh NAME run DIR OUT [DEB]
#       runs it with bash -e in DIR as a paste into a terminal runs it: the
#       shell reads the block line by line from its input, so a command that
#       asks a question gets the block's next line as its answer, with any
#       tolvane_*.deb it names standing for DEB; leaves the block as run in
#       OUT.sh and what it printed in OUT.out, and shows both on failure
#
# Fails, naming the block, when there is no such marker, more than one (in
# all the pages together),
# something other than a fenced block after it, or an empty block: a check
# must never run nothing and pass. Functions and variables that the caller
# exports (an `editor` that writes the test's settings, say) reach the block.
#
# With RECIPE_KEY set (40 hex digits), a block's line `key=...` and
# PowerShell's `$key = '...'` name that fingerprint in place of the guide's:
# the checks sign with a key of their own, and the blocks compare the key
# they fetch with the fingerprint written in them.
set -euo pipefail

usage() { echo "usage: scripts/guide/recipe.sh NAME [run DIR OUT [DEB]]" >&2; exit 2; }
case $# in
  1) ;;
  4 | 5) [ "$2" = run ] || usage ;;
  *) usage ;;
esac
name=$1
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
shopt -s nullglob
pages=("$top/README.md" "$top"/docs/*.md)
shopt -u nullglob
status=0
block=$(awk -v marker="<!-- recipe: $name -->" '
  FNR == 1 { state = 0 }
  $0 == marker { found++; where = where " " FILENAME; state = 1; next }
  state == 1 && /^```/ { state = 2; next }
  state == 1 && NF { bad = 1; state = 0; next }
  state == 2 && /^```/ { state = 0; next }
  state == 2 { print; lines++ }
  END {
    if (found > 1) { print where > "/dev/stderr"; exit 3 }
    if (found != 1) exit 3
    if (bad) exit 4
    if (!lines) exit 5
  }
' "${pages[@]}") || status=$?
case $status in
  0) ;;
  3) echo "recipe: the guide (README.md and docs/*.md) must mark one block '$name' (<!-- recipe: $name -->)" >&2; exit 1 ;;
  4) echo "recipe: the marker of '$name' is not followed by a fenced block" >&2; exit 1 ;;
  5) echo "recipe: the block '$name' is empty" >&2; exit 1 ;;
  *) echo "recipe: could not read the guide's pages" >&2; exit 1 ;;
esac

if [ -n "${RECIPE_KEY+set}" ]; then
  printf '%s\n' "$RECIPE_KEY" | grep -qx '[0-9A-F]\{40\}' ||
    { echo "recipe: RECIPE_KEY is '$RECIPE_KEY', not a fingerprint of 40 hex digits in capitals" >&2; exit 1; }
  block=$(printf '%s\n' "$block" | sed -e "s/^\([[:space:]]*\)key=[^[:space:]]*\$/\1key=$RECIPE_KEY/" \
    -e "s/^\([[:space:]]*\)\\\$key = '[^']*'\$/\1\$key = '$RECIPE_KEY'/")
fi

if [ $# -eq 1 ]; then
  printf '%s\n' "$block"
  exit 0
fi

dir=$3 out=$4 deb=${5:-}
[ -z "$deb" ] || block=$(printf '%s\n' "$block" | sed "s|tolvane_[^ /]*\.deb|$deb|g")
printf '%s\n' "$block" > "$out.sh"
status=0
# bash reads a script from its input a line at a time, leaving the rest to
# whatever command reads it: a prompt in the middle of a block takes the
# next line, as it would from the user's paste, and the block fails.
(cd "$dir" && bash -e -s < "$out.sh") > "$out.out" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  echo "recipe: the block '$name' ended with status $status:" >&2
  sed 's/^/  | /' "$out.sh" >&2
  echo "recipe: it printed:" >&2
  sed 's/^/  | /' "$out.out" >&2
  exit 1
fi
