#!/bin/sh
# Roots of Debian releases, made from Debian's archive with mmdebstrap:
#   13          Debian 13 for building and checking the Debian 13 packages
#               with that release's compiler, libraries and systemd: amd64
#               with arm64 and armhf beside it (multiarch), their cross
#               compilers and qemu, lintian, and systemd as init so that it
#               can be booted.
#   12          Debian 12 as an administrator's machine: systemd as init and
#               what the Debian 12 package depends on, to be booted and have
#               the user's guide's recipes run in it.
#   13-minimal  Debian 13 as a new user's machine: only make, git and
#               ca-certificates, for building from a fresh clone.
#
#   scripts/roots/debian-root.sh ROOT               makes the root if need be; prints its path
#   scripts/roots/debian-root.sh ROOT COMMAND...    runs COMMAND in it, as root
#
# A root lives in $TOLVANE_ROOT_CACHE (default /var/cache/tolvane-roots),
# outside the clone. It is made anew when its list below changes, and once it
# is a week old, so that it keeps up with the release's security updates.
# A remake that fails where a root is there already is said once and not
# tried again in the same run ($TOLVANE_RUN, which `make` and CI set): the
# run goes on in the root there is.
# Library manual pages are left out: libpsl-dev's differs between amd64 and
# arm64, and dpkg refuses to install both.
# COMMAND runs chrooted with /proc, /sys and /dev of this machine, an empty
# /tmp and /run, this clone at the same path as here, and this machine's
# network; the mounts vanish with it.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
release=${1:-}
# The 13 root's list keeps its line breaks: its hash names the root made.
archs=amd64
case "$release" in
  13)
    suite=trixie archs=amd64,arm64,armhf
    packages="build-essential cmake pkg-config libcurl4-openssl-dev libssl-dev ca-certificates dpkg-dev
  libgtest-dev libgmock-dev googletest openssl python3 iproute2 procps
  lintian adduser systemd systemd-sysv
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user-static
  libcurl4-openssl-dev:arm64 libssl-dev:arm64 libstdc++6:arm64
  libcurl4-openssl-dev:armhf libssl-dev:armhf libstdc++6:armhf"
    ;;
  12)
    suite=bookworm
    packages="systemd systemd-sysv libcurl4 ca-certificates adduser passwd python3 openssl iproute2 procps"
    ;;
  13-minimal)
    suite=trixie
    packages="make git ca-certificates"
    ;;
  *) echo "debian-root: the root to make: 13, 12 or 13-minimal, not '$release'" >&2; exit 2 ;;
esac
shift
[ "$(id -u)" = 0 ] || { echo "debian-root: run as root (it makes and chroots into a root)" >&2; exit 1; }

recipe=$(printf '%s %s\n' "$suite" "$packages" | sha256sum | cut -c1-16)
cache=${TOLVANE_ROOT_CACHE:-/var/cache/tolvane-roots}
root="$cache/debian$release"

failed_in="$root.remake-failed"
remake=""
if [ ! -f "$root/.tolvane-root-$recipe" ]; then
  remake=yes
elif [ -n "$(find "$root/.tolvane-root-$recipe" -mtime +6)" ] &&
  { [ -z "${TOLVANE_RUN:-}" ] || [ "$(cat "$failed_in" 2>/dev/null)" != "$TOLVANE_RUN" ]; }; then
  remake=yes
fi
if [ -n "$remake" ]; then
  command -v mmdebstrap >/dev/null ||
    { echo "debian-root: mmdebstrap is missing (scripts/common/install-deps.sh debian-root installs it)" >&2; exit 1; }
  echo "debian-root: making the Debian $release root in $root" >&2
  mkdir -p "$cache"
  rm -rf "$root.new"
  # shellcheck disable=SC2086
  if sh "$top/scripts/common/apt-sources.sh" deb "$suite" |
    mmdebstrap --quiet --mode=root --variant=minbase --architectures="$archs" \
      --aptopt='Acquire::Retries "3"' --dpkgopt='path-exclude=/usr/share/man/man3/*' \
      --include="$(echo $packages | tr ' ' ',')" \
      "$suite" "$root.new" - >&2; then
    date -u +%FT%TZ > "$root.new/.tolvane-root-$recipe"
    rm -rf "$root" "$failed_in"
    mv "$root.new" "$root"
  elif [ -f "$root/.tolvane-root-$recipe" ]; then
    # Only its age asked for a new one: the old root still builds the same.
    rm -rf "$root.new"
    [ -z "${TOLVANE_RUN:-}" ] || echo "$TOLVANE_RUN" > "$failed_in"
    echo "debian-root: could not make the Debian $release root anew; this run goes on with the one made" \
      "$(cat "$root/.tolvane-root-$recipe")" >&2
  else
    rm -rf "$root.new"
    echo "debian-root: mmdebstrap could not make the Debian $release root" >&2
    exit 1
  fi
fi

if [ $# -eq 0 ]; then
  echo "$root"
  exit 0
fi

# A mount namespace of its own: everything mounted here is gone when the
# command ends, however it ends. The command sees the root through a
# throwaway layer (overlayfs on tmpfs), so that what it installs or changes
# there (a package under test, its system user) is gone too, and the next
# command finds the root as it was made.
mkdir -p "$cache/mnt"
exec unshare --mount --propagation private --fork sh -eu -c '
  made=$1 layer=$2 top=$3
  shift 3
  mount -t tmpfs tmpfs "$layer"
  mkdir "$layer/upper" "$layer/work" "$layer/root"
  mount -t overlay overlay -o "lowerdir=$made,upperdir=$layer/upper,workdir=$layer/work" "$layer/root"
  root=$layer/root
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/tmp"
  mount -t tmpfs tmpfs "$root/run"
  mkdir -p "$root$top"
  mount --bind "$top" "$root$top"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
' debian-root "$root" "$cache/mnt" "$top" "$@"
