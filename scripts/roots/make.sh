#!/bin/sh
# Roots of Debian releases, made from Debian's archive with mmdebstrap:
#   12, 13      Debian 12 or 13, to check that release's packages and to
#               boot it for the user's guide's recipes
#   12-sbuild, 13-sbuild  the chroot tarball that sbuild builds that
#               release's packages in (scripts/debian/build.sh)
#   13-minimal  Debian 13 as a new user's machine, for building from a fresh
#               clone: only make, git and ca-certificates
#
#   scripts/roots/make.sh ROOT    makes the root if need be and prints its
#                                 path; scripts/roots/run.sh runs commands in it
#
# Roots live in $TOLVANE_ROOT_CACHE (default /var/cache/tolvane-roots), outside
# the clone, made anew when their list below changes and once a week old, to
# keep up with the release's security updates. A root is judged once a run
# ($TOLVANE_RUN, which `make` and CI set): a failed remake of an existing root
# is said once and the run goes on in it; a failed first make fails every later
# step.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/common/releases.sh
. "$top/scripts/common/releases.sh"
release=${1:-}
archs=amd64 variant=minbase ext=""
case "$release" in
  12 | 13)
    # Checked with autopkgtest and lintian, the other architectures'
    # executables under qemu; booted by systemd, with the curl and gpgv that
    # the guide's recipes fetch and check with, and the unattended-upgrades
    # that its Debian recipe hands the updates to; with pytest, which the
    # package's own test runs its cycle with (debian/tests). The root keeps
    # no apt lists, so what the packages under test load is here already,
    # for each packaged architecture (multiarch): apt installs them from the
    # root.
    suite=$(release_codename "$release") libs="libcurl4t64 libssl3t64 libstdc++6"
    [ "$release" = 13 ] || libs="libcurl4 libssl3 libstdc++6"
    # shellcheck source=scripts/common/architectures.sh
    . "$top/scripts/common/architectures.sh"
    packages="ca-certificates dpkg-dev binutils openssl python3 iproute2 procps util-linux lintian autopkgtest
      adduser systemd systemd-sysv qemu-user-static curl gpgv unattended-upgrades
      python3-pytest python3-pytest-timeout"
    for arch in amd64 $(arch_packaged_foreign "$release"); do
      [ "$arch" = amd64 ] || archs="$archs,$arch"
      packages="$packages $(for lib in $libs; do printf '%s:%s ' "$lib" "$arch"; done)"
    done
    ;;
  12-sbuild | 13-sbuild)
    # A buildd's: build-essential and apt alone. Each build unpacks it
    # afresh and installs its Build-Depends, so one missing fails it. With
    # apt's own solver (apt-utils), which a cross-build resolves with:
    # without it sbuild copies in this machine's, linked to Debian 12's apt.
    suite=$(release_codename "${release%-sbuild}") variant=buildd ext=.tar.zst packages=apt-utils
    ;;
  13-minimal)
    suite=$(release_codename 13)
    packages="make git ca-certificates"
    ;;
  *) echo "debian-root: the root to make: 13, 12, 13-sbuild, 12-sbuild or 13-minimal, not '$release'" >&2; exit 2 ;;
esac
[ "$(id -u)" = 0 ] || { echo "debian-root: run as root (it makes and chroots into a root)" >&2; exit 1; }

recipe=$(printf '%s %s %s\n' "$suite" "$variant" "$packages" | sha256sum | cut -c1-16)
cache=${TOLVANE_ROOT_CACHE:-/var/cache/tolvane-roots}
# The root's name holds its list's key, so a changed list is another root;
# ROOT.made beside it holds when it was made (seconds since 1970, then date).
root="$cache/debian$release-$recipe$ext" new="$cache/debian$release-$recipe.new$ext"
# One maker of a root at a time: CI makes the roots in the background while
# it builds, and a step that needs one meanwhile waits here for it.
mkdir -p "$cache"
exec 9> "$cache/debian$release.lock"
flock 9
now=$(date -u +%s)
made=$(cut -d' ' -f1 "$root.made" 2>/dev/null || true)
# Judged already this run (ROOT.judged): no step remakes it, with a new
# compiler, after others have used it.
if [ -n "${TOLVANE_RUN:-}" ] && [ -f "$root.judged" ] && [ "$(cat "$root.judged")" = "$TOLVANE_RUN" ]; then
  [ -e "$root" ] && [ -n "$made" ] ||
    { echo "debian-root: the Debian $release root could not be made earlier in this run ($TOLVANE_RUN)" >&2; exit 1; }
  echo "$root"
  exit 0
fi
[ -z "${TOLVANE_RUN:-}" ] || echo "$TOLVANE_RUN" > "$root.judged"
remake=""
if [ ! -e "$root" ] || [ -z "$made" ]; then
  remake=yes
elif [ $((now - made)) -gt $((7 * 86400)) ]; then
  # Not while a step holds ROOT.use shared, as each does from before it asks for
  # the root until it ends (held.sh); CI's `make roots` judges them first.
  exec 8> "$cache/debian$release.use"
  if flock -n -x 8; then remake=yes; fi
fi
if [ -n "$remake" ]; then
  command -v mmdebstrap >/dev/null ||
    { echo "debian-root: mmdebstrap is missing (scripts/common/install-deps.sh debian-root installs it)" >&2; exit 1; }
  echo "debian-root: making the Debian $release root in $root" >&2
  rm -rf "$new"
  # shellcheck disable=SC2086
  if sh "$top/scripts/common/apt-sources.sh" deb "$suite" |
    mmdebstrap --quiet --mode=root --variant="$variant" --architectures="$archs" \
      --aptopt='Acquire::Retries "3"' ${packages:+--include="$(echo $packages | tr ' ' ',')"} \
      "$suite" "$new" - >&2; then
    rm -rf "$root" "$root.made"
    mv "$new" "$root"
    echo "$now $(date -u -d "@$now" +%FT%TZ)" > "$root.made"
    # Roots of lists no longer used go: only this root's, named by a key of
    # sixteen characters (debian13-* alone would take debian13-minimal-*).
    for old in "$cache/debian$release"-???????????????? "$cache/debian$release"-????????????????.*; do
      case "$old" in "$root" | "$root".*) ;; *) rm -rf "$old" ;; esac
    done
  elif [ -n "$made" ]; then
    # Only its age asked for a new one: the old root still builds the same.
    rm -rf "$new"
    echo "debian-root: could not make the Debian $release root anew; this run goes on with the one made" \
      "$(cut -d' ' -f2 "$root.made")" >&2
  else
    rm -rf "$new"
    echo "debian-root: mmdebstrap could not make the Debian $release root" >&2
    exit 1
  fi
fi
echo "$root"
