#!/bin/sh
# Builds OpenSSL, c-ares and libcurl for one architecture as static libraries
# for the self-contained executable, trimmed to HTTP and HTTPS with TLS 1.2
# and 1.3, from the sources packaging/sources.lock names.
# Prints the prefix they are installed under (PREFIX/lib, PREFIX/include).
#
#   scripts/static/build-libs.sh ARCH      a name in scripts/common/architectures
#   scripts/static/build-libs.sh --prepare
#       fetches and unpacks the sources and removes unused builds, once,
#       before builds of several architectures start side by side
#
# Kept under $TOLVANE_STATIC_CACHE (default /var/cache/tolvane-static), outside
# the clone; make and CMake reuse what is built there already.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
arch=${1:?usage: scripts/static/build-libs.sh ARCH (a name in scripts/common/architectures) | --prepare}
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
if [ "$arch" != --prepare ]; then
  triplet=$(arch_field "$arch" 2) || { echo "build-libs: no architecture '$arch' in scripts/common/architectures" >&2; exit 2; }
  ossl_target=$(arch_field "$arch" 3)
  # Cross-compiled unless it is the build machine's own (no qemu runs it).
  cross=""
  [ "$(arch_field "$arch" 4)" = - ] || cross=$triplet-
fi
jobs=$(nproc)
# File times come from the commit, not the clock.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH
cache=${TOLVANE_STATIC_CACHE:-/var/cache/tolvane-static}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# Debian 13's OpenSSL and curl: OpenSSL 3.5 is supported upstream until 2030,
# where Debian 12's 3.0 is not. Debian testing's c-ares: 1.18.1 in Debian 12
# seeds its query ids from rand() when /dev/urandom cannot be read (an empty
# root has no /dev), and Debian 13's newer one is listed but not served.
sh scripts/sources/fetch.sh
# The compiler's libstdc++ and libgcc go into the file too, and the C
# library: the build machine's, or a cross build's sysroot's.
[ "$arch" = --prepare ] || sh scripts/sources/toolchain.sh "$cross" > /dev/null
sysroot=""
[ "$arch" = --prepare ] || [ -z "$cross" ] || sysroot=$(sh scripts/static/sysroot.sh "$arch")
# shellcheck source=scripts/sources/use.sh
. scripts/sources/use.sh
[ "$arch" = --prepare ] || sources_in_use
openssl_src=$(sh scripts/sources/tree.sh openssl:trixie)
curl_src=$(sh scripts/sources/tree.sh curl:trixie)
cares_src=$(sh scripts/sources/tree.sh c-ares:forky)
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
openssl_version=$(lock_version openssl:trixie source)
curl_version=$(lock_version curl:trixie source)
cares_version=$(lock_version c-ares:forky source)
# Keyed by the sources, the recipe below, the toolchain files and the
# sysroots (the lock's lines of them, and the script that makes them from
# those): a changed option builds anew, a changed comment outside the recipe
# does not.
# The toolchain file reads the architectures' table: its lines, not its
# comments.
toolchains="$top/cmake/linux-cross.cmake $top/cmake/link-guard.sh $top/scripts/static/sysroot.sh"
# shellcheck disable=SC2086
recipe=$({ sed -n '/^# --- recipe/,/^# --- end of recipe/p' "$top/scripts/static/build-libs.sh" && cat $toolchains &&
  awk '!/^#/' "$arch_table" && lock_lines '*' '/sysroot:|^glibc:'; } | sha256sum | cut -c1-12)
deps="$cache/openssl_${openssl_version}+curl_${curl_version}+c-ares_${cares_version}+$recipe/$arch"
# --prepare removes other keys' builds only while no build holds use.lock
# (shared, until it ends): another clone's run may be using another key.
exec 7> "$cache/use.lock"
if [ "$arch" = --prepare ]; then
  if flock -n -x 7; then
    for old in "$cache"/openssl_*; do
      [ ! -d "$old" ] || [ "$old" = "${deps%/*}" ] || { echo "build-libs: removing $old" >&2; rm -rf "$old"; }
    done
  fi
  exit 0
fi
flock -s 7
# A fixed prefix, so that no build path is compiled in as an install location.
prefix="$deps/root/usr/local"
# CMake keeps the path of its first toolchain file (in CMakeSystem.cmake), and
# this cache outlives the clone: builds use copies kept here, held by the key,
# the table where the toolchain file looks for it.
mkdir -p "$deps/cmake" "$deps/scripts/common"
for file in cmake/linux-cross.cmake cmake/link-guard.sh scripts/common/architectures; do
  cmp -s "$top/$file" "$deps/$file" || cp "$top/$file" "$deps/$file"
done

