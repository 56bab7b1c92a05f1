#!/bin/sh
# Runs COMMAND... where /etc/tolvane exists, for a namespace to mount its own
# settings over: made for the run where it is missing, and removed by the
# last run that needs it once it has ended. Checks and tests that run side by
# side thus neither remove it from under each other nor leave it behind.
#
#   scripts/common/etc-tolvane.sh COMMAND...
#
# /run/tolvane-etc.lock is held shared while COMMAND runs; whoever then finds
# it free holds no one else's run. /run/tolvane-etc.made says that the
# directory was made here, not by a package or an administrator. Making and
# removing the directory take /run/tolvane-etc.make.lock, for a moment only:
# waiting for the first lock whole would hold each run until every other
# had ended, and a run's own time limit would then count theirs.
set -u
# A COMMAND that comes back here already holds the lock shared.
[ -z "${TOLVANE_ETC_HELD:-}" ] || exec "$@"
lock=/run/tolvane-etc.lock made=/run/tolvane-etc.made
exec 8> /run/tolvane-etc.make.lock 9> "$lock"
flock 8
if [ ! -d /etc/tolvane ]; then mkdir /etc/tolvane && : > "$made"; fi
flock -s 9
flock -u 8
TOLVANE_ETC_HELD=1 "$@" 8>&- 9>&-
status=$?
flock -u 9
flock 8
if flock -n 9 && [ -f "$made" ]; then
  # Something put in it meanwhile (a package under test, an administrator)
  # keeps it: said, and left.
  if [ -z "$(ls -A /etc/tolvane)" ]; then rmdir /etc/tolvane
  else echo "etc-tolvane: /etc/tolvane, made for the checks, is not empty now; left as it is" >&2; fi
  rm -f "$made"
fi
exit "$status"
