#!/bin/sh
# Prints one of the user's guide's command blocks, as written there, for the
# checks that run it: the fenced block right after the line
#   <!-- recipe: NAME -->
# without its fences. Fails, naming the block, when there is no such marker,
# more than one, something other than a fenced block after it, or an empty
# block: a check must never run nothing and pass.
#
#   readme-recipe.sh FILE NAME
set -eu
[ $# -eq 2 ] || { echo "usage: readme-recipe.sh FILE NAME" >&2; exit 2; }
file=$1 name=$2
status=0
awk -v marker="<!-- recipe: $name -->" '
  $0 == marker { found++; state = 1; next }
  state == 1 && /^```/ { state = 2; next }
  state == 1 && NF { bad = 1; state = 0; next }
  state == 2 && /^```/ { state = 0; next }
  state == 2 { print; lines++ }
  END {
    if (found != 1) exit 3
    if (bad) exit 4
    if (!lines) exit 5
  }
' "$file" || status=$?
case $status in
  0) ;;
  3) echo "readme-recipe: $file must mark one block '$name' (<!-- recipe: $name -->)" >&2; exit 1 ;;
  4) echo "readme-recipe: in $file, the marker of '$name' is not followed by a fenced block" >&2; exit 1 ;;
  5) echo "readme-recipe: in $file, the block '$name' is empty" >&2; exit 1 ;;
  *) echo "readme-recipe: could not read $file" >&2; exit 1 ;;
esac
