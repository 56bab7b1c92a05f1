# Sourced by the checks that install tolvane on this machine, after they
# define fail(). A check cut short (a CI machine stopped mid-run, a killed
# make) leaves its package installed, and every later run would refuse to
# start. The note below tells such a leftover from an administrator's own
# install, which is never touched.
#
#   take_machine NAME    refuses an install of anybody else's, purges one a
#                        check left, and purges what the check installs when
#                        it ends, however it ends
note=${TOLVANE_CHECK_NOTE:-/var/tmp/tolvane-check-installed}

# dpkg's status of tolvane; a package dpkg has never heard of is not-installed.
package_status() {
  known=0
  status=$(dpkg-query -W -f '${db:Status-Status}' tolvane 2>/dev/null) || known=$?
  case $known in
    0) echo "$status" ;;
    1) echo not-installed ;;
    *) fail "dpkg-query could not say whether tolvane is installed (status $known)" ;;
  esac
}

take_machine() {
  status=$(package_status)
  if [ "$status" != not-installed ]; then
    [ -f "$note" ] || fail "tolvane is installed already ($status); remove it first"
    echo "$1: purging the tolvane that a check cut short left installed ($(cat "$note"))"
    dpkg -P tolvane >/dev/null || fail "could not purge the tolvane a check left installed"
  fi
  echo "$1, $(date -u +%FT%TZ)" > "$note"
  trap 'dpkg -P tolvane >/dev/null 2>&1 || true; rm -f "$note"' EXIT
  trap 'exit 1' HUP INT TERM
}
