#!/bin/sh
# The checks of one release's packages in that release's root (scripts/
# roots/run.sh), on the files `make packages` left in build/debian/REL:
# lintian on the source package and every binary package, no tag at all,
# pedantic ones included; then autopkgtest (debian/tests) on each
# architecture's package, installed in the root, its executable under qemu
# on the board's core for the foreign ones. Builds nothing. Run as root.
#
#   scripts/debian/check.sh 12|13
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
# shellcheck source=scripts/common/releases.sh
. scripts/common/releases.sh
rel=${1:-}
release_codename "$rel" > /dev/null ||
  { echo "debian-check: the Debian release to check: $(release_names | paste -sd ' ' | sed 's/ / or /g'), not '$rel'" >&2; exit 2; }
out=build/debian/$rel
dsc=$(sh scripts/release/shipped.sh path "dsc$rel")
[ -f "$dsc" ] || { echo "debian-check: no source package $dsc (make packages)" >&2; exit 1; }
in_root() { sh scripts/roots/run.sh "$rel" "$@"; }

echo "debian-check: lintian, Debian $rel"
# Every tag down to the pedantic ones fails: each override in debian/ says
# why. The .changes name every file built; the root sees this clone at the
# same path, so they are named there, relative to their folder.
in_root sh -c 'cd "$1" && HOME=/tmp runuser -u nobody -- lintian --pedantic --info --fail-on error,warning,info,pedantic ./*.changes' - \
  "$top/$out"
for file in "$dsc" "$out"/*.orig.tar.xz "$out"/*.debian.tar.xz "$out"/tolvane_*.deb; do
  sh scripts/release/tested.sh "$file" lintian
done

for arch in $(arch_packaged "$rel"); do
  deb=$(sh scripts/release/shipped.sh path "deb$rel" "$arch")
  [ -f "$deb" ] || { echo "debian-check: no Debian $rel package for $arch ($deb)" >&2; exit 1; }
  echo "debian-check: autopkgtest, Debian $rel, $arch"
  log=$(mktemp)
  runner=$(arch_qemu "$arch")
  check=autopkgtest
  if [ -z "$runner" ] || [ "$rel" != 12 ]; then
    # The root is a throwaway layer made for this command alone (run.sh),
    # and the test's servers listen in a network namespace of its own: all
    # that the container its isolation-container asks for would give it.
    in_root autopkgtest --ignore-restrictions=isolation-container --env="TOLVANE_RUNNER=$runner" \
      ${runner:+--test-architecture="$arch"} "$top/$deb" "$top/$dsc" -- null
  else
    # Debian 12's autopkgtest cannot test another architecture's package:
    # its test, installed and run as autopkgtest would.
    check="installed test"
    in_root sh -c 'cd "$1" && apt-get install -y "$2" && TOLVANE_RUNNER="$3" debian/tests/installed' - "$top" "$top/$deb" "$runner"
  fi > "$log" 2>&1 || { tail -n 60 "$log" >&2; rm -f "$log"; echo "debian-check: autopkgtest failed, Debian $rel, $arch" >&2; exit 1; }
  grep -E '^(installed|first-cycle)' "$log" | uniq
  rm -f "$log"
  sh scripts/release/tested.sh "$deb" "$check"
  # The record of the build names the package by its digest.
  buildinfo=$(sh scripts/release/shipped.sh path "buildinfo$rel" "$arch")
  grep -q "^ $(sha256sum < "$deb" | cut -c1-64) [0-9]* $(basename "$deb")$" "$buildinfo" ||
    { echo "debian-check: $buildinfo does not name $(basename "$deb") as it is" >&2; exit 1; }
  sh scripts/release/tested.sh "$buildinfo" "buildinfo check"
done
