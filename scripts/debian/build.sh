#!/bin/sh
# Builds one Debian release's source package and, from its .dsc, the binary
# packages of every architecture the table gives it, each by sbuild in a
# chroot unpacked afresh from the release's tarball (scripts/roots/make.sh
# REL-sbuild) with only a buildd's packages and the Build-Depends; amd64
# natively, the others cross-built (profiles cross and nocheck). All lands
# in build/debian/REL: the .orig.tar.xz, .debian.tar.xz, .dsc and source
# .changes, and each architecture's .deb, .buildinfo, .changes and sbuild's
# log (.build). Run as root.
#
#   scripts/debian/build.sh 12|13
#
# The source is this commit's tree as git has it (uncommitted changes of
# tracked files included), so the release can name the commit it came from.
# Debian 13's is the same with packaging/debian/trixie.diff applied to
# debian/, whose changelog entry sorts above Debian 12's and so upgrades it.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
# shellcheck source=scripts/common/releases.sh
. scripts/common/releases.sh
rel=${1:-}
dist=$(release_codename "$rel") ||
  { echo "debian-build: the Debian release to build for: $(release_names | paste -sd ' ' | sed 's/ / or /g'), not '$rel'" >&2; exit 2; }
version=$(sh scripts/common/version.sh)
archs=$(arch_packaged "$rel")
[ -n "$archs" ] || { echo "debian-build: the table names no architecture for Debian $rel" >&2; exit 1; }
# sbuild's unshare mode maps the chroot's users onto root's subordinate ids.
for file in /etc/subuid /etc/subgid; do
  grep -qs '^root:' "$file" ||
    { echo "debian-build: $file gives root no subordinate ids for sbuild (scripts/common/install-deps.sh debian-root adds them)" >&2; exit 1; }
done
out=build/debian/$rel
rm -rf "$out" && mkdir -p "$out"
work=$(mktemp -d "$top/build/debian/work-$rel.XXXXXX")
trap 'rm -rf "$work"' EXIT

# git archive writes the same bytes for the same tree (its mtimes are the
# commit's), so both releases share one upstream tarball. git stash create
# takes the index's lock, so both releases' builds take turns.
tree=$(flock build/debian/stash.lock git stash create)
git archive --format=tar --prefix="tolvane-$version/" "${tree:-HEAD}" -- . ':!debian' | xz -9 -T1 > "$out/tolvane_$version.orig.tar.xz"
src=$work/tolvane-$version
tar -xJf "$out/tolvane_$version.orig.tar.xz" -C "$work"
git archive --format=tar "${tree:-HEAD}" debian | tar -x -C "$src"
if [ "$rel" = 13 ]; then
  diff=packaging/debian/trixie.diff
  [ -f "$diff" ] || { echo "debian-build: no $diff for Debian 13's debian/" >&2; exit 1; }
  patch -d "$src" -p1 --forward --no-backup-if-mismatch -i "$top/$diff" > "$work/patch.log" 2>&1 ||
    { cat "$work/patch.log" >&2; echo "debian-build: $diff does not apply to this tree's debian/ (above)" >&2; exit 1; }
fi
cp "$out/tolvane_$version.orig.tar.xz" "$work/"
full=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
# The changelog's version is the one the table of releases gives this
# release's packages, which the checks and the repository look them up by.
[ "$(release_of_version "$full")" = "$rel" ] ||
  { echo "debian-build: Debian $rel's changelog gives the version $full, which does not end as scripts/common/releases gives Debian $rel's" >&2; exit 1; }
# The source's own .changes, beside each architecture's: lintian reads the
# source package through it.
(cd "$work" && dpkg-source -b "tolvane-$version" && cd "$src" &&
  dpkg-genchanges -S -O"../tolvane_${full}_source.changes") > "$work/source.log" 2>&1 ||
  { cat "$work/source.log" >&2; echo "debian-build: dpkg-source could not make the Debian $rel source package (above)" >&2; exit 1; }
mv "$work/tolvane_$full.dsc" "$work/tolvane_$full.debian.tar.xz" "$work/tolvane_${full}_source.changes" "$out/"

# Held until this script ends: no remake of the tarball meanwhile.
# shellcheck source=scripts/roots/held.sh
. scripts/roots/held.sh
root_held "$rel-sbuild"
# One architecture's build in a directory of its own, then sbuild's summary
# (status, times, space), or the lines that name what failed.
build() {
  mkdir "$work/$1" && cd "$work/$1"
  status=0
  sbuild --chroot-mode=unshare --chroot="$root" --dist="$dist" --host="$1" --jobs="$(nproc)" --no-arch-all \
    --no-run-lintian --no-run-piuparts --no-run-autopkgtest "$top/$out/tolvane_$full.dsc" > sbuild.out 2>&1 || status=$?
  log=sbuild.out
  if [ -f "tolvane_${full}_$1.build" ]; then
    log=$top/$out/tolvane_${full}_$1.build
    cp -L "tolvane_${full}_$1.build" "$log"
  fi
  sed -n '/^| Summary /,$p' "$log" | grep -E '^[A-Z][A-Za-z-]*( [A-Za-z]+)?: ' | sed "s/^/debian-build: $1: /"
  [ "$status" = 0 ] || { sed -n '/^| Summary /q;p' "$log" | grep -E '^E: |error:|Error|Could NOT' | head -n 20
    echo "debian-build: sbuild failed for Debian $rel, $1 (above; its log: $log)"; return 1; }
  mv ./*.deb ./*.buildinfo ./*.changes "$top/$out/"
}
# Side by side: each build mostly waits on apt and dpkg in its own chroot.
for arch in $archs; do
  build "$arch" > "$work/$arch.lines" 2>&1 &
  echo $! > "$work/$arch.pid"
done
failed=""
for arch in $archs; do
  echo "debian-build: Debian $rel, $arch"
  if wait "$(cat "$work/$arch.pid")"; then cat "$work/$arch.lines"; else cat "$work/$arch.lines" >&2; failed="$failed $arch"; fi
done
[ -z "$failed" ] || { echo "debian-build: Debian $rel failed for:$failed (above)" >&2; exit 1; }
ls "$out" | sed 's/^/debian-build: /'
