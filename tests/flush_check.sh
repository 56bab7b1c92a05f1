#!/bin/sh
# The real executable, its output going to a file and to a pipe: each line
# must be there at once, while the program is still running (it then sleeps
# for five minutes, so nothing else could flush it). Runs in a private mount
# namespace where /etc/tolvane is empty, so no cycle ever sends a request
# (scripts/common/etc-tolvane.sh makes it there to be mounted over).
#
#   flush_check.sh TOLVANE     exit 77 (skipped) where that cannot be set up,
#                              or 1 with CI=true, where it must run
set -u
tolvane=$1
cannot() { echo "flush_check: $1" >&2; [ "${CI:-}" = true ] && exit 1; exit 77; }
[ "$(id -u)" = 0 ] || cannot "needs root"
command -v unshare >/dev/null || cannot "unshare is missing (util-linux)"
unshare --mount true 2>/dev/null || cannot "no mount namespace can be made here"
[ "${2:-}" = inside ] || exec sh "$(dirname "$0")/../scripts/common/etc-tolvane.sh" sh "$0" "$tolvane" inside
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/empty"

run() {  # how: file or pipe
  script='mount --bind "$1" /etc/tolvane || exit 1; exec "$2"'
  how=$1
  out="$dir/out-$how"
  if [ "$how" = file ]; then
    unshare --mount sh -c "$script" sh "$dir/empty" "$tolvane" > "$out" 2>/dev/null &
  else
    unshare --mount sh -c "$script | cat > '$out'" sh "$dir/empty" "$tolvane" 2>/dev/null &
  fi
  pid=$!
  # Both lines come long before the pause ends, however late a loaded
  # machine starts the program; the clock, not a count of rounds, since
  # each round forks too.
  end=$(($(date +%s) + 30))
  while [ "$(date +%s)" -lt "$end" ]; do
    [ "$(cat "$out" 2>/dev/null | wc -l)" -ge 2 ] && break
    sleep 0.1
  done
  lines=$(cat "$out" 2>/dev/null)
  running=no
  kill -0 "$pid" 2>/dev/null && running=yes
  pkill -P "$pid" 2>/dev/null; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  [ "$running" = yes ] || { echo "flush_check ($how): the program ended" >&2; return 1; }
  case "$lines" in
    "No Parameter
Settings file /etc/tolvane/prefs.conf: key urlUpdate is missing"*) echo "flush_check ($how): passed" ;;
    *) echo "flush_check ($how): after 30 s the output was: $lines" >&2; return 1 ;;
  esac
}
run file && run pipe
