#!/bin/sh
# The linker launcher of every cross build (cmake/linux-cross.cmake): runs
# the link with ld's --trace, and fails it when a file came from the cross
# compiler's own C library (/usr/TRIPLET/lib, where only gcc's shared
# runtime libraries are not glibc's) rather than the sysroot, or when the
# trace names no C library of the sysroot, so that nothing was looked at.
#
#   link-guard.sh SYSROOT TRIPLET LINK-COMMAND...
set -eu
sysroot=$1 triplet=$2
shift 2
output=a.out
previous=
for arg in "$@"; do
  [ "$previous" != -o ] || output=$arg
  previous=$arg
done
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
"$@" -Wl,--trace > "$trace"
# ld names each file as it was found (gcc's paths hold ../), an archive's
# members as "(ARCHIVE)MEMBER" in some versions: the files, resolved.
resolved=$(sed 's/^(\([^)]*\)).*/\1/' "$trace" | sort -u | while read -r file; do
  if [ -e "$file" ]; then readlink -f "$file"; fi
done)
own=$(printf '%s\n' "$resolved" |
  awk -v p="/usr/$triplet/lib/" 'index($0, p) == 1 && $0 !~ /\/lib(gcc_s|atomic|stdc\+\+)\.so[.0-9]*$/ { print; exit }')
[ -z "$own" ] || { echo "link-guard: $output took $own, the cross compiler's own C library, not $sysroot's" >&2; exit 1; }
sysroot=$(readlink -f "$sysroot")
printf '%s\n' "$resolved" | grep -q "^$sysroot/.*/libc\.\(a\|so\.6\)\$" ||
  { echo "link-guard: ld's trace of $output names no C library of $sysroot: the link was not looked at" >&2; exit 1; }
