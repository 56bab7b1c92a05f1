#!/bin/sh
# For one ARM architecture (arm64 or armhf): cross-builds the test program
# and runs it whole under qemu user emulation, then cross-builds the Debian
# package and checks it as the native one is checked, its executable run
# under qemu. Run as root, with `scripts/common/install-deps.sh ARCH` done.
#
#   scripts/debian/test-arm.sh arm64|armhf
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
arch=$1
case "$arch" in
  arm64 | armhf) ;;
  *) echo "test-arm: arm64 or armhf, not '$arch'" >&2; exit 2 ;;
esac
# qemu on the core of the board the architecture is for (a Pi 3, a Pi 2).
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
qemu=$(arch_qemu "$arch")

# qemu is named on every command line rather than registered with
# binfmt_misc, which containers often cannot mount: the same steps work on
# any machine.
cmake --preset "test-$arch"
cmake --build --preset "test-$arch"
echo "test-arm: the test program for $arch under $qemu"
$qemu "build/test-$arch/tests/tolvane_tests"

cmake --preset "package-$arch"
cmake --build --preset "package-$arch"
cpack --preset "package-$arch"
deb=$(ls "build/package-$arch"/tolvane_*_"$arch".deb)
ls -l "$deb"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "test-arm: $deb does not say Architecture: $arch" >&2; exit 1; }
sh scripts/debian/check-package.sh "$deb" "$qemu"

if [ "$arch" = armhf ]; then
  # Debian's armhf is ARMv7 with Thumb-2: on the ARMv6 core of a Raspberry Pi
  # Zero or Pi 1 the package's executable dies at its first instructions.
  # Those boards take the static armel file.
  status=0
  timeout 60 qemu-arm-static -cpu arm1176 "build/package-$arch/tolvane" > /dev/null 2>&1 || status=$?
  case "$status" in
    0 | 124) echo "test-arm: the armhf executable ran on an ARM1176 core (status $status)" >&2; exit 1 ;;
    *) echo "test-arm: the armhf executable fails on an ARM1176 core (status $status), as it must" ;;
  esac
fi
