#!/usr/bin/env bash
# Boots a Debian root under its own systemd (systemd-nspawn, a private network
# of loopback only, a throwaway layer over the root) and there follows one of
# the user's guide's recipes exactly as README.md writes it: install, see it
# work, update to a newer release, uninstall. Shows that the hardened unit
# starts under that release's systemd, not just that it passes a static
# rating, and that the guide's commands do what it says. Run as root; nothing
# leaves the machine.
#
#   scripts/guide/boot-check.sh 12|13 debian DEB     the Debian package recipe
#   scripts/guide/boot-check.sh 13 static FILE       the static file under systemd
#
# The newer release is this one under the next version: the package repacked,
# the static file copied under that name. /etc/hosts sends the echo host and
# the provider to loopback, where scripts/common/loopback-servers.py answers
# with a certificate of a throwaway CA added to the trust store. The journal,
# the unit's live rating, each block's output and the console are kept in
# build/boot-check-RELEASE-RECIPE.*/ when it fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
provider_host=dyn.cycle.example

if [ "${1:-}" != inside ]; then
  [ "$(id -u)" = 0 ] || { echo "boot-check: run as root (it boots a container)" >&2; exit 1; }
  [ $# -eq 3 ] || { echo "usage: scripts/guide/boot-check.sh 12|13 debian|static FILE" >&2; exit 2; }
  release=$1 recipe=$2 file=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
  [ -f "$file" ] || { echo "boot-check: no $file" >&2; exit 1; }
  case "$release $recipe" in
    "12 debian" | "13 debian" | "13 static") ;;
    *) echo "boot-check: no recipe '$recipe' for Debian '$release'" >&2; exit 2 ;;
  esac
  command -v systemd-nspawn >/dev/null ||
    { echo "boot-check: systemd-nspawn is missing (scripts/common/install-deps.sh debian-root installs it)" >&2; exit 1; }
  # A directory of this check's own, and the root held while it boots, so
  # that nothing beside it shares a file or remakes the root.
  mkdir -p "$top/build"
  work=$(mktemp -d "$top/build/boot-check-$release-$recipe.XXXXXX")
  # shellcheck source=scripts/roots/held.sh
  . "$top/scripts/roots/held.sh"
  root_held "$release"
  mkdir -p "$work/download"
  version=$(sh "$top/scripts/common/version.sh")
  next=$(sh "$top/scripts/common/version.sh" next)
  # What a user downloads for the recipe, and the next release's file.
  if [ "$recipe" = debian ]; then
    cp "$file" "$work/download/"
    dpkg-deb -R "$file" "$work/newer"
    old=$(dpkg-deb -f "$file" Version)
    sed -i "s/^Version: $version-/Version: $next-/" "$work/newer/DEBIAN/control"
    new=$(sed -n 's/^Version: //p' "$work/newer/DEBIAN/control")
    [ "$new" != "$old" ] || { echo "boot-check: could not give $old a newer version" >&2; exit 1; }
    dpkg-deb -b --root-owner-group "$work/newer" "$work/download/tolvane_${new}_$(dpkg-deb -f "$file" Architecture).deb" > /dev/null
    rm -rf "$work/newer"
  else
    cp "$file" "$work/download/tolvane-$version-linux-amd64"
    cp "$file" "$work/download/tolvane-$next-linux-amd64"
    cp "$top/packaging/prefs.conf.example" "$work/download/"
    # The unit that `make static` wrote beside the file, as the release ships it.
    unit="$(dirname "$file")/tolvane.service"
    [ -f "$unit" ] || { echo "boot-check: no $unit beside $file (make static)" >&2; exit 1; }
    cp "$unit" "$work/download/tolvane.service"
  fi
  echo "boot-check: booting Debian $release ($root) for the $recipe recipe with $(basename "$file")"
  # Not registered with a machine manager and kept in the caller's cgroup, so
  # the same where init is not systemd (a CI container). The recipe runs as a
  # service once up, ending in power-off either way; the time limit covers a
  # hung boot. One word: systemd 252 splits the command at blanks, 257 does not.
  printf '#!/bin/sh\nexec /bin/bash %s inside %s %s %s %s %s\n' "$top/scripts/guide/boot-check.sh" "$release" "$recipe" "$version" "$next" \
    "$work" > "$work/inside.sh"
  chmod 755 "$work/inside.sh"
  status=0
  timeout 300 systemd-nspawn --quiet --boot --private-network --volatile=overlay --register=no --keep-unit \
    --directory="$root" --bind="$top" --bind-ro="$work/download:/srv/download" -- \
    "systemd.run=$work/inside.sh" \
    systemd.run_success_action=poweroff systemd.run_failure_action=poweroff \
    < /dev/null > "$work/console.log" 2>&1 || status=$?
  if [ "$(cat "$work/result" 2>/dev/null)" != passed ]; then
    echo "boot-check: failed (systemd-nspawn status $status); the console's end:" >&2
    tail -n 40 "$work/console.log" | sed 's/\x1b\[[0-9;]*[a-zA-Z]//g' >&2
    for log in inside.log journal; do
      [ ! -s "$work/$log" ] || { echo "boot-check: $log:" >&2; tail -n 60 "$work/$log" >&2; }
    done
    echo "boot-check: its files are in $work" >&2
    exit 1
  fi
  echo "boot-check: the service's journal under $(sed -n 1p "$work/systemd-version"):"
  cat "$work/journal"
  if [ -s "$work/unit-warnings" ]; then
    sed 's/^/boot-check: systemd warned: /' "$work/unit-warnings"
  else
    echo "boot-check: systemd warned about no directive of the unit"
  fi
  grep -m1 'Overall exposure level' "$work/security" | sed 's/\x1b\[[0-9;]*m//g; s/^/boot-check: live rating: /'
  sed 's/^/boot-check: /' "$work/state" "$work/steps"
  sh "$top/scripts/release/tested.sh" "$file" "boot check, Debian $release"
  [ "$recipe" != static ] || sh "$top/scripts/release/tested.sh" "$unit" "boot check, Debian $release"
  rm -rf "$work"
  echo "boot-check: passed"
  exit 0
