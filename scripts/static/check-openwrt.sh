#!/bin/sh
# The OpenWrt init script, where no OpenWrt runs: valid sh and, sourced as
# /etc/rc.common does with stand-ins for procd's functions, run by procd from
# the start link that the user's guide keeps across upgrades, as one instance
# of the program where the guide installs it, with no argument: it then reads
# the settings where the guide puts them. The guide's update block stops
# that service, copies the new file where the install block put the first,
# and starts the service again. FILE: the shipped one by default.
#
#   scripts/static/check-openwrt.sh [FILE]
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
openwrt=$(realpath "${1:-$top/packaging/static/tolvane.openwrt}")
asked=$(sh -n "$openwrt" && sh -c '. "$1"; procd_open_instance() { echo open; }; procd_set_param() { echo "$*"; }
  procd_close_instance() { echo close; }; echo "USE_PROCD=$USE_PROCD /etc/rc.d/S${START}tolvane"
  start_service | sed -n "1p; /^command /p; \$p"' sh "$openwrt" | paste -s -d ' ')
# The guide's install block and the block that keeps the files across
# firmware upgrades, as the user pastes them.
install=$(bash "$top/scripts/guide/recipe.sh" openwrt-install)
keep=$(bash "$top/scripts/guide/recipe.sh" openwrt-keep)
wanted="USE_PROCD=1 $(printf '%s\n' "$keep" | grep -x '/etc/rc.d/S[0-9]*tolvane') open command $(
  printf '%s\n' "$install" | sed -n 's|^cp /tmp/tolvane-[^ ]* \(/[^ ]*\) .*|\1|p') close"
[ "$asked" = "$wanted" ] || { echo "check-openwrt: $openwrt gives '$asked', not '$wanted' as the guide has it" >&2; exit 1; }
# The update block: its first line stops the service the install block put
# in /etc/init.d, its last starts it again, and between them it copies the
# new file where the install block copied the first.
init=$(printf '%s\n' "$install" | sed -n 's|^cp /tmp/tolvane\.openwrt \(/etc/init\.d/[^ ]*\) .*|\1|p')
update=$(bash "$top/scripts/guide/recipe.sh" openwrt-update)
program=$(printf '%s\n' "$install" | sed -n 's|^cp /tmp/tolvane-[^ ]* \(/[^ ]*\) .*|\1|p')
updated=$(printf '%s\n' "$update" | sed -n 's|^cp /tmp/tolvane-[^ ]* \(/[^ ]*\) .*|\1|p')
ends=$(printf '%s\n' "$update" | sed -n '1p;$p' | paste -s -d " ")
if [ -z "$init" ] || [ -z "$program" ] || [ "$updated" != "$program" ] || [ "$ends" != "$init stop $init start" ]; then
  echo "check-openwrt: the update block copies to '$updated' between '$ends'; the install block put the program in" \
    "'$program' and the init script in '$init'" >&2
  exit 1
fi
echo "check-openwrt: ${openwrt#"$top"/}: $asked; the update block replaces $program between $init stop and start"
sh "$top/scripts/release/tested.sh" "$openwrt" "openwrt init check"
