#!/bin/sh
# ending_check.py in the test namespace, with /etc/tolvane there to be
# mounted over inside (scripts/common/etc-tolvane.sh).
#   ending_check.sh TOLVANE ECHO_URL_FILE     exit 77 (skipped) without root,
#                                             or 1 with CI=true
set -u
here=$(dirname "$0")
[ "$(id -u)" = 0 ] || { echo "ending_check: needs root" >&2; [ "${CI:-}" = true ] && exit 1; exit 77; }
settings=$(mktemp -d)
sh "$here/../scripts/common/etc-tolvane.sh" \
  sh "$here/../scripts/common/namespace.sh" python3 "$here/ending_check.py" "$1" "$2" "$settings"
status=$?
rm -rf "$settings"
exit $status
