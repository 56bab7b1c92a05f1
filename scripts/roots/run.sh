#!/bin/sh
# Runs a command, as root, in a Debian root of scripts/roots/make.sh (made
# first if need be): chrooted, with /proc, /sys and /dev of this machine, an
# empty /tmp and /run, this clone at the same path as here, and this
# machine's network.
#
#   scripts/roots/run.sh ROOT COMMAND...     ROOT: 13, 12 or 13-minimal
#
# The command sees the root through a throwaway layer (overlayfs on tmpfs),
# so that what it installs or changes there (a package under test, its
# system user) is gone when it ends, and the next command finds the root as
# it was made. All of it lives in a mount namespace of its own, so every
# mount is gone with it, however it ends.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: scripts/roots/run.sh ROOT COMMAND..." >&2; exit 2; }
# Held until the command ends: no other step remakes the root meanwhile.
# shellcheck source=scripts/roots/held.sh
. "$top/scripts/roots/held.sh"
root_held "$1"
shift
layer=$(dirname "$root")/mnt
mkdir -p "$layer"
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
    TOLVANE_RUN="${TOLVANE_RUN:-}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
' run-in-root "$root" "$layer" "$top" "$@"
