#!/bin/sh
# Upgrades one package of tolvane to another as a system upgrade from
# Debian 12 to 13 would: the administrator's settings must stay as they were,
# and the unit must survive its move from /lib to /usr/lib (one directory on
# a merged /usr, where removing the old path could take the new file with
# it). Run as root where tolvane is not installed; removes it at the end.
#
#   scripts/debian/check-upgrade.sh OLD_DEB NEW_DEB
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
old=$1 new=$2
fail() { echo "check-upgrade: $*" >&2; exit 1; }
. "$top/scripts/debian/installed-by-check.sh"
take_machine check-upgrade

dpkg --compare-versions "$(dpkg-deb -f "$new" Version)" gt "$(dpkg-deb -f "$old" Version)" ||
  fail "$(basename "$new") does not sort above $(basename "$old"): the upgrade would keep the old package"
dpkg -i "$old" > /dev/null
printf '[DEFAULT]\nurlUpdate = http://127.0.0.1:9/\n' > /etc/tolvane/prefs.conf
chgrp tolvane /etc/tolvane/prefs.conf && chmod 640 /etc/tolvane/prefs.conf
dpkg -i "$new" > /dev/null
[ "$(dpkg-query -W -f '${Version}' tolvane)" = "$(dpkg-deb -f "$new" Version)" ] || fail "the upgrade did not take"
unit=$(dpkg-deb -c "$new" | sed -n 's|.* \./\(.*/systemd/system/tolvane\.service\)$|/\1|p')
[ -f "$unit" ] || fail "the upgrade lost the unit $unit"
grep -q 'urlUpdate = http://127.0.0.1:9/' /etc/tolvane/prefs.conf || fail "the upgrade changed prefs.conf"
[ "$(stat -c '%U:%G %a' /etc/tolvane/prefs.conf)" = "root:tolvane 640" ] || fail "the upgrade changed who reads prefs.conf"
echo "check-upgrade: $(basename "$old") to $(basename "$new"): passed"
