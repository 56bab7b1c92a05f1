#!/bin/sh
# Prints what a shipped executable was built from: its digest; each source
# package its libraries came from (packaging/sources.lock), with its version
# and the SHA-256 of each source file, glibc's among them for a Linux file;
# and the Debian packages, with their versions, of the C library, libstdc++
# and libgcc linked into it (scripts/sources/toolchain.sh, which fails
# unless they are the lock's). Fails when any of them cannot be told.
#
#   scripts/common/built-from.sh FILE COMPILER [--sysroot SYSROOT] SOURCE...
#
# COMPILER is the compiler's prefix (arm-linux-gnueabihf-, or "" for the
# build machine's own, or x86_64-w64-mingw32- for Windows); SYSROOT a cross
# build's (scripts/static/sysroot.sh), whose libc.txt names its C library;
# each SOURCE is a key of the lock, such as openssl:trixie.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
file=$1 cross=$2
shift 2
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
# shellcheck source=scripts/common/releases.sh
. "$top/scripts/common/releases.sh"
fail() { echo "built-from: $*" >&2; exit 1; }
[ -f "$lock" ] || fail "no lock file $lock"
toolchain=$(sh "$top/scripts/sources/toolchain.sh" "$cross")
# A Linux file's C library: "PACKAGE:ARCH VERSION, glibc source VERSION", or
# "built here from glibc source VERSION"; that source is listed with the others.
libc=""
if [ "${1:-}" = --sysroot ]; then
  libc=$(cat "$2/libc.txt") || fail "no $2/libc.txt: scripts/static/sysroot.sh makes the sysroot"
  shift 2
elif [ -n "$cross" ]; then
  case "$cross" in *mingw*) ;; *) fail "a cross build for Linux links its sysroot's C library: give --sysroot" ;; esac
else
  package=$(printf '%s\n' "$toolchain" | sed -n 's/^  C library: \([^ ]*\) .*/\1/p')
  libc=$(dpkg-query -W -f '${Package}:${Architecture} ${Version}, glibc source ${source:Version}' "$package") ||
    fail "dpkg-query cannot tell the C library $package"
fi
if [ -n "$libc" ]; then
  glibc=$(lock_entries source '^glibc:' | awk -v v="${libc##* }" '$2 == v { print $1; exit }')
  [ -n "$glibc" ] || fail "$lock names no glibc source ${libc##* }, of the C library $libc"
  set -- "$@" "$glibc"
  toolchain=$(printf '%s\n' "$toolchain" | sed '/^  C library: /d')
  toolchain="  C library: $libc
$toolchain"
fi

echo "$(basename "$file") sha256 $(sha256sum < "$file" | cut -c1-64)"
for key in "$@"; do
  version=$(lock_version "$key" source) || fail "$lock names no source $key"
  # The key's release, as "Debian 13" (Debian testing's is forky).
  release=${key#*:}
  release=${release%%/*}
  if number=$(release_of_codename "$release"); then from="Debian $number"; else from=$release; fi
  [ "$release" != forky ] || from="Debian testing"
  echo "  ${key%%:*} $version, from $from's source package"
  sums=$(lock_sums "$key") || fail "$lock names no file of $key"
  printf '%s\n' "$sums" | sed 's/^/    /'
done
printf '%s\n' "$toolchain"
