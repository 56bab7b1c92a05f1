#!/bin/sh
# Prints what a shipped executable was built from: its digest; each source
# package its libraries came from (the run's sources file), with its version,
# the newer ones that were listed but not taken, and the SHA-256 of each
# source file; and the Debian packages, with their versions, of the C
# library, libstdc++ and libgcc that its compiler linked into it. Fails when
# any of them cannot be told.
#
#   scripts/common/built-from.sh FILE COMPILER SOURCE...
#
# COMPILER is the compiler's prefix (arm-linux-gnueabihf-, or "" for the
# build machine's own, or x86_64-w64-mingw32- for Windows); each SOURCE is a
# key of the sources file, such as openssl:trixie.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
file=$1 cross=$2
shift 2
lock=${TOLVANE_SOURCES_LOCK:-$top/build/sources.lock}
fail() { echo "built-from: $*" >&2; exit 1; }
[ -f "$lock" ] || fail "no sources file $lock"

# The Debian package that holds the library the compiler links, and its version.
package_of() {  # what, path as the compiler names it
  path=$(readlink -f "$2") && [ -f "$path" ] || fail "$1 for ${cross:-this machine}: the compiler names $2, which is not there"
  # dpkg knows a file by the path it was installed under, which may be the
  # one from before /usr was merged.
  for name in "$path" "${path#/usr}"; do
    found=$(dpkg-query -S "$name" 2>&1) && break
  done || fail "$1 for ${cross:-this machine}: no Debian package holds $path ($found)"
  # "PACKAGE[:ARCH][, PACKAGE...]: PATH", beside any "diversion by" lines.
  owner=$(printf '%s\n' "$found" | awk -F': ' -v p="$name" '$2 == p && $1 !~ /^diversion by / {
    split($1, o, ", "); sub(/:.*/, "", o[1]); print o[1]; exit }')
  [ -n "$owner" ] || fail "$1 for ${cross:-this machine}: dpkg-query names no package for $name: $found"
  version=$(dpkg-query -W -f '${Version}' "$owner") || fail "$1: dpkg-query cannot tell the version of $owner"
  echo "  $1: $owner $version"
}

echo "$(basename "$file") sha256 $(sha256sum < "$file" | cut -c1-64)"
for key in "$@"; do
  grep -q "^source $key " "$lock" || fail "$lock names no source $key"
  awk -v k="$key" '
    BEGIN { split(k, part, ":"); name["trixie"] = "Debian 13"; name["bookworm"] = "Debian 12" }
    $1 == "skipped" && $2 == k { skipped = skipped " " $3 }
    $1 == "source" && $2 == k { version = $3 }
    $1 == "file" && $2 == k { files = files sprintf("    %s  %s\n", $3, $4) }
    END {
      printf "  %s %s, from %s'"'"'s source package", part[1], version, name[part[2]] ? name[part[2]] : part[2]
      if (skipped != "") printf " (newer listed, not fetched whole:%s)", skipped
      printf "\n%s", files
    }' "$lock"
done
case "$cross" in
  *mingw*) libc=libmingwex.a ;;
  *) libc=libc.a ;;
esac
package_of "C library" "$("${cross}gcc" -print-file-name=$libc)"
package_of "libstdc++" "$("${cross}g++" -print-file-name=libstdc++.a)"
package_of "libgcc" "$("${cross}gcc" -print-libgcc-file-name)"
