#!/bin/sh
# The checks of the Debian 12 packages of the foreign architectures that
# `make packages` built: each checked as the native one is, its executable
# run under qemu on the board's core; the armhf one must fail on the ARMv6
# core of a Pi Zero or Pi 1. Then the armhf test program, cross-built and run
# whole under qemu: Debian 12's armhf is the one system here with a 32-bit
# time_t, so no other run covers it (arm64's runs with the static file's).
# Run as root.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh

# qemu is named on every command line rather than registered with
# binfmt_misc, which containers often cannot mount: the same steps work on
# any machine.
for arch in $(arch_packaged_foreign 12); do
  deb=$(ls "build/package-$arch"/tolvane_*_"$arch".deb 2> /dev/null) ||
    { echo "test-arm: no Debian 12 package for $arch (make packages)" >&2; exit 1; }
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "test-arm: $deb does not say Architecture: $arch" >&2; exit 1; }
  sh scripts/debian/check-package.sh "$deb" "$(arch_qemu "$arch")"
done

# Debian's armhf is ARMv7 with Thumb-2: on the ARMv6 core of a Raspberry Pi
# Zero or Pi 1 the package's executable dies at its first instructions.
# Those boards take the static armel file.
status=0
timeout 60 qemu-arm-static -cpu arm1176 build/package-armhf/tolvane > /dev/null 2>&1 || status=$?
case "$status" in
  0 | 124) echo "test-arm: the armhf executable ran on an ARM1176 core (status $status)" >&2; exit 1 ;;
  *) echo "test-arm: the armhf executable fails on an ARM1176 core (status $status), as it must" ;;
esac

qemu=$(arch_qemu armhf)
cmake --preset test-armhf
cmake --build --preset test-armhf
echo "test-arm: the test program for armhf (Debian 12, 32-bit time_t) under $qemu"
# In the tests' namespace, where the tests that need a real resolver run too.
# shellcheck disable=SC2086
sh scripts/common/namespace.sh $qemu build/test-armhf/tests/tolvane_tests
