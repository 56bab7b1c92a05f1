#!/bin/sh
# Fails when files built for a 32-bit system with 64-bit file offsets and
# time reference one of the C library's 32-bit file or time interfaces (see
# arch_narrow_interfaces), and just the same when it could not tell: a
# symbol reader that is missing or fails, a file that references nothing,
# or references among which none of the 64-bit time interfaces shows, as
# the wrong files or the wrong reader would give.
#
#   scripts/static/check-64bit.sh GCC_NM LIBRARY...      static libraries, read with GCC_NM
#   scripts/static/check-64bit.sh --dynamic EXECUTABLE   what a dynamic executable imports
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/common/architectures.sh
. "$top/scripts/common/architectures.sh"
fail() { echo "check-64bit: $*" >&2; exit 1; }
[ $# -ge 2 ] || fail "usage: scripts/static/check-64bit.sh GCC_NM LIBRARY... | --dynamic EXECUTABLE"
reader=$1
shift
if [ "$reader" = --dynamic ]; then
  command -v readelf > /dev/null || fail "readelf is missing"
else
  command -v "$reader" > /dev/null || fail "$reader is missing"
fi
undefined=""
for file in "$@"; do
  if [ "$reader" = --dynamic ]; then
    symbols=$(readelf --dyn-syms -W "$file") || fail "readelf could not read $file"
    these=$(printf '%s\n' "$symbols" | awk '$7 == "UND" && $8 != "" { print $8 }')
  else
    symbols=$("$reader" "$file") || fail "$reader could not read $file"
    these=$(printf '%s\n' "$symbols" | sed -n 's/^ *U //p')
  fi
  [ -n "$these" ] || fail "no undefined symbol read in $file"
  undefined="$undefined$these
"
done
narrow=$(printf '%s' "$undefined" | arch_narrow_interfaces)
[ -z "$narrow" ] || fail "32-bit file or time interfaces referenced in $*:" $narrow
printf '%s' "$undefined" | sed 's/@.*//' |
  grep -qxE '__(clock_gettime64|time64|gettimeofday64|gmtime64_r|localtime64_r|mktime64|timegm64|stat64_time64|fstat64_time64)' ||
  fail "none of the 64-bit time interfaces is referenced in $*: not a build with 64-bit time, or not read"
echo "check-64bit: only 64-bit file and time interfaces referenced in $*"
