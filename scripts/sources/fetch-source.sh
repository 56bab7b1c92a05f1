#!/bin/sh
# Fetches and unpacks a Debian source package, newest version first, falling
# back to older ones: an archive can list a version whose .dsc is missing
# (seen with openssl in the security archive) while an older one is whole.
# The machine's own package sources become deb-src entries given to apt for
# this step only, so the machine's apt configuration stays as it is.
#
#   scripts/sources/fetch-source.sh PACKAGE DIR [RELEASE]
#
# With RELEASE (trixie, say), the sources come from that release's main and
# security suites, on the mirrors the machine uses, instead of the machine's
# own release.
#
# Unpacks the source into DIR/PACKAGE, writes its version to
# DIR/PACKAGE.version and the SHA-256 of each file it came from to
# DIR/PACKAGE.sha256. The archive is asked every time which versions it
# serves; only when the newest that can be fetched whole is the one already
# unpacked there is nothing fetched.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)

pkg=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
release=${3:-}
have=""
[ -f "$dir/$pkg.version" ] && [ -d "$dir/$pkg" ] && have=$(cat "$dir/$pkg.version")

apt="$dir/apt"
rm -rf "$apt" && mkdir -p "$apt/sources.d" "$apt/lists/partial" "$apt/cache/archives/partial"
: > "$apt/sources.list"
if [ -n "$release" ]; then
  sh "$top/scripts/common/apt-sources.sh" deb-src "$release" > "$apt/sources.list"
elif [ -f /etc/apt/sources.list ]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >> "$apt/sources.list"
fi
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && [ -z "$release" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt/sources.d/$(basename "$f")"
done
for f in /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && [ -z "$release" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$apt/sources.list"
done
aptopts="-o Dir::Etc::sourcelist=$apt/sources.list -o Dir::Etc::sourceparts=$apt/sources.d \
  -o Dir::State::Lists=$apt/lists -o Dir::Cache=$apt/cache -o Debug::NoLocking=1"
# shellcheck disable=SC2086
apt-get $aptopts -qq update

# Every version the archives offer, newest first.
# shellcheck disable=SC2086
versions=$(apt-cache $aptopts showsrc "$pkg" | sed -n 's/^Version: //p' | sort -u -r -V)
[ -n "$versions" ] || { echo "fetch-debian-source: no source versions of $pkg found" >&2; exit 1; }

for version in $versions; do
  if [ "$version" = "$have" ] && [ -f "$dir/$pkg.sha256" ]; then
    echo "fetch-debian-source: $pkg $version (already here)"
    exit 0
  fi
  work="$dir/$pkg.fetch"
  rm -rf "$work" && mkdir -p "$work"
  # shellcheck disable=SC2086
  if (cd "$work" && apt-get $aptopts -qq source --download-only "$pkg=$version" >/dev/null 2>&1) &&
    ls "$work"/*.dsc >/dev/null 2>&1 &&
    (cd "$work" && dpkg-source --no-check -x ./*.dsc "$pkg" >/dev/null 2>&1); then
    rm -rf "${dir:?}/$pkg"
    mv "$work/$pkg" "$dir/$pkg"
    (cd "$work" && sha256sum -- *.dsc *.tar.*) > "$dir/$pkg.sha256"
    rm -rf "$work"
    printf '%s\n' "$version" > "$dir/$pkg.version"
    echo "fetch-debian-source: $pkg $version"
    exit 0
  fi
  echo "fetch-debian-source: $pkg $version could not be fetched whole; trying an older version" >&2
done
echo "fetch-debian-source: no version of $pkg could be fetched" >&2
exit 1
