#!/bin/sh
# Prints what a shipped executable was built from: its digest; each source
# package its libraries came from (packaging/sources.lock), with its version
# and the SHA-256 of each source file; and the Debian packages, with their
# versions, of the C library, libstdc++ and libgcc that its compiler linked
# into it (scripts/sources/toolchain.sh, which fails unless they are the
# lock's). Fails when any of them cannot be told.
#
#   scripts/common/built-from.sh FILE COMPILER SOURCE...
#
# COMPILER is the compiler's prefix (arm-linux-gnueabihf-, or "" for the
# build machine's own, or x86_64-w64-mingw32- for Windows); each SOURCE is a
# key of the lock, such as openssl:trixie.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
file=$1 cross=$2
shift 2
lock=${TOLVANE_SOURCES_LOCK:-$top/packaging/sources.lock}
fail() { echo "built-from: $*" >&2; exit 1; }
[ -f "$lock" ] || fail "no lock file $lock"

echo "$(basename "$file") sha256 $(sha256sum < "$file" | cut -c1-64)"
for key in "$@"; do
  grep -q "^source $key " "$lock" || fail "$lock names no source $key"
  awk -v k="$key" '
    BEGIN { split(k, part, ":"); name["forky"] = "Debian testing"; name["trixie"] = "Debian 13"; name["bookworm"] = "Debian 12" }
    $1 == "source" && $2 == k { version = $3 }
    $1 == "file" && $2 == k { files = files sprintf("    %s  %s\n", $3, $4) }
    END {
      printf "  %s %s, from %s'"'"'s source package\n%s", part[1], version, name[part[2]] ? name[part[2]] : part[2], files
    }' "$lock"
done
sh "$top/scripts/sources/toolchain.sh" "$cross"