# --- recipe of OpenSSL and libcurl
# Sections the program never reaches are dropped at link time, and
# link-time optimisation drops more across the three libraries. C code that
# no exception passes through needs no unwind tables, which would otherwise
# take a tenth of the file.
common_cflags="-ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables"
# On 32-bit ARM and x86, 64-bit file interfaces and time, as the program
# has them: without them OpenSSL's stat of a root found by its hash fails
# with EOVERFLOW on a file system with large inode numbers (btrfs, XFS,
# overlayfs, NFS), and every certificate would look untrusted there.
! arch_32bit "$arch" || common_cflags="$common_cflags -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64"

# A cross build's headers and C library are the sysroot's alone, as
# cmake/linux-cross.cmake has them for c-ares and curl: OpenSSL takes them
# as flags.
sysroot_flags=""
if [ -n "$sysroot" ]; then
  multiarch=$("${cross}gcc" -print-multiarch)
  sysroot_flags="--sysroot=$sysroot -nostdinc -isystem $("${cross}gcc" -print-file-name=include)"
  sysroot_flags="$sysroot_flags -isystem $sysroot/usr/include/$multiarch -isystem $sysroot/usr/include"
fi

# OpenSSL 3.5's glue of the RISC-V SHA-2 code names the deprecated
# SHA256_CTX, so it does not build without the deprecated interfaces; the
# link drops those the program does not call.
no_deprecated=no-deprecated
[ "$arch" != riscv64 ] || no_deprecated=""

# Runs a build step with its output in LOG, shown only when it fails.
quiet() {
  log=$1
  shift
  "$@" > "$log" 2>&1 || { tail -n 40 "$log" >&2; echo "build-libs: failed: $*" >&2; exit 1; }
}

# Configured once (the Makefile is what Configure leaves); make then decides
# what is left to build, and the install copies only what changed.
if [ ! -f "$deps/openssl-build/Makefile" ]; then
  echo "build-libs: OpenSSL $openssl_version for $arch" >&2
  rm -rf "$deps/openssl-build" && mkdir -p "$deps/openssl-build"
  # TLS 1.2 and 1.3 as today's servers speak them: the hybrid key exchange
  # X25519MLKEM768 offered first, as OpenSSL 3.5 does by default, then
  # X25519 and the NIST curves; RSA and ECDSA certificates, AES-GCM and
  # ChaCha20-Poly1305. ML-KEM is kept because what crosses the wire today
  # (the provider's password) can be recorded now and broken later; it costs
  # about 50 KB. Everything else (old protocols and ciphers, finite-field DH,
  # engines, loadable modules, the configuration file, error texts and file
  # names, OCSP, CMS, ...) is left out, and so is what 3.1 to 3.5 added that
  # a TLS client of HTTP/1.1 never uses: QUIC, the post-quantum signatures
  # (no public CA issues them), argon2, the thread pool and the HTTP client.
  quiet "$deps/openssl-configure.log" env AR=gcc-ar RANLIB=gcc-ranlib sh -c 'cd "$1" && shift && exec "$@"' - "$deps/openssl-build" "$openssl_src/Configure" "$ossl_target" ${cross:+--cross-compile-prefix=$cross} \
    --prefix=/usr/local --libdir=lib --openssldir=/etc/tolvane/ssl \
    no-shared no-module no-legacy $no_deprecated no-engine no-dso no-comp no-ssl3 no-tls1 no-tls1_1 no-dtls \
    no-srp no-idea no-camellia no-seed no-bf no-cast no-md4 no-mdc2 no-rc2 no-rc4 no-rc5 no-whirlpool no-sm2 \
    no-sm3 no-sm4 no-aria no-ocsp no-cms no-ts no-srtp no-ui-console no-des no-dsa no-siphash no-blake2 \
    no-scrypt no-gost no-ct no-psk no-cmac no-ec2m no-tests no-autoload-config no-filenames no-err \
    no-cmp no-rfc3779 no-ssl-trace no-nextprotoneg no-ocb no-rmd160 no-multiblock no-async no-dh no-siv \
    no-dgram no-secure-memory no-quic no-ml-dsa no-slh-dsa no-argon2 no-thread-pool \
    no-default-thread-pool no-http no-integrity-only-ciphers no-tls-deprecated-ec no-sm2-precomp no-docs \
    -Os -flto=auto $common_cflags $sysroot_flags
  if [ "$arch" = amd64 ]; then
    # AES-GCM for AVX-512 is two thirds of a megabyte of assembly, for a
    # throughput that two small requests every five minutes never need. Its
    # generator writes stubs that report it absent when the assembler cannot
    # be asked its version (CC=false), and AES-NI with PCLMULQDQ does the
    # work. It then takes the assembler for Solaris', whose way of naming a
    # section flag is the one line GNU as needs put its own way.
    (cd "$deps/openssl-build" && CC=false perl "$openssl_src/crypto/modes/asm/aes-gcm-avx512.pl" elf \
      crypto/modes/aes-gcm-avx512.stub.s &&
      sed 's/^\([[:space:]]*\.section\) \.note\.gnu\.property, #alloc$/\1 ".note.gnu.property", "a"/' \
        crypto/modes/aes-gcm-avx512.stub.s > crypto/modes/aes-gcm-avx512.s)
  fi
