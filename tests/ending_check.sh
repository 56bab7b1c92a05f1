#!/bin/sh
# ending_check.py in the test namespace, with /etc/tolvane made for the run
# where it is missing (it is mounted over inside).
#   ending_check.sh TOLVANE ECHO_URL_FILE     exit 77 (skipped) without root,
#                                             or 1 with CI=true
set -u
here=$(dirname "$0")
[ "$(id -u)" = 0 ] || { echo "ending_check: needs root" >&2; [ "${CI:-}" = true ] && exit 1; exit 77; }
settings=$(mktemp -d)
created=""
[ -d /etc/tolvane ] || { mkdir /etc/tolvane && created=yes; }
sh "$here/../scripts/common/namespace.sh" python3 "$here/ending_check.py" "$1" "$2" "$settings"
status=$?
[ -z "$created" ] || rmdir /etc/tolvane 2>/dev/null
rm -rf "$settings"
exit $status
