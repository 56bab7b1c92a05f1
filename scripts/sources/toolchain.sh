#!/bin/sh
# Prints the Debian packages, with their versions, of the C library,
# libstdc++ and libgcc that a compiler links into what it builds, as dpkg
# names the files the compiler names; and fails when one is not the version
# that packaging/sources.lock names ("toolchain PACKAGE VERSION"). They are
# linked into the shipped files, so a machine with others would build other
# bytes than the commit says. A cross build for Linux links no C library of
# this machine's but its sysroot's (scripts/static/sysroot.sh), whose
# packages the lock names and fetch.sh checks: only its libstdc++ and libgcc
# are told here.
#
#   scripts/sources/toolchain.sh [--unchecked] COMPILER...
#       COMPILER: a prefix (arm-linux-gnueabihf-, x86_64-w64-mingw32-), or ""
#       for the build machine's own; --unchecked only prints (update.sh)
#   scripts/sources/toolchain.sh [--unchecked] --package PACKAGE...
#       installed packages that a shipped file takes whole (the image's CA
#       certificates)
#   scripts/sources/toolchain.sh [--unchecked] --all
#       every one of these that the shipped files take: each compiler's of
#       scripts/common/architectures, Windows', and the CA certificates
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
fail() { echo "toolchain: $*" >&2; exit 1; }
check=yes
[ "${1:-}" != --unchecked ] || { check=no; shift; }
[ "$check" = no ] || [ -f "$lock" ] || fail "no lock file $lock"

# Prints "  WHAT: PACKAGE VERSION" and checks the version against the lock.
locked() {  # what package
  version=$(dpkg-query -W -f '${Version}' "$2") || fail "$1: dpkg-query cannot tell the version of $2"
  echo "  $1: $2 $version"
  [ "$check" = yes ] || return 0
  want=$(lock_toolchain "$2" || true)
  [ -n "$want" ] || fail "$lock names no version of $2 ($1): make update-sources adds it"
  [ "$want" = "$version" ] || fail "this machine's $2 is $version, and $lock names $want: install $2=$want," \
    "or take this one for the shipped files with make update-sources and commit the lock"
}

# The package that holds the library the compiler links.
package_of() {  # what, path as the compiler names it
  path=$(readlink -e "$2") || fail "$1 for ${cross:-this machine}: the compiler names $2, which is not there"
  # dpkg knows a file by the path it was installed under, which may be the
  # one from before /usr was merged.
  for name in "$path" "${path#/usr}"; do
    found=$(dpkg-query -S "$name" 2>&1) && break
  done || fail "$1 for ${cross:-this machine}: no Debian package holds $path ($found)"
  # "PACKAGE[:ARCH][, PACKAGE...]: PATH", beside any "diversion by" lines.
  owner=$(printf '%s\n' "$found" | awk -F': ' -v p="$name" '$2 == p && $1 !~ /^diversion by / {
    split($1, o, ", "); sub(/:.*/, "", o[1]); print o[1]; exit }')
  [ -n "$owner" ] || fail "$1 for ${cross:-this machine}: dpkg-query names no package for $name: $found"
  locked "$1" "$owner"
}

if [ "${1:-}" = --all ]; then
  # shellcheck source=scripts/common/architectures.sh
  . "$top/scripts/common/architectures.sh"
  crosses=$(for a in $(arch_names); do [ "$(arch_field "$a" 4)" = - ] || echo "$(arch_field "$a" 2)-"; done)
  # shellcheck disable=SC2086
  set -- "" $crosses x86_64-w64-mingw32-
  packages=ca-certificates
elif [ "${1:-}" = --package ]; then
  shift
  for package in "$@"; do locked "installed package" "$package"; done
  exit 0
fi
[ $# -gt 0 ] || fail "no compiler named (\"\" is this machine's own)"
for cross in "$@"; do
  command -v "${cross}g++" > /dev/null || fail "no compiler ${cross}g++ on this machine (make deps-all installs it)"
  case "$cross" in
    *mingw*) package_of "C library" "$("${cross}gcc" -print-file-name=libmingwex.a)" ;;
    "") package_of "C library" "$(gcc -print-file-name=libc.a)" ;;
  esac
  package_of "libstdc++" "$("${cross}g++" -print-file-name=libstdc++.a)"
  package_of "libgcc" "$("${cross}gcc" -print-libgcc-file-name)"
done
for package in ${packages:-}; do locked "installed package" "$package"; done
