#!/bin/sh
# Prints the sysroot that a cross build of ARCH compiles and links against:
# the C library and kernel headers packaging/sources.lock names for ARCH.
# The cross compiler's own C library (libc6-dev-ARCH-cross) is built from a
# glibc whose source Debian's archive no longer serves, and a static file
# must ship the source of the glibc linked into it. So Debian 12's own
# libc6-dev:ARCH is unpacked as it is, with libc6:ARCH (for the dynamic
# links of the builds' checks) and linux-libc-dev:ARCH; riscv64,
# which Debian 12 lacks (and whose Debian 13 libc.a needs a newer linker
# than Debian 12's cross binutils), gets glibc built here from the lock's
# glibc:bookworm source, with Debian 13's kernel headers.
# SYSROOT/libc.txt names what the C library is, as the sources list says it
# (scripts/common/built-from.sh); SYSROOT/from the lock's lines it holds.
#
#   scripts/static/sysroot.sh ARCH      a cross architecture, after fetch.sh
#
# Kept under $TOLVANE_STATIC_CACHE (default /var/cache/tolvane-static).
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
arch=${1:?usage: scripts/static/sysroot.sh ARCH}
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
fail() { echo "sysroot: $*" >&2; exit 1; }
triplet=$(arch_field "$arch" 2) || fail "no architecture '$arch' in scripts/common/architectures"
[ "$(arch_field "$arch" 4)" != - ] || fail "$arch is the build machine's own: it links the machine's C library"
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
files=${TOLVANE_SOURCES_CACHE:-/var/cache/tolvane-sources}/files
cache=${TOLVANE_STATIC_CACHE:-/var/cache/tolvane-static}
multiarch=$("${triplet}-gcc" -print-multiarch)

# The lock's lines of the sysroot: its packages and their files, and the
# glibc source when it is built here.
deb() { lock_entries file "^$1:[^:/]*/sysroot:$arch\$" | cut -d' ' -f3; }
libc_deb=$(deb libc6-dev)
headers_deb=$(deb linux-libc-dev)
[ -n "$headers_deb" ] || fail "$lock names no linux-libc-dev for the sysroot of $arch (make update-sources adds it)"
from=$(lock_lines binary,file "^[^:]*:[^:/]*/sysroot:$arch\$")
[ -n "$libc_deb" ] || from="$from
$(lock_lines source,file '^glibc:bookworm$')"
key=$(printf '%s\n%s\n' "$from" "$(cat "$0")" | sha256sum | cut -c1-12)
sysroot="$cache/sysroot-$key/$arch"
if [ -f "$sysroot/libc.txt" ]; then
  echo "$sysroot"
  exit 0
fi

work=$(mktemp -d "$cache/sysroot.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
for name in $libc_deb $(deb libc6) $headers_deb; do
  # fetch.sh checked these against the lock; checked again as they are read.
  lock_entries file | awk -v n="$name" '$3 == n { print $2 "  " $3 }' | (cd "$files" && sha256sum --quiet -c -) ||
    fail "$files/$name is not the file $lock names (scripts/sources/fetch.sh fetches it)"
  dpkg-deb -x "$files/$name" "$root"
done

if [ -n "$libc_deb" ]; then
  version=$(dpkg-deb -f "$files/$libc_deb" Version)
  source=$(dpkg-deb -f "$files/$libc_deb" Source)
  # Source is "glibc", or "glibc (VERSION)" for a rebuild of the same source.
  source_version=$(echo "$source" | sed -n 's/.*(\(.*\))/\1/p')
  echo "libc6-dev:$arch $version, glibc source ${source_version:-$version}" > "$root/libc.txt"
else
  echo "sysroot: building glibc for $arch" >&2
  src=$(sh scripts/sources/tree.sh glibc:bookworm)
  version=$(lock_version glibc:bookworm source)
  # glibc takes the kernel's headers from one folder, asm/ among them.
  mkdir "$work/headers"
  cp -aL "$root/usr/include/." "$work/headers/"
  [ ! -d "$root/usr/include/$multiarch" ] || cp -aL "$root/usr/include/$multiarch/." "$work/headers/"
  mkdir "$work/build"
  # Debian's own layout of the libraries; no build path or time is compiled in.
  printf 'slibdir = /lib/%s\nrtlddir = /lib\nlibdir = /usr/lib/%s\n' "$multiarch" "$multiarch" > "$work/build/configparms"
  log="$work/glibc.log"
  (cd "$work/build" && CC="${triplet}-gcc" CXX="${triplet}-g++" BUILD_CC=gcc AR="${triplet}-ar" RANLIB="${triplet}-ranlib" \
    CFLAGS="-g -O2 -ffile-prefix-map=$src=/usr/src/glibc -ffile-prefix-map=$work=/usr/src/glibc-build" \
    "$src/configure" --host="$triplet" --build=x86_64-linux-gnu --prefix=/usr \
    --without-selinux --disable-crypt --enable-stackguard-randomization --enable-stack-protector=strong \
    --with-pkgversion="Debian GLIBC $version" --with-bugurl="http://www.debian.org/Bugs/" \
    --with-headers="$work/headers" --enable-kernel=3.2 --disable-werror --disable-nscd &&
    make -j "$(nproc)" && make install DESTDIR="$root") > "$log" 2>&1 ||
    { tail -n 40 "$log" >&2; fail "glibc $version did not build for $arch (gawk and bison: make deps-static-$arch)"; }
  echo "built here from glibc source $version" > "$root/libc.txt"
fi
[ -f "$root/usr/lib/$multiarch/libc.a" ] || fail "the sysroot of $arch holds no usr/lib/$multiarch/libc.a"
printf '%s\n' "$from" > "$root/from"
mkdir -p "${sysroot%/*}"
rm -rf "$sysroot"
mv "$root" "$sysroot"
echo "$sysroot"
