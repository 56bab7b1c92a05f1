#!/bin/sh
# Builds the Debian source package and, from it, the binary packages of one
# Debian release for every architecture the table gives it, with
# dpkg-buildpackage in that release's root (scripts/roots/run.sh 12 or 13):
# its compiler and libraries, and its cross compilers for the other
# architectures, as a buildd would. Everything lands in build/debian/REL:
# the .orig.tar.xz, .debian.tar.xz and .dsc, and for each architecture the
# .deb, its .buildinfo and its .changes. Run as root.
#
#   scripts/debian/build.sh 12|13
#
# The source is this commit's tree as git has it (uncommitted changes of
# tracked files included), so the release can name the commit it came from.
# Debian 13's package is the same source with one changelog entry more, so
# that its version sorts above Debian 12's and upgrades it.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
rel=${1:-}
case "$rel" in
  12) suffix="" dist=bookworm ;;
  13) suffix=+deb13 dist=trixie ;;
  *) echo "debian-build: the Debian release to build for: 12 or 13, not '$rel'" >&2; exit 2 ;;
esac
version=$(sh scripts/common/version.sh)
archs=$(arch_packaged "$rel")
[ -n "$archs" ] || { echo "debian-build: the table names no architecture for Debian $rel" >&2; exit 1; }
out=build/debian/$rel
rm -rf "$out" && mkdir -p "$out"
work=$(mktemp -d "build/debian/work-$rel.XXXXXX")
trap 'rm -rf "$work"' EXIT

# git archive writes the same bytes for the same tree (its mtimes are the
# commit's), so both releases share one upstream tarball.
tree=$(git stash create)
git archive --format=tar --prefix="tolvane-$version/" "${tree:-HEAD}" -- . ':!debian' | xz -9 -T1 > "$out/tolvane_$version.orig.tar.xz"
mkdir "$work/src"
tar -xJf "$out/tolvane_$version.orig.tar.xz" -C "$work/src"
git archive --format=tar "${tree:-HEAD}" debian | tar -x -C "$work/src/tolvane-$version"
if [ -n "$suffix" ]; then
  # A second after the entry it follows, so that the dates keep their order.
  date=$(date -u -R -d "@$(($(dpkg-parsechangelog -S Timestamp) + 1))")
  { printf 'tolvane (%s) %s; urgency=medium\n\n  * Built for Debian %s.\n\n -- %s  %s\n\n' \
      "$version-1$suffix" "$dist" "$rel" "$(dpkg-parsechangelog -S Maintainer)" "$date"
    cat debian/changelog; } > "$work/src/tolvane-$version/debian/changelog"
fi
cp "$out/tolvane_$version.orig.tar.xz" "$work/src/"

# The build machine's architecture first: the source package and its
# binaries; then each other architecture from that .dsc, cross-built.
for arch in $archs; do
  if [ "$(arch_field "$arch" 4)" = - ]; then
    flags="-us -uc"
    dir=$work/src/tolvane-$version
  else
    flags="-us -uc -B -a$arch -Pcross,nocheck"
    dir=$work/$arch/tolvane-$version
    mkdir -p "$work/$arch"
    dpkg-source --no-check -x "$out/tolvane_$version-1$suffix.dsc" "$dir" > /dev/null
  fi
  echo "debian-build: Debian $rel, $arch"
  # shellcheck disable=SC2086
  sh scripts/roots/run.sh "$rel" sh -c 'cd "$1" && shift && dpkg-buildpackage "$@"' - "$top/$dir" $flags > "$work/$arch.log" 2>&1 ||
    { tail -n 40 "$work/$arch.log" >&2; echo "debian-build: dpkg-buildpackage failed for Debian $rel, $arch" >&2; exit 1; }
  find "$(dirname "$dir")" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.dsc' -o -name '*.debian.tar.xz' \
    -o -name '*.buildinfo' -o -name '*.changes' \) -exec mv {} "$out/" \;
done
ls "$out" | sed 's/^/debian-build: /'
