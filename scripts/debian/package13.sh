#!/bin/sh
# Builds the Debian 13 package of one architecture inside the Debian 13 root
# (scripts/roots/debian-root.sh), with that release's compiler and libraries, so
# that dpkg-shlibdeps names that release's libraries: build/
# package-debian13-ARCH/tolvane_VERSION-1+deb13_ARCH.deb. That its version
# sorts above the Debian 12 package's is checked against the real packages:
# by scripts/debian/check-upgrade.sh and by the release. Run as root.
#
#   scripts/debian/package13.sh 13 [amd64|arm64|armhf]
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
release=${1:-}
arch=${2:-amd64}
[ "$release" = 13 ] || { echo "package-debian: the Debian release: 13, not '$release'" >&2; exit 2; }
case "$arch" in
  amd64 | arm64 | armhf) ;;
  *) echo "package-debian: amd64, arm64 or armhf, not '$arch'" >&2; exit 2 ;;
esac
preset=package-debian$release-$arch
rm -f "build/$preset"/tolvane_*.deb
sh scripts/roots/debian-root.sh "$release" sh -c \
  'cd "$1" && cmake --preset "$2" > /dev/null && cmake --build --preset "$2" && cpack --preset "$2" > /dev/null' \
  - "$top" "$preset"
deb=$(ls "build/$preset"/tolvane_*_"$arch".deb)

echo "package-debian: $deb"
echo "package-debian: Depends: $(dpkg-deb -f "$deb" Depends)"
