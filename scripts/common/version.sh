#!/bin/sh
# The program's version, from the one place it is written: the project()
# line of CMakeLists.txt.
#
#   scripts/common/version.sh        1.1.0
#   scripts/common/version.sh next   the release the user's guide's update
#                                    steps install: its last number raised
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(tolvane VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || { echo "version: no version in $top/CMakeLists.txt" >&2; exit 1; }
case "${1:-}" in
  "") echo "$version" ;;
  next) echo "$version" | awk -F. -v OFS=. '{ $NF = $NF + 1; print }' ;;
  *) echo "usage: version.sh [next]" >&2; exit 2 ;;
esac
