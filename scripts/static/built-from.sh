#!/bin/sh
# Prints what a static file was built from: its digest; the OpenSSL and curl
# source packages, with their versions, the newer ones that were listed but
# not taken, and each source file's SHA-256 (the run's sources file); and the
# Debian packages, with their versions, of the C library, libstdc++ and
# libgcc that the toolchain of ARCH linked into it. Fails when any of them
# cannot be told.
#
#   scripts/static/built-from.sh ARCH FILE
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
arch=$1 file=$2
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
triplet=$(arch_field "$arch" 2)
cross=""
[ "$(arch_field "$arch" 4)" = - ] || cross=$triplet-
lock=${TOLVANE_SOURCES_LOCK:-$top/build/sources.lock}
fail() { echo "built-from: $*" >&2; exit 1; }
[ -f "$lock" ] || fail "no sources file $lock"

# The Debian package that holds the library the compiler links, and its version.
package_of() {  # what, path as the compiler names it
  path=$(readlink -f "$2") && [ -f "$path" ] || fail "$1 for $arch: the compiler names $2, which is not there"
  # dpkg may know the file by its path before /usr was merged.
  owner=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1)
  [ -n "$owner" ] || owner=$(dpkg -S "${path#/usr}" 2>/dev/null | head -n 1 | cut -d: -f1)
  [ -n "$owner" ] || fail "$1 for $arch: no Debian package holds $path"
  echo "$1: $owner $(dpkg-query -W -f '${Version}' "$owner")"
}

echo "$(basename "$file") sha256 $(sha256sum < "$file" | cut -c1-64)"
awk '
  $1 == "source" { printf "%s %s, from Debian 13'"'"'s source package", $2, $3; src = $2
    if (skipped[src] != "") printf " (newer listed, not fetched whole:%s)", skipped[src]
    printf "\n" }
  $1 == "skipped" { skipped[$2] = skipped[$2] " " $3 }
  $1 == "file" { printf "  %s  %s\n", $3, $4 }
' "$lock"
package_of "C library" "$("${cross}gcc" -print-file-name=libc.a)"
package_of "libstdc++" "$("${cross}g++" -print-file-name=libstdc++.a)"
package_of "libgcc" "$("${cross}gcc" -print-libgcc-file-name)"
