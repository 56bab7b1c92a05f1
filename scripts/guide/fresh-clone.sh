#!/usr/bin/env bash
# The README's set-up block, as written, on a new user's Debian 13 machine (a
# root of only make, git and ca-certificates: scripts/roots/run.sh 13-minimal,
# through a throwaway layer so every run starts there) in a fresh clone of the
# last commit. As root, in the block's order, `make test` must install what it
# needs and pass, `make run` build and start the program (its first lines, then
# stopped); a target needing the Debian 12 build machine must refuse with the
# Makefile's own line and status 2 instead of building. Run as root.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" = 0 ] || { echo "fresh-debian13: run as root" >&2; exit 1; }
mkdir -p "$top/build"
work=$(mktemp -d "$top/build/fresh-debian13.XXXXXX")
commit=$(git -C "$top" rev-parse HEAD)
echo "fresh-debian13: make test and make run in a fresh clone of $commit, in Debian 13 with only make, git and ca-certificates"
bash "$top/scripts/guide/recipe.sh" setup > "$work/setup.sh"
status=0
sh "$top/scripts/roots/run.sh" 13-minimal bash -euo pipefail -c '
  top=$1 work=$2 commit=$3
  echo "packages: $(dpkg-query -W -f "\${Package}\n" | wc -l), $(dpkg-query -W make git ca-certificates | tr "\t\n" "  ")"
  git config --global --add safe.directory "$top/.git"
  git config --global --add safe.directory "$top"
  git clone -q "$top" /root/tolvane
  cd /root/tolvane
  git checkout -q "$commit"
  # The set-up block of the README, line by line, in its order.
  while read -r line; do
    line=${line%%#*}
    line=$(echo $line)
    case "$line" in
      "make test")
        make test > "$work/make-test.log" 2>&1 || { tail -n 60 "$work/make-test.log"; echo "make test failed"; exit 1; }
        grep -E "tests passed|tests failed|\(Skipped\)$" "$work/make-test.log"
        # Every test built here can run here (Windows'"'"' are not built): in CI a skip fails.
        if [ "${CI:-}" = true ] && grep -q "(Skipped)$" "$work/make-test.log"; then echo "make test skipped tests (above), and CI=true"; exit 1; fi
        ;;
      "make run")
        # It builds, then runs in the foreground for ever: wait for its
        # first cycle, then stop it.
        make run > "$work/make-run.log" 2>&1 &
        run=$!
        for _ in $(seq 1800); do
          grep -q "^Settings file " "$work/make-run.log" && break
          kill -0 "$run" 2>/dev/null || break
          sleep 0.2
        done
        # The program must still be running, and end at once with status 0
        # on Ctrl-C, as make run promises. It is make'"'"'s one child: stopped
        # by its id, for this root shares the machine'"'"'s processes.
        found=0
        program=$(pgrep -P "$run") || found=$?
        [ "$found" = 0 ] ||
          { tail -n 40 "$work/make-run.log"; echo "make run was not running the program (pgrep status $found)"; exit 1; }
        kill -INT "$program"
        ended=0
        wait "$run" || ended=$?
        [ "$ended" = 0 ] || { tail -n 40 "$work/make-run.log"; echo "make run ended with status $ended"; exit 1; }
        # The program'"'"'s own lines, after make'"'"'s: the start line, then the
        # first cycle'"'"'s, which README.md quotes for a machine with no settings.
        expected="No Parameter
Settings file /etc/tolvane/prefs.conf: key urlUpdate is missing from section [DEFAULT] (the file cannot be read: No such file or directory)."
        printed=$(sed -n "/^No Parameter\$/,\$p" "$work/make-run.log")
        [ "$printed" = "$expected" ] ||
          { tail -n 40 "$work/make-run.log"; echo "make run printed, from its start line on, the above, not: $expected"; exit 1; }
        echo "$printed"
        ;;
      "") ;;
      *) echo "the README set-up block holds \"$line\", which this check does not know how to run"; exit 1 ;;
    esac
  done < "$work/setup.sh"
  [ -s "$work/make-test.log" ] && [ -s "$work/make-run.log" ] || { echo "the README set-up block lacks make test or make run"; exit 1; }
  # The refusal of the Makefile'"'"'s debian12-only, in its words and with its status 2, not any failure.
  refused=0
  make packages 2>&1 | tee "$work/refusal.log" || refused=$?
  [ "$refused" = 2 ] && grep -q "^make packages needs a Debian 12 build machine, " "$work/refusal.log" &&
    grep -q "debian12-only\] Error 2$" "$work/refusal.log" || { echo "make packages did not refuse as debian12-only does"; exit 1; }
' - "$top" "$work" "$commit" 2>&1 | sed 's/^/fresh-debian13: /' || status=$?
[ "$status" = 0 ] || { echo "fresh-debian13: failed; its files are in $work" >&2; exit 1; }
rm -rf "$work"
echo "fresh-debian13: passed"