fi

# --- Inside the booted system, as a service of its own ----------------------
release=$2 recipe=$3 version=$4 next=$5 work=$6
cd /
exec > "$work/inside.log" 2>&1
fail() { echo "boot-check: $*"; journalctl -b --no-pager -n 80 > "$work/journal" 2>&1 || true; exit 1; }
step() { echo "$*" >> "$work/steps"; }
# shellcheck source=scripts/common/loopback-services.sh
. "$top/scripts/common/loopback-services.sh"
answer=$loopback_answer
loopback_prepare "$work/loopback" "$provider_host" cycle
cp "$work/loopback/hosts" /etc/hosts
cp "$work/loopback/pki/ca.pem" /usr/local/share/ca-certificates/tolvane-loopback-ca.crt
update-ca-certificates > /dev/null
ip link set lo up
loopback_start_servers "$work/loopback" "$work/requests.log"

# The person at the keyboard, writing the settings the loopback services expect.
editor() { cat "$work/loopback/etc-tolvane/prefs.conf" > "$1"; }
export -f editor
export work

# run NAME [DEB]: the guide's block NAME, run in the download folder with
# the package it names standing for DEB; what it printed is in $out.
run() {
  bash "$top/scripts/guide/recipe.sh" "$top/README.md" "$1" run /srv/download "$work/$1" ${2:+"$2"} ||
    fail "the block '$1' failed"
  out=$(cat "$work/$1.out")
  printf -- '--- %s\n%s\n' "$1" "$out"
}

# answers N: waits until the service's journal holds N answers.
answers() {
  for _ in $(seq 300); do
    [ "$(journalctl -u tolvane.service -o cat --no-pager | grep -cxF "$answer")" -ge "$1" ] && return 0
    sleep 0.1
  done
  journalctl -u tolvane.service -o short-iso --no-pager > "$work/journal"
  fail "the journal holds no answer number $1 from the provider"
}

if [ "$recipe" = debian ]; then
  deb=$(cd /srv/download && ls tolvane_"$version"-*.deb)
  newer=$(cd /srv/download && ls tolvane_"$next"-*.deb)
  run debian-install "$deb"
