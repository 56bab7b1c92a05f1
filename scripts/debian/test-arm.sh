#!/bin/sh
# The Debian 12 armhf package must fail on the ARMv6 core of a Pi Zero or
# Pi 1, and so refuse to install there. Then the armhf test program, cross-built and run whole under qemu:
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

# So the package's preinst refuses such a board before anything is
# unpacked, with one line naming the file to take, and lets every other
# board through. Each row is a real install in a throwaway layer of the
# Debian 12 root (armhf is one of its architectures): dpkg --unpack, the
# same again over the package unpacked on a board that passes (upgrade), or
# apt-get install of the file, as the guide installs it without the
# repository. The board is played by a uname in the coreutils' place (apt
# gives dpkg a PATH of its own) that says what the board's kernel says
# (the guide's table of which file to take).
version=$(sh scripts/common/version.sh)
refusal="this processor (MACHINE) cannot run the armhf package, which needs ARMv7: take the static file tolvane-$version-linux-armel from https://$(cat packaging/release-address)/releases/$version/ instead"
amd64=$(sh scripts/release/shipped.sh path deb12 amd64)
[ -f "$amd64" ] || { echo "test-arm: no Debian 12 amd64 package $amd64 (make packages)" >&2; exit 1; }
# A row: the package, what uname -m says, how it is installed, and the
# package's state after it (refused: as before, and the refusal's line).
while read -r package machine how state; do
  case $package in armhf) file=$deb ;; *) file=$amd64 ;; esac
  status=0
  sh scripts/roots/run.sh 12 sh -c '
    board() { printf "#!/bin/sh\necho %s\n" "$1" > /usr/bin/uname; }
    if [ "$3" = upgrade ]; then board x86_64 && dpkg --unpack "$1" > /dev/null 2>&1 || { echo "no first unpack"; exit 2; }; fi
    board "$2"
    status=0
    case $3 in apt) apt-get install -y "$1" ;; *) dpkg --unpack "$1" ;; esac || status=$?
    echo "state: $(dpkg-query -W -f "\${db:Status-Status}" tolvane 2> /dev/null || echo unknown)"
    exit "$status"' - "$top/$file" "$machine" "$how" < /dev/null > "$work/install.out" 2>&1 || status=$?
  # apt runs dpkg on a terminal of its own, whose lines end in CR LF.
  sed -i 's/\r$//' "$work/install.out"
  said=$(cat "$work/install.out")
  line=$(grep -m1 '^tolvane: ' "$work/install.out" || true)
  expected=""
  case $state in refused-*) expected="tolvane: $(echo "$refusal" | sed "s/MACHINE/$machine/")" ;; esac
  # Refused: a failing status and the line; let through: neither.
  if [ -n "$expected" ]; then [ "$status" != 0 ]; else [ "$status" = 0 ]; fi &&
    [ "$line" = "$expected" ] && grep -qx "state: ${state#refused-}" "$work/install.out" ||
    { printf 'test-arm: the %s package, %s on %s, ended with status %s, not %s%s; it said:\n%s\n' "$package" "$how" "$machine" \
      "$status" "$state" "${expected:+ with the line $expected}" "$said" >&2; exit 1; }
  echo "test-arm: the $package package, $how on $machine: ${state%%-*}${line:+: $line}"
done << 'ROWS'
armhf armv6l unpack refused-not-installed
armhf armv6l upgrade refused-unpacked
armhf armv6l apt refused-not-installed
armhf armv5tel unpack refused-not-installed
armhf armv5tejl unpack refused-not-installed
armhf armv7l unpack unpacked
armhf armv7l apt installed
armhf armv8l unpack unpacked
armhf aarch64 unpack unpacked
amd64 armv6l unpack unpacked
ROWS
sh scripts/release/tested.sh "$deb" "ARMv6 refusal check"

qemu=$(arch_qemu armhf)
cmake --preset test-armhf
cmake --build --preset test-armhf
echo "test-arm: the test program for armhf (Debian 12, 32-bit time_t) under $qemu"
# In the checks' namespace, where the tests that need a real resolver run too.
pytest-3 tests/checks -m tests --tests build/test-armhf/tests/tolvane_tests --runner "$qemu"
