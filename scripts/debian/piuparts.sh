#!/bin/sh
# piuparts on the amd64 packages, each in a minimal root of Debian's archive
# made for the run: install and purge of Debian 12's and 13's; the upgrade
# from the previous release's Debian 12 package (built here from its
# commit, as it was released); and the upgrade from Debian 12's package to
# Debian 13's. Run as root.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
version=$(sh scripts/common/version.sh)
# shellcheck source=scripts/common/releases.sh
. scripts/common/releases.sh
bookworm=$(release_codename 12) trixie=$(release_codename 13)
# The commit of the release before this one, and its version.
previous=ec3de8cc614b5eef095080773fea3426300f863b previous_version=1.0.0
deb12=$(sh scripts/release/shipped.sh path deb12 amd64)
deb13=$(sh scripts/release/shipped.sh path deb13 amd64)
for deb in "$deb12" "$deb13"; do
  [ -f "$deb" ] || { echo "piuparts: no $deb (make packages)" >&2; exit 1; }
done
work=$(mktemp -d /var/tmp/tolvane-piuparts.XXXXXX)
trap 'rm -rf --one-file-system "$work"' EXIT
mirror=$(sh scripts/common/apt-sources.sh deb "$bookworm" | awk 'NR == 1 { print $3 }')

# The previous release's package, made as it was made then (CPack, on a
# Debian 12 machine), in a repository that apt in the roots can read.
echo "piuparts: the $previous_version package, from commit $(echo "$previous" | cut -c1-12)"
mkdir "$work/previous" "$work/repo12" "$work/repo-previous"
git archive "$previous" | tar -x -C "$work/previous"
(cd "$work/previous" && cmake --preset package > /dev/null && cmake --build --preset package > /dev/null &&
  cpack --preset package > /dev/null 2>&1) || { echo "piuparts: the $previous_version package could not be built" >&2; exit 1; }
cp "$work/previous/build/package/$(sh scripts/release/shipped.sh name deb12 amd64 "$previous_version")" "$work/repo-previous/"
cp "$deb12" "$work/repo12/"
for repo in repo12 repo-previous; do
  (cd "$work/$repo" && apt-ftparchive packages . > Packages && apt-ftparchive release . > Release)
done

for suite in "$bookworm" "$trixie"; do
  sh scripts/common/apt-sources.sh deb "$suite" | head -n 1 |
    mmdebstrap --quiet --variant=minbase "$suite" "$work/$suite.tar.gz" - ||
    { echo "piuparts: mmdebstrap could not make a $suite root" >&2; exit 1; }
done

# piuparts passes over an upgrade whose old package apt cannot find, so each
# run must also show the version it upgraded from.
run() {  # NAME FROM-VERSION PIUPARTS-ARGUMENTS...
  name=$1 from=$2
  shift 2
  log=$work/$(echo "$name" | tr -c 'a-zA-Z0-9\n' -).log
  if ! piuparts --tmpdir "$work" --mirror "$mirror" --scriptsdir "$top/scripts/debian/piuparts.d" --log-file "$log" "$@" > /dev/null 2>&1; then
    { grep -q 'ERROR: FAIL' "$log" && sed -n '/ERROR: FAIL/,$p' "$log" || grep -B2 -A12 -m1 ERROR "$log"; } | head -n 40 >&2
    echo "piuparts: $name failed (above)" >&2
    exit 1
  fi
  grep -q "Setting up tolvane ($from)" "$log" ||
    { echo "piuparts: $name: tolvane $from was never installed, so nothing was upgraded" >&2; exit 1; }
  echo "piuparts: $name: passed: $(sed -n 's/^[0-9.ms]* INFO: PASS: //p' "$log" | grep -v '^All tests' | paste -sd ' ')"
}
# The system user comes from systemd-sysusers, so in a minimal root the
# install brings systemd, whose purge leaves what its tmpfiles made at
# configure (Debian 13's also its locale and console links): its own, not the package's.
systemd_left="--ignore=/root/.ssh/ --ignore=/var/cache/private/ --ignore=/var/lib/private/ --ignore=/var/log/private/
  --ignore=/var/lib/systemd/coredump/ --ignore=/var/lib/systemd/pstore/ --ignore=/etc/default/locale --ignore=/etc/vconsole.conf"
# shellcheck disable=SC2086
run "Debian 12, install and purge, upgrade from $previous_version" "$previous_version-1" -d "$bookworm" -b "$work/$bookworm.tar.gz" \
  $systemd_left --bindmount="$work/repo-previous" --extra-repo="deb [trusted=yes] file://$work/repo-previous ./" "$deb12"
# Debian 13's debconf leaves this directory behind for any package, and
# Debian 12's piuparts does not know it yet.
debconf=--ignore=/var/cache/debconf/tmp.ci/
# Debian 13's package installed and purged; and, as a Debian 12 system
# upgraded to 13 keeps the Debian 12 package until apt upgrades it, that
# package installed on Debian 13, then upgraded to ours.
# (The distribution upgrade of Debian 12's piuparts upgrades it well, then
# fails to put back the packages it started with, which Debian 13 renamed.)
# shellcheck disable=SC2086
run "Debian 13, install and purge, upgrade from Debian 12's package" "$version-1" -d "$trixie" -b "$work/$trixie.tar.gz" "$debconf" \
  $systemd_left --bindmount="$work/repo12" --extra-repo="deb [trusted=yes] file://$work/repo12 ./" "$deb13"
sh scripts/release/tested.sh "$deb12" "piuparts"
sh scripts/release/tested.sh "$deb13" "piuparts"