else
  run static-install
  # The guide has the person fill in the settings between the two blocks.
  editor /etc/tolvane/prefs.conf
  run static-enable
fi
answers 1
step "installed: $(journalctl -u tolvane.service -o cat --no-pager | grep -cxF "$answer") answer in the journal"
run service-check
[ "$(printf '%s\n' "$out" | head -n 1)" = active ] || fail "service-check: the service is not active"
printf '%s\n' "$out" | grep -q "tolvane\[[0-9]*\]: $answer\$" || fail "service-check: the answer is not among its lines"
step "service-check printed 'active' and the provider's answer"
grep -qx 'provider /nic/update?hostname=home.example' "$work/requests.log" || fail "the provider got no update"
[ "$(stat -c '%U:%G %a' /etc/tolvane/prefs.conf)" = "root:tolvane 640" ] ||
  fail "the settings file is $(stat -c '%U:%G %a' /etc/tolvane/prefs.conf), not root:tolvane 640"
# Unknown or deprecated directives show in what systemd said reading the unit.
journalctl -b -o cat --no-pager | grep -F 'systemd/system/tolvane.service:' > "$work/unit-warnings" || true
systemctl --version > "$work/systemd-version"
systemd-analyze security --no-pager tolvane.service > "$work/security" 2>&1 || true
systemctl show -p ActiveState -p SubState -p NRestarts -p User tolvane.service > "$work/state"
grep -qx User=tolvane "$work/state" || fail "the service does not run as tolvane"

# The update: the service runs the new program, the settings stay.
settings=$(sha256sum /etc/tolvane/prefs.conf)
if [ "$recipe" = debian ]; then
  run debian-update "$newer"
  installed=$(dpkg-query -W -f '${Version}' tolvane)
  [ "$installed" = "$(dpkg-deb -f "/srv/download/$newer" Version)" ] || fail "debian-update: tolvane $installed is installed"
  step "debian-update: tolvane $installed installed"
else
  run static-update
  cmp -s /usr/local/bin/tolvane "/srv/download/tolvane-$next-linux-amd64" || fail "static-update: the new file is not installed"
  step "static-update: /usr/local/bin/tolvane is tolvane-$next-linux-amd64"
fi
answers 2
step "updated: the service restarted and answered again"
[ "$(sha256sum /etc/tolvane/prefs.conf)" = "$settings" ] || fail "the update changed the settings file"
[ "$(stat -c '%U:%G %a' /etc/tolvane/prefs.conf)" = "root:tolvane 640" ] || fail "the update changed who reads the settings file"
systemctl is-active -q tolvane.service || fail "the service is not active after the update"
journalctl -u tolvane.service -o short-iso --no-pager > "$work/journal"

# The uninstall leaves no program, unit, settings or process behind.
if [ "$recipe" = debian ]; then
  run debian-uninstall
  # dpkg-query says 1 for a package it does not know at all; anything else
  # but "not-installed" means it could not look, or something is left.
  known=0
  left=$(dpkg-query -W -f '${db:Status-Status}' tolvane 2> /dev/null) || known=$?
  case "$known:$left" in
    1: | 0:not-installed) ;;
    *) fail "debian-uninstall: dpkg-query says '$left' (status $known) for tolvane" ;;
  esac
else
  run static-uninstall
  ! getent passwd tolvane > /dev/null || fail "static-uninstall: the user tolvane is still there"
  [ ! -e /usr/local/bin/tolvane ] && [ ! -e /etc/systemd/system/tolvane.service ] ||
    fail "static-uninstall: the program or the unit is still there"
fi
[ ! -e /etc/tolvane ] || fail "the uninstall left /etc/tolvane"
[ -z "$(find /etc/systemd/system -name tolvane.service)" ] ||
  fail "the uninstall left $(find /etc/systemd/system -name tolvane.service | head -n 1)"
! systemctl is-active -q tolvane.service || fail "the service still runs after the uninstall"
! pgrep -x tolvane > /dev/null || fail "a tolvane process still runs after the uninstall"
step "uninstalled: no program, unit, settings or process left"
echo passed > "$work/result"
