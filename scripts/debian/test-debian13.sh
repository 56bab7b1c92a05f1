#!/bin/sh
# Everything Debian 13 gets, in the Debian 13 root (scripts/roots/debian-root.sh):
# the test program built with that release's compiler and libraries and run,
# amd64 natively and arm64 and armhf under qemu on their boards' cores; each
# architecture's package built and checked as the Debian 12 one is (lintian,
# install, the sandbox rating by that release's systemd, one cycle, an
# upgrade over a settings file, removal and purge); the upgrade from the
# Debian 12 package; then the user's guide's recipe for the amd64 package
# followed in the booted root, its service running under that release's
# systemd. Run as root.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
in_root() { sh scripts/roots/debian-root.sh 13 "$@"; }
in_root true  # makes the root first, if need be

echo "test-debian13: the test program for amd64"
in_root sh -c 'cd "$1" && cmake --preset debug -B build/debian13-test-amd64 > /dev/null &&
  cmake --build build/debian13-test-amd64 -j 2 &&
  ctest --test-dir build/debian13-test-amd64 --output-on-failure -j 2 --timeout 120' - "$top"
for arch in arm64 armhf; do
  qemu=$(arch_qemu "$arch")
  echo "test-debian13: the test program for $arch under $qemu"
  # shellcheck disable=SC2086
  in_root sh -c 'cd "$1" && cmake --preset "test-$2" -B "build/debian13-test-$2" -DTOLVANE_TIME64=ON > /dev/null &&
    cmake --build "build/debian13-test-$2" -j 2 && dir=build/debian13-test-$2 && shift 2 &&
    exec "$@" "$dir/tests/tolvane_tests"' \
    - "$top" "$arch" $qemu
done

for arch in amd64 arm64 armhf; do
  sh scripts/debian/package13.sh 13 "$arch"
  deb=$(ls "$top/build/package-debian13-$arch"/tolvane_*_"$arch".deb)
  in_root sh "$top/scripts/debian/check-package.sh" "$deb" "$(arch_qemu "$arch")"
done

# A system upgraded from Debian 12 to 13 upgrades the package with it.
ls build/package/tolvane_*_amd64.deb > /dev/null 2>&1 || make package
in_root sh "$top/scripts/debian/check-upgrade.sh" "$(ls "$top"/build/package/tolvane_*_amd64.deb)" \
  "$(ls "$top"/build/package-debian13-amd64/tolvane_*_amd64.deb)"

# The user's guide's Debian recipe in the booted root: install, the
# service under that release's systemd, update, uninstall.
bash scripts/guide/boot-check.sh 13 debian "$(ls build/package-debian13-amd64/tolvane_*_amd64.deb)"
