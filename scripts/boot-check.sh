#!/usr/bin/env bash
# Boots the Debian 13 root under its own systemd (systemd-nspawn, with a
# private network holding only loopback and a throwaway layer over the root
# that vanishes at power-off), installs a package there as an administrator
# would, writes the settings, enables the service and waits for the
# provider's answer in the service's journal. Shows that the hardened unit
# starts under that release's systemd, not just that it passes a static
# rating. Run as root; nothing leaves the machine.
#
#   boot-check.sh DEB
#
# In the booted system /etc/hosts sends the built-in echo host and the
# provider to loopback, where bench/servers.py answers with a certificate of
# a throwaway CA that update-ca-certificates has added to the trust store.
# The journal, the unit's live rating and the console are left in
# build/boot-check/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work="$top/build/boot-check"
provider_host=dyn.cycle.example
answer="b'good 203.0.113.7'"

if [ "${1:-}" != inside ]; then
  [ "$(id -u)" = 0 ] || { echo "boot-check: run as root (it boots a container)" >&2; exit 1; }
  [ $# -eq 1 ] || { echo "usage: boot-check.sh DEB" >&2; exit 2; }
  deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  command -v systemd-nspawn >/dev/null ||
    { echo "boot-check: systemd-nspawn is missing (scripts/install-deps.sh debian-root installs it)" >&2; exit 1; }
  root=$(sh "$top/scripts/debian-root.sh" 13)
  rm -rf "$work"
  mkdir -p "$work"
  echo "boot-check: booting Debian 13 ($root) to install $(basename "$deb")"
  # Not registered with a machine manager and kept in the caller's cgroup:
  # the same on a machine whose init is not systemd (a CI container). The
  # command runs as a service once the system is up; either way it ends in
  # power-off, and the time limit covers a boot that hangs.
  status=0
  timeout 300 systemd-nspawn --quiet --boot --private-network --volatile=overlay --register=no --keep-unit \
    --directory="$root" --bind="$top" --bind-ro="$deb:/srv/tolvane.deb" -- \
    "systemd.run=/bin/bash $top/scripts/boot-check.sh inside" \
    systemd.run_success_action=poweroff systemd.run_failure_action=poweroff \
    < /dev/null > "$work/console.log" 2>&1 || status=$?
  if [ "$(cat "$work/result" 2>/dev/null)" != passed ]; then
    echo "boot-check: failed (systemd-nspawn status $status); the console's end:" >&2
    tail -n 40 "$work/console.log" | sed 's/\x1b\[[0-9;]*[a-zA-Z]//g' >&2
    for file in inside.log journal; do
      [ ! -s "$work/$file" ] || { echo "boot-check: $file:" >&2; tail -n 60 "$work/$file" >&2; }
    done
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
  sed 's/^/boot-check: /' "$work/state"
  echo "boot-check: passed"
  exit 0
fi

# --- Inside the booted system, as a service of its own ----------------------
cd /
exec > "$work/inside.log" 2>&1
fail() { echo "boot-check: $*"; journalctl -b --no-pager -n 60 > "$work/journal" 2>&1 || true; exit 1; }
# shellcheck source=scripts/loopback-services.sh
. "$top/scripts/loopback-services.sh"
loopback_prepare "$work/loopback" "$provider_host" cycle
cp "$work/loopback/hosts" /etc/hosts
cp "$work/loopback/pki/ca.pem" /usr/local/share/ca-certificates/tolvane-loopback-ca.crt
update-ca-certificates > /dev/null
ip link set lo up

dpkg -i /srv/tolvane.deb || fail "dpkg -i failed"
install -m 640 -o root -g tolvane "$work/loopback/etc-tolvane/prefs.conf" /etc/tolvane/prefs.conf

loopback_start_servers "$work/loopback" "$work/requests.log"

# Started without waiting for the boot to finish: this runs as part of it.
systemctl enable tolvane.service || fail "systemctl enable failed"
systemctl start --no-block tolvane.service
for _ in $(seq 600); do
  journalctl -u tolvane.service -o cat --no-pager | grep -qxF "$answer" && break
  sleep 0.1
done
journalctl -u tolvane.service -o short-iso --no-pager > "$work/journal"
# What systemd said while reading the unit file: unknown or deprecated
# directives show up here.
journalctl -b -o cat --no-pager | grep -F 'systemd/system/tolvane.service:' > "$work/unit-warnings" || true
systemctl --version > "$work/systemd-version"
systemd-analyze security --no-pager tolvane.service > "$work/security" 2>&1 || true
systemctl show -p ActiveState -p SubState -p NRestarts -p User tolvane.service > "$work/state"
grep -qF "$answer" "$work/journal" || fail "no answer from the provider in the journal"
grep -qx 'provider /nic/update?hostname=home.example' "$work/requests.log" || fail "the provider got no update"
echo passed > "$work/result"
