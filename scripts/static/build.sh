#!/bin/sh
# Builds the self-contained Linux executable for one architecture: tolvane and
# its test program (build/static-ARCH/tests, run by scripts/static/test.sh)
# linked statically with glibc (a cross build's from its sysroot,
# scripts/static/sysroot.sh) and build-libs.sh's OpenSSL and libcurl. Writes
# it, stripped, to build/static/tolvane-VERSION-linux-ARCH, and what it was
# built from to build/static/sources-ARCH.txt (scripts/common/built-from.sh).
#
#   scripts/static/build.sh ARCH      a name in scripts/common/architectures
#
# TOLVANE_STATIC_BUILD and TOLVANE_STATIC_OUT move the build and output
# directories for the reproducibility check: the same commit, sources and
# toolchain give the same bytes, whatever the directories.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
arch=${1:?usage: scripts/static/build.sh ARCH (a name in scripts/common/architectures)}
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
triplet=$(arch_field "$arch" 2) || { echo "build-static: no architecture '$arch' in scripts/common/architectures" >&2; exit 2; }
cross=""
[ "$(arch_field "$arch" 4)" = - ] || cross=$triplet-
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH

prefix=$(sh scripts/static/build-libs.sh "$arch")
sysroot=""
[ -z "$cross" ] || sysroot=$(sh scripts/static/sysroot.sh "$arch")
build="${TOLVANE_STATIC_BUILD:-$top/build/static-$arch}"
out_dir="${TOLVANE_STATIC_OUT:-$top/build/static}"

# A build made against other OpenSSL and libcurl builds is started afresh:
# CMake would keep finding the old libraries in its cache.
[ -f "$build/CMakeCache.txt" ] && grep -qxF "CURL_DIR:PATH=$prefix/lib/cmake/CURL" "$build/CMakeCache.txt" || rm -rf "$build"
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/linux-cross.cmake" -DTOLVANE_ARCH="$arch" \
  ${sysroot:+-DTOLVANE_SYSROOT="$sysroot"} \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DTOLVANE_STATIC=ON -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -Wno-dev \
  -DCURL_DIR:PATH="$prefix/lib/cmake/CURL" -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON >/dev/null
# Only the program and its tests: each link is a link-time optimisation of
# OpenSSL, and the soak and the manual page are the native build's. The linker
# warns that c-ares's getservbyname_r and getservbyport_r want glibc's NSS
# modules, which a static file cannot load safely: curl hands c-ares the port
# as a number, so neither is ever called. Nothing asks glibc for a host name:
# c-ares reads /etc/hosts and asks the DNS servers itself.
cmake --build "$build" -j "$(nproc)" --target tolvane tolvane_tests > "$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log" >&2; echo "build-static: the build of $arch failed" >&2; exit 1; }
# On 32-bit ARM and x86, the libraries' and the program's objects may call
# only the 64-bit file and time interfaces (__stat64_time64, readdir64,
# __time64, ...): the 32-bit ones fail past 2038 or on large inode numbers.
if arch_32bit "$arch"; then
  sh scripts/static/check-64bit.sh "${cross}gcc-nm" \
    "$prefix/lib/libcrypto.a" "$prefix/lib/libssl.a" "$prefix/lib/libcares.a" "$prefix/lib/libcurl.a" \
    "$build/libtolvane_core.a"
fi

mkdir -p "$out_dir"
out=$out_dir/$(sh scripts/release/shipped.sh name static "$arch")
"${cross}strip" --strip-all --remove-section=.comment -o "$out" "$build/tolvane"
sh scripts/common/built-from.sh "$out" "$cross" ${sysroot:+--sysroot "$sysroot"} openssl:trixie curl:trixie c-ares:forky > "$out_dir/sources-$arch.txt"
# The unit a static install under systemd takes, shipped beside the files; put
# in place whole, as another architecture's build may be writing it too.
sh scripts/static/unit.sh > "$out_dir/tolvane.service.$arch"
mv -f "$out_dir/tolvane.service.$arch" "$out_dir/tolvane.service"
echo "build-static: $out ($(wc -c < "$out") bytes), built from:"
sed 's/^/  /' "$out_dir/sources-$arch.txt"
