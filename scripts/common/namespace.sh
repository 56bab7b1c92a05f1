#!/bin/sh
# Runs COMMAND... in a private network and mount namespace whose resolver is
# a test's own DNS server on 127.0.0.1:53: /etc/resolv.conf names only that,
# /etc/hosts holds only localhost, and names go to files and DNS alone. No
# query can leave the machine. Exit 77 (skipped) where that cannot be set up,
# but with CI=true, where it must run, exit 1.
#
#   scripts/common/namespace.sh COMMAND...
#
# The shell's loopback checks run in it (loopback_run in
# loopback-services.sh) and mount their own hosts file over this one; the
# checks' suite (tests/checks) makes its namespace itself.
set -u
cannot() { echo "namespace: $1" >&2; [ "${CI:-}" = true ] && exit 1; exit 77; }
[ "$(id -u)" = 0 ] || cannot "needs root"
command -v unshare >/dev/null || cannot "unshare is missing (util-linux)"
command -v ip >/dev/null || cannot "ip is missing (iproute2)"
unshare --net --mount true 2>/dev/null || cannot "no network and mount namespace can be made here"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The longest time-out the C library takes, so that a lookup left unanswered
# outlasts any limit of the program's own by far.
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n' > "$dir/resolv.conf"
printf '127.0.0.1 localhost\n::1 localhost\n' > "$dir/hosts"
printf 'hosts: files dns\n' > "$dir/nsswitch.conf"
TOLVANE_TEST_NAMESPACE=1 unshare --net --mount --fork sh -c '
  ip link set lo up &&
  mount --bind "$1/resolv.conf" /etc/resolv.conf &&
  mount --bind "$1/hosts" /etc/hosts &&
  mount --bind "$1/nsswitch.conf" /etc/nsswitch.conf || exit 1
  shift
  exec "$@"' sh "$dir" "$@"
