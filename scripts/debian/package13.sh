#!/bin/sh
# Builds the Debian 13 package of one architecture inside the Debian 13 root
# (scripts/roots/run.sh), with that release's compiler and libraries, so
# that dpkg-shlibdeps names that release's libraries: build/
# package-debian13-ARCH/tolvane_VERSION-1+deb13_ARCH.deb. That its version
# sorts above the Debian 12 package's is checked against the real packages:
# by check-upgrade.sh and by the release. Run as root.
#
#   scripts/debian/package13.sh ARCH     an architecture with Debian packages
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
arch=${1:-amd64}
arch_packaged 13 | grep -qx "$arch" ||
  { echo "package13: an architecture with Debian 13 packages in scripts/common/architectures, not '$arch'" >&2; exit 2; }
preset=package-debian13-$arch
rm -f "build/$preset"/tolvane_*.deb
sh scripts/roots/run.sh 13 sh -c \
  'cd "$1" && cmake --preset "$2" > /dev/null && cmake --build "build/$2" -j 2 && cd "build/$2" && cpack -G DEB > /dev/null' \
  - "$top" "$preset"
deb=$(ls "build/$preset"/tolvane_*_"$arch".deb)
echo "package13: $deb"
echo "package13: Depends: $(dpkg-deb -f "$deb" Depends)"
