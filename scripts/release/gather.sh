#!/bin/sh
# Gathers every download into build/release, with a SHA256SUMS over them:
# the Debian 12 and Debian 13 packages, the Windows zip, the static executables and the
# versions and SHA-256 of the sources their OpenSSL and libcurl came from,
# the container image (one OCI archive, and a Docker archive per platform),
# and what a static install needs beside the file. Everything must
# be built already (`make release` does that first).
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
version=$(sed -n 's/^project(tolvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=build/release
rm -rf "$out" && mkdir -p "$out"
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
per_arch=$(for arch in $(arch_names); do
  echo "build/static/tolvane-$version-linux-$arch build/image/tolvane-$version-image-$arch.tar"
done)
missing=0
# shellcheck disable=SC2086
for file in build/package/tolvane_"$version"-*_amd64.deb build/package-arm64/tolvane_"$version"-*_arm64.deb \
  build/package-armhf/tolvane_"$version"-*_armhf.deb build/package-debian13-*/tolvane_"$version"-*+deb13_*.deb \
  build/windows/tolvane-"$version"-windows-x64.zip \
  $per_arch build/static/tolvane-"$version"-sources.txt build/image/tolvane-"$version"-oci.tar; do
  if [ -f "$file" ]; then cp "$file" "$out/"; else echo "release: $file is missing" >&2; missing=1; fi
done
[ "$(ls "$out"/tolvane_*+deb13_*.deb 2>/dev/null | wc -l)" = 3 ] ||
  { echo "release: three Debian 13 packages wanted (make package DEBIAN=13 ARCH=...)" >&2; missing=1; }
[ "$missing" = 0 ] || exit 1
# Upgrading a system from Debian 12 to 13 must upgrade the package with it.
for deb13 in "$out"/tolvane_*+deb13_*.deb; do
  arch=$(dpkg-deb -f "$deb13" Architecture)
  for deb12 in "$out"/tolvane_*_"$arch".deb; do
    [ "$deb12" = "$deb13" ] || dpkg --compare-versions "$(dpkg-deb -f "$deb13" Version)" gt "$(dpkg-deb -f "$deb12" Version)" ||
      { echo "release: $(basename "$deb13") does not sort above $(basename "$deb12")" >&2; exit 1; }
  done
done
# What a static install needs beside the file: the unit for systemd, the
# init script for OpenWrt (executable, as /etc/init.d wants it) and the
# example settings.
sh scripts/static/unit.sh > "$out/tolvane.service"
install -m 755 packaging/static/tolvane.openwrt "$out/tolvane.openwrt"
install -m 644 packaging/prefs.conf.example "$out/prefs.conf.example"
(cd "$out" && sha256sum -- * > SHA256SUMS && sha256sum -c --quiet SHA256SUMS)
echo "release: $(ls "$out" | grep -vc SHA256SUMS) files in $out, with SHA256SUMS"
