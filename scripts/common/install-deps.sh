#!/bin/sh
# Installs the Debian packages that building and testing tolvane need, only
# those that are missing. Safe to run again and again. As root it installs
# them with apt-get; as anybody else it says what to install.
#
#   scripts/common/install-deps.sh [GROUP...]
#
# With no group, what builds and runs the program; each GROUP adds its
# packages (the case below: test, checks, valgrind, bench, fuzz, clang, windows,
# armhf, static, static-ARCH, image, docker, publish, licences, shellcheck,
# sbom, debian-root); all is every group.
#
# A run that installed every group at its start (CI does, so that the
# toolchain's versions are settled before anything is built) sets
# TOLVANE_DEPS_SETTLED=1: then a package still missing is an error, and
# nothing is installed or upgraded halfway through the run.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/common/architectures.sh
. "$top/scripts/common/architectures.sh"

foreign=""
groups=$*
if [ "$groups" = all ]; then
  groups="test checks valgrind bench fuzz clang windows armhf static"
  groups="$groups $(for arch in $(arch_names); do echo "static-$arch"; done) image docker publish licences shellcheck sbom debian-root"
fi

packages="build-essential cmake pkg-config libcurl4-openssl-dev ca-certificates"
# The checks that stand up servers, namespaces, roots and qemu
# (tests/checks): pytest, and the tools its fixtures call.
checks="python3 python3-pytest python3-pytest-timeout openssl iproute2 util-linux"
for group in $groups; do
  case "$group" in
    # ctest runs some of the checks of tests/checks too.
    test) packages="$packages libgtest-dev libgmock-dev libssl-dev $checks" ;;
    checks) packages="$packages $checks" ;;
    valgrind) packages="$packages valgrind" ;;
    bench) packages="$packages valgrind curl inadyn python3 openssl time iproute2 util-linux" ;;
    fuzz) packages="$packages clang libclang-rt-14-dev" ;;
    # clang with LLVM's own C++ library, the nearest this machine has to a
    # Mac's toolchain, and GoogleTest's sources to build with that library:
    # Debian's built GoogleTest is libstdc++'s (the rest is the test group's).
    clang) packages="$packages clang libc++-dev libc++abi-dev googletest" ;;
    windows) packages="$packages g++-mingw-w64-x86-64-posix mingw-w64-tools googletest wine wine64 dpkg-dev xz-utils python3 openssl faketime" ;;
    armhf)
      # Debian's cross compiler, the target's libraries beside the machine's
      # own (multiarch), GoogleTest's sources to build for the target, and
      # qemu to run what was built.
      triplet=$(arch_field "$group" 2)
      foreign="$foreign $group"
      packages="$packages g++-$triplet googletest qemu-user-static binfmt-support python3 openssl"
      packages="$packages libcurl4-openssl-dev:$group libssl-dev:$group libstdc++6:$group"
      ;;
    # Debian's sources of OpenSSL and curl, unpacked and built; the test
    # program linked against them; the empty-root check's tools.
    static) packages="$packages libgtest-dev libgmock-dev googletest dpkg-dev xz-utils perl binutils python3 openssl iproute2 util-linux strace busybox" ;;
    # The cross compiler of an architecture in scripts/common/architectures, and
    # qemu to run what it builds; nothing for the build machine's own. riscv64's
    # C library is built from glibc's source (scripts/static/sysroot.sh).
    static-*)
      triplet=$(arch_field "${group#static-}" 2) ||
        { echo "install-deps: no architecture '${group#static-}' in scripts/common/architectures" >&2; exit 2; }
      [ "$(arch_field "${group#static-}" 4)" = - ] || packages="$packages g++-$triplet qemu-user-static"
      [ "${group#static-}" != riscv64 ] || packages="$packages gawk bison"
      ;;
    # Builds and runs the container image (under qemu but amd64's); the CA certificates it carries.
    image) packages="$packages podman buildah skopeo runc conmon ca-certificates openssl python3 iproute2 util-linux qemu-user-static binfmt-support uidmap" ;;
    # Debian's own Docker, run by the image test as a fixture of its own.
    docker) packages="$packages docker.io containerd runc docker-compose skopeo docker-registry" ;;
    # The release's apt repository, its signatures and their checks.
    publish) packages="$packages reprepro gnupg gpgv sqv xz-utils python3 openssl" ;;
    # reuse lint, which reads the tree's licence and copyright information.
    licences) packages="$packages reuse" ;;
    # Debian's shellcheck, on every shell script that git lists.
    shellcheck) packages="$packages shellcheck git" ;;
    # The bill of materials: written with python3, checked with CycloneDX's
    # library from npm (scripts/release/sbom/install.sh, below); Debian's
    # node and npm unless the machine has its own.
    sbom) packages="$packages python3"; command -v npm > /dev/null || packages="$packages nodejs npm"; sbom=yes ;;
    # Makes the Debian roots from Debian's archive and boots them (what the
    # checks use is installed in the roots themselves), and builds the
    # packages with sbuild in its unshare mode, which needs subordinate ids.
    debian-root) packages="$packages mmdebstrap debian-archive-keyring systemd-container dpkg-dev piuparts apt-utils sbuild uidmap" subids=yes ;;
    *) echo "install-deps: unknown group '$group' (known: test, checks, valgrind, bench, fuzz, clang, windows, armhf, static, static-ARCH, image, docker, publish, licences, shellcheck, sbom, debian-root, all)" >&2; exit 2 ;;
  esac
done

# sbuild maps its chroot's users onto root's subordinate ids, and a fresh
# Debian gives root none.
if [ -n "${subids:-}" ] && [ "$(id -u)" = 0 ]; then
  for file in /etc/subuid /etc/subgid; do
    grep -qs '^root:' "$file" || echo 'root:100000:65536' >> "$file"
  done
fi

missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing="$missing $p" ;;
  esac
done

npm_packages() { [ -z "${sbom:-}" ] || sh "$top/scripts/release/sbom/install.sh"; }
[ -z "$missing" ] && { npm_packages; exit 0; }
if [ "${TOLVANE_DEPS_SETTLED:-}" = 1 ]; then
  echo "install-deps: missing:$missing; this run installed every group at its start and installs nothing now" \
    "(TOLVANE_DEPS_SETTLED): add them to their group" >&2
  exit 1
fi

# A foreign architecture's packages can only be found once dpkg knows it.
new_arch=""
for arch in $foreign; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || new_arch="$new_arch $arch"
done

if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: not a Debian system; install the equivalents of:$missing" >&2
  exit 1
fi
if [ "$(id -u)" != 0 ]; then
  echo "install-deps: please install, as root:${foreign:+ dpkg --add-architecture$foreign &&} apt-get install$missing" >&2
  exit 1
fi
echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
for arch in $new_arch; do dpkg --add-architecture "$arch"; done
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
npm_packages