fi
quiet "$deps/openssl-build.log" make -C "$deps/openssl-build" -j "$jobs" build_libs
quiet "$deps/openssl-install.log" make -C "$deps/openssl-build" install_dev DESTDIR="$deps/root"

# c-ares resolves names for curl without a thread: it reads /etc/hosts and
# resolv.conf itself and asks the DNS servers from the calling thread. curl's
# threaded resolver starts a thread for each lookup, and container engines
# whose seccomp profile refuses clone3 with EPERM (Docker before 20.10.10,
# on many NAS boxes) make every such start fail with glibc 2.34 and later.
# c-ares itself needs no thread either: without its own lock and event
# thread it links no pthread, and curl calls it from one thread only.
if [ ! -f "$deps/cares-build/CMakeCache.txt" ]; then
  echo "build-libs: c-ares $cares_version for $arch" >&2
fi
quiet "$deps/cares-configure.log" cmake -S "$cares_src" -B "$deps/cares-build" \
  -DCMAKE_TOOLCHAIN_FILE="$deps/cmake/linux-cross.cmake" -DTOLVANE_ARCH="$arch" ${sysroot:+-DTOLVANE_SYSROOT="$sysroot"} \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_C_FLAGS="$common_cflags" -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DCMAKE_AR="$(command -v "${cross}gcc-ar")" \
  -DCMAKE_RANLIB="$(command -v "${cross}gcc-ranlib")" \
  -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_STATIC_PIC=ON -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF \
  -DCARES_SYMBOL_HIDING=ON -DCARES_THREADS=OFF
quiet "$deps/cares-build.log" cmake --build "$deps/cares-build" -j "$jobs"
quiet "$deps/cares-install.log" cmake --install "$deps/cares-build"

# CMake keeps its own state in the build directory: configured again with
# the same options, it builds only what changed.
if [ ! -f "$deps/curl-build/CMakeCache.txt" ]; then
  echo "build-libs: curl $curl_version for $arch" >&2
fi
# No trust store is compiled in: the program finds the system's at run
# time. No OpenSSL configuration file is read. Link-time optimisation is
# asked of CMake rather than put in the flags, which would also put it in
# each of the configuration's hundred and more test programs and make that
# step, on one core, a third slower.
quiet "$deps/curl-configure.log" cmake -S "$curl_src" -B "$deps/curl-build" \
  -DCMAKE_TOOLCHAIN_FILE="$deps/cmake/linux-cross.cmake" -DTOLVANE_ARCH="$arch" ${sysroot:+-DTOLVANE_SYSROOT="$sysroot"} \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_C_FLAGS="$common_cflags" -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DCMAKE_AR="$(command -v "${cross}gcc-ar")" \
  -DCMAKE_RANLIB="$(command -v "${cross}gcc-ranlib")" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_CURL_MANUAL=OFF \
  -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF -DCURL_USE_PKGCONFIG=OFF \
  -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_GSSAPI=OFF \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_CRYPTO_AUTH=ON \
  -DCURL_DISABLE_HTTP_AUTH=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_HSTS=ON \
  -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_PROXY=ON -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_MIME=ON \
  -DCURL_DISABLE_PARSEDATE=ON -DCURL_DISABLE_PROGRESS_METER=ON -DCURL_DISABLE_GETOPTIONS=ON \
  -DCURL_DISABLE_SHUFFLE_DNS=ON -DENABLE_UNIX_SOCKETS=OFF -DENABLE_THREADED_RESOLVER=OFF \
  -DENABLE_ARES=ON -DCARES_INCLUDE_DIR="$prefix/include" -DCARES_LIBRARY="$prefix/lib/libcares.a" \
  -DCURL_DISABLE_WEBSOCKETS=ON -DCURL_DISABLE_SRP=ON -DCURL_DISABLE_BINDLOCAL=ON -DCURL_DISABLE_IPFS=ON \
  -DCURL_DISABLE_AWS=ON -DCURL_DISABLE_FORM_API=ON -DCURL_DISABLE_SHA512_256=ON -DCURL_DISABLE_KERBEROS_AUTH=ON \
  -DCURL_DISABLE_NEGOTIATE_AUTH=ON -DCURL_DISABLE_DIGEST_AUTH=ON -DCURL_DISABLE_BEARER_AUTH=ON
quiet "$deps/curl-build.log" cmake --build "$deps/curl-build" -j "$jobs"
quiet "$deps/curl-install.log" cmake --install "$deps/curl-build"
# --- end of recipe
echo "$prefix"
