#!/bin/sh
# Gathers every download into build/release, with a SHA256SUMS over them, and
# builds nothing: the Debian 12 and 13 packages, the Windows zip, the static
# executables with the unit a static install takes, the container image (one
# OCI archive and a Docker archive per platform), the list of what the static
# files were built from, the OpenWrt init script and the example settings.
#
# A built file is shipped only when every check it must pass noted, in
# build/tested.txt (scripts/release/tested.sh), that it passed on these very
# bytes; otherwise nothing is gathered and the line names the file.
#
#   scripts/release/gather.sh
#
# TOLVANE_TESTED and TOLVANE_RELEASE_DIR move the notes and the output.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
version=$(sh scripts/common/version.sh)
out=${TOLVANE_RELEASE_DIR:-build/release}
record=${TOLVANE_TESTED:-build/tested.txt}
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh

# Each built file, and the checks that must have passed on it, '|' between.
wanted() {
  echo "build/package/tolvane_$version-1_amd64.deb|package check|boot check, Debian 12"
  for arch in $(arch_packaged_foreign 12); do
    echo "build/package-$arch/tolvane_$version-1_$arch.deb|package check"
  done
  for arch in $(arch_packaged 13); do
    echo "build/package-debian13-$arch/tolvane_$version-1+deb13_$arch.deb|package check$(
      [ "$arch" != amd64 ] || echo "|boot check, Debian 13|post-quantum check")"
  done
  echo "build/windows/tolvane-$version-windows-x64.zip|Windows check under wine"
  for arch in $(arch_names); do
    echo "build/static/tolvane-$version-linux-$arch|empty-root check|NSS check|post-quantum check$(
      [ "$arch" != amd64 ] || echo "|reproducibility check|boot check, Debian 13")"
  done
  echo "build/static/tolvane.service|boot check, Debian 13"
  echo "build/image/tolvane-$version-oci.tar|image check"
  for arch in $(arch_names); do echo "build/image/tolvane-$version-image-$arch.tar|image check"; done
}

[ -f "$record" ] || { echo "release: no $record: no check has noted a file it passed on" >&2; exit 1; }
refused=0
lines=""
wanted_list=$(wanted)
while IFS='|' read -r file checks; do
  if [ ! -f "$file" ]; then
    echo "release: $file is missing" >&2
    refused=1
    continue
  fi
  sum=$(sha256sum < "$file" | cut -c1-64)
  rest=$checks
  while [ -n "$rest" ]; do
    check=${rest%%|*}
    [ "$rest" = "${rest#*|}" ] && rest="" || rest=${rest#*|}
    # Every note of this check on this file must be of these bytes: a file
    # built again after a check is not the file it passed on.
    ran=$(awk -v f="$file" -v c="$check" '{ sum = $1; path = $2; $1 = ""; $2 = ""; sub(/^  /, "")
      if (path == f && $0 == c) print sum }' "$record" | sort -u)
    if [ -z "$ran" ]; then
      echo "release: refused $file: \"$check\" never ran on it" >&2
      refused=1
    elif [ "$ran" != "$sum" ]; then
      echo "release: refused $file: its sha256 is $sum, but \"$check\" ran on $(echo "$ran" | tr '\n' ' ')" >&2
      refused=1
    fi
  done
  lines="$lines$file|$sum|$checks
"
done <<EOF2
$wanted_list
EOF2
[ "$refused" = 0 ] || { echo "release: nothing gathered" >&2; exit 1; }

rm -rf "$out" && mkdir -p "$out"
printf '%s' "$lines" | while IFS='|' read -r file sum checks; do
  cp "$file" "$out/"
  echo "release: $(basename "$file") sha256 $(echo "$sum" | cut -c1-16)... is the file tested: $(echo "$checks" | sed 's/|/, /g')"
done
# Upgrading a system from Debian 12 to 13 must upgrade the package with it.
for deb13 in "$out"/tolvane_*+deb13_*.deb; do
  arch=$(dpkg-deb -f "$deb13" Architecture)
  for deb12 in "$out"/tolvane_*_"$arch".deb; do
    [ "$deb12" = "$deb13" ] || dpkg --compare-versions "$(dpkg-deb -f "$deb13" Version)" gt "$(dpkg-deb -f "$deb12" Version)" ||
      { echo "release: $(basename "$deb13") does not sort above $(basename "$deb12")" >&2; exit 1; }
  done
done
# What the files that carry their own libraries were built from, in one list.
{
  echo "What the static files and the Windows zip of tolvane $version were built from: each file's"
  echo "SHA-256; the Debian source packages of the libraries it carries (OpenSSL and curl from Debian 13"
  echo "for the static files, curl from Debian 12 for Windows), with the SHA-256 of each of their files;"
  echo "and the Debian packages of the C library, libstdc++ and libgcc that were linked in."
  for record in $(for arch in $(arch_names); do echo "build/static/sources-$arch.txt"; done) build/windows/sources-windows.txt; do
    echo
    cat "$record"
  done
} > "$out/tolvane-$version-sources.txt"
for file in $(for arch in $(arch_names); do echo "tolvane-$version-linux-$arch"; done) tolvane-"$version"-windows-x64.zip; do
  grep -qx "$file sha256 $(sha256sum < "$out/$file" | cut -c1-64)" "$out/tolvane-$version-sources.txt" ||
    { echo "release: the list of sources does not describe $file as shipped" >&2; exit 1; }
done
# Beside a static install, not built: the init script for OpenWrt
# (executable, as /etc/init.d wants it) and the example settings.
install -m 755 packaging/static/tolvane.openwrt "$out/tolvane.openwrt"
install -m 644 packaging/prefs.conf.example "$out/prefs.conf.example"
(cd "$out" && sha256sum -- * > SHA256SUMS && sha256sum -c --quiet SHA256SUMS)
echo "release: $(ls "$out" | grep -vc SHA256SUMS) files in $out, with SHA256SUMS"
