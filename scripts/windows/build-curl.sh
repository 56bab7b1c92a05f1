#!/bin/sh
# Builds a static libcurl for 64-bit Windows from Debian 12's curl source
# package, at the version packaging/sources.lock names: HTTP and HTTPS
# only, TLS through Schannel so that Windows' own trust store is used. The
# result lands in DIR/prefix, where the Windows preset finds it; CMake reuses
# what it built there before.
#
#   scripts/windows/build-curl.sh DIR
set -eu

dir=$(mkdir -p "$1" && cd "$1" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
prefix="$dir/prefix"
sh "$top/scripts/sources/fetch.sh"
# mingw-w64's runtime, libstdc++ and libgcc go into the zip's program too.
sh "$top/scripts/sources/toolchain.sh" x86_64-w64-mingw32- > /dev/null
# shellcheck source=scripts/sources/use.sh
. "$top/scripts/sources/use.sh"
sources_in_use
src=$(sh "$top/scripts/sources/tree.sh" curl:bookworm)
# Another source tree is another build.
cache="$dir/build/CMakeCache.txt"
[ -f "$cache" ] && grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$src" "$cache" || rm -rf "$dir/build" "$prefix"

# Without CURL_CA_BUNDLE=none the build machine's Linux bundle path would be
# compiled in, and Schannel would look for a file Windows does not have.
cmake -S "$src" -B "$dir/build" \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DENABLE_MANUAL=OFF -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_HSTS=ON \
  -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_PROXY=ON >/dev/null
cmake --build "$dir/build" -j "$(nproc)" >/dev/null
cmake --install "$dir/build" >/dev/null
echo "build-curl: libcurl for Windows in $prefix, from $(basename "$src")"
