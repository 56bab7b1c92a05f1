#!/bin/sh
# The lock's sources fetched and unpacked by several callers at once, as the
# static builds call them two at a time: fetch.sh and tree.sh for each source
# package, COUNT of each at once, ROUNDS times. Every one must pass: a scratch
# file or a tree shared without a lock fails some of them.
#
#   scripts/sources/check-parallel.sh [COUNT [ROUNDS]]     default 4 and 3
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
count=${1:-4} rounds=${2:-3}
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
[ -f "$lock" ] || { echo "check-parallel: no lock file $lock" >&2; exit 1; }
keys=$(lock_entries source | cut -d' ' -f1)
[ -n "$keys" ] || { echo "check-parallel: $lock names no source" >&2; exit 1; }
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=0 calls=0
for round in $(seq "$rounds"); do
  pids=""
  for i in $(seq "$count"); do
    sh "$top/scripts/sources/fetch.sh" > "$logs/fetch-$round-$i" 2>&1 &
    pids="$pids $!:fetch-$round-$i"
    for key in $keys; do
      # A key may hold a "/" (glibc:bookworm/armel): not in a file's name.
      name=tree-$(echo "$key" | tr / _)-$round-$i
      sh "$top/scripts/sources/tree.sh" "$key" > "$logs/$name" 2>&1 &
      pids="$pids $!:$name"
    done
  done
  for entry in $pids; do
    calls=$((calls + 1))
    wait "${entry%%:*}" && continue
    failed=$((failed + 1))
    echo "check-parallel: ${entry#*:} failed:" >&2
    sed 's/^/  | /' "$logs/${entry#*:}" >&2
  done
done
echo "check-parallel: $calls calls, $count of each at once: $((calls - failed)) passed, $failed failed"
[ "$failed" = 0 ]
