#!/bin/sh
# The Debian 12 armhf package must fail on the ARMv6 core of a Pi Zero or
# Pi 1. Then the armhf test program, cross-built and run whole under qemu:
# Debian 12's armhf is the one system here with a 32-bit time_t, so no
# other run covers it (arm64's runs with the static file's).
# Run as root.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh

# Debian's armhf is ARMv7 with Thumb-2: on the ARMv6 core of a Raspberry Pi
# Zero or Pi 1 the package's executable dies of an illegal instruction
# (SIGILL, status 132) at its first instructions. Those boards take the
# static armel file. Any other ending (no executable, no qemu) is a fault.
deb=$(sh scripts/release/shipped.sh path deb12 armhf)
[ -f "$deb" ] || { echo "test-arm: no Debian 12 armhf package $deb (make packages)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
status=0
# armhf's qemu on the core of the boards that take the armel file.
armv6=$(arch_qemu armhf "$(arch_qemu_cpu armel)")
# shellcheck disable=SC2086
timeout 60 $armv6 "$work/usr/bin/tolvane" > /dev/null 2>&1 || status=$?
[ "$status" = 132 ] || { echo "test-arm: the armhf executable ended with status $status on an ARM1176 core, not with SIGILL (132)" >&2; exit 1; }
echo "test-arm: the armhf executable dies of SIGILL on an ARM1176 core, as it must"
sh scripts/release/tested.sh "$deb" "ARMv6 refusal check"

qemu=$(arch_qemu armhf)
cmake --preset test-armhf
cmake --build --preset test-armhf
echo "test-arm: the test program for armhf (Debian 12, 32-bit time_t) under $qemu"
# In the tests' namespace, where the tests that need a real resolver run too.
# shellcheck disable=SC2086
sh scripts/common/namespace.sh $qemu build/test-armhf/tests/tolvane_tests
