#!/usr/bin/env bash
# Boots a Debian root under its own systemd (systemd-nspawn, a private network
# of loopback only, a throwaway layer over the root) and there follows one of
# the user's guide's recipes exactly as its pages write it: install, see it
# work, update to a newer release, uninstall. Shows that the hardened unit
# starts under that release's systemd, not just that it passes a static
# rating, and that the guide's commands do what it says. Run as root; nothing
# leaves the machine.
#
#   scripts/guide/boot-check.sh 12|13 debian DEB     the Debian package recipe
#   scripts/guide/boot-check.sh 13 static FILE       the static file under systemd
#
# Everything the recipe downloads comes from the project's host (its name in
# packaging/release-address) as scripts/release/publish.sh makes it, signed
# with a throwaway key: the Debian recipe adds the apt repository and
# installs from it, the static one fetches and checks the newest file. The
# newer release is this one under the next version (the package repacked,
# the static file with a byte more), published after it; the update must
# take it, and refuse it changed after signing, both ways. /etc/hosts sends
# the echo host, the provider and the project's host to loopback, where
# the checks' servers (tests/checks/harness/servers.py) answer with
# certificates of a throwaway CA added to the trust store. The journal,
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
  version=$(sh "$top/scripts/common/version.sh")
  next=$(sh "$top/scripts/common/version.sh" next)
  # The project's host as the recipe finds it, in four trees that the
  # booted system's server moves between: the release, published with a
  # key of the check's own by the release's own publication; the next
  # release published after it (the package repacked under the next
  # version, or the static file with one byte more); and that, changed
  # after signing, twice. Each tree is a publication of its own.
  mkdir -p "$work/release" "$work/next" "$work/sites"
  export TOLVANE_RELEASE_KEY="$work/key.asc" TOLVANE_THROWAWAY_KEY=1
  sh "$top/scripts/release/throwaway-key.sh" "$TOLVANE_RELEASE_KEY"
  # The guide's blocks compare the key they fetch with the fingerprint
  # written in them: here, the throwaway key's (RECIPE_KEY).
  sh "$top/scripts/release/key-fingerprint.sh" "$TOLVANE_RELEASE_KEY" > "$work/key-fingerprint"
  if [ "$recipe" = debian ]; then
    # Every package of the release, all architectures, as the repository has them.
    cp "$(dirname "$file")"/tolvane_"$version"-*.deb "$work/release/"
    dpkg-deb -R "$file" "$work/newer"
    old=$(dpkg-deb -f "$file" Version)
    sed -i "s/^Version: $version-/Version: $next-/" "$work/newer/DEBIAN/control"
    new=$(sed -n 's/^Version: //p' "$work/newer/DEBIAN/control")
    [ "$new" != "$old" ] || { echo "boot-check: could not give $old a newer version" >&2; exit 1; }
    dpkg-deb -b --root-owner-group "$work/newer" "$work/next/tolvane_${new}_$(dpkg-deb -f "$file" Architecture).deb" > /dev/null
    rm -rf "$work/newer"
  else
    cp "$file" "$work/release/$(sh "$top/scripts/release/shipped.sh" name static amd64)"
    # One byte more: another file to the digests, the same program to run.
    { cat "$file"; printf '\n'; } > "$work/next/$(sh "$top/scripts/release/shipped.sh" name static amd64 "$next")"
    # The unit that `make static` wrote beside the file, as the release ships it.
    unit="$(dirname "$file")/tolvane.service"
    [ -f "$unit" ] || { echo "boot-check: no $unit beside $file (make static)" >&2; exit 1; }
    for dir in release next; do
      cp "$unit" "$top/packaging/prefs.conf.example" "$work/$dir/"
    done
  fi
  (cd "$work/release" && sha256sum -- * > SHA256SUMS)
  (cd "$work/next" && sha256sum -- * > SHA256SUMS)
  sh "$top/scripts/release/publish.sh" "$work/publication" "$work/release" "$version" > /dev/null
  cp -a "$work/publication/public" "$work/sites/release"
  # apt asks for an index only when it is newer than the one it has, to the
  # second, as the host's Last-Modified tells: the next one comes later.
  sleep 1
  sh "$top/scripts/release/publish.sh" "$work/publication" "$work/next" "$next" > /dev/null
  cp -a "$work/publication/public" "$work/sites/next"
  # The same bytes' count, other bytes: a digest, not a size, must catch it.
  flip() { printf '\377' | dd of="$1" bs=1 seek=$(($(stat -c %s "$1") - 1)) conv=notrunc status=none; }
  cp -a "$work/sites/next" "$work/sites/changed-file"
  cp -a "$work/sites/next" "$work/sites/changed-list"
  if [ "$recipe" = debian ]; then
    # A package changed in the pool, its index as signed; and an index
    # changed after signing.
    flip "$(ls "$work/sites/changed-file/apt/pool/main/t/tolvane/tolvane_${new}_"*.deb)"
    for index in InRelease Release; do
      sed -i 's/^Description: .*/Description: not as signed/' "$work/sites/changed-list/apt/dists/"*/"$index"
      # Served later than the one apt has, as a changed index would be.
      touch -d '+1 minute' "$work/sites/changed-list/apt/dists/"*/"$index"
    done
  else
    flip "$work/sites/changed-file/releases/$next/tolvane-$next-linux-amd64"
    cp "$work/sites/changed-file/releases/$next/tolvane-$next-linux-amd64" "$work/sites/changed-list/releases/$next/"
    (cd "$work/sites/changed-list/releases/$next" &&
      sed -i "s/^[0-9a-f]*  tolvane-$next-linux-amd64\$/$(sha256sum "tolvane-$next-linux-amd64" | cut -c1-64)  tolvane-$next-linux-amd64/" SHA256SUMS)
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
    --directory="$root" --bind="$top" --bind-ro="$work/sites:/srv/sites" -- \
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
site_host=$(cat "$top/packaging/release-address")
loopback_prepare "$work/loopback" "$provider_host" cycle "site=$site_host"
cp "$work/loopback/hosts" /etc/hosts
echo "127.0.0.3 $site_host" >> /etc/hosts
cp "$work/loopback/pki/ca.pem" /usr/local/share/ca-certificates/tolvane-loopback-ca.crt
update-ca-certificates > /dev/null
ip link set lo up
loopback_start_servers "$work/loopback" "$work/requests.log"
# The project's host, serving the tree that /run/tolvane-site points at.
ln -sfn /srv/sites/release /run/tolvane-site
loopback_start_site /run/tolvane-site "$work/loopback/pki" "$work/site.log" || fail "the project's host did not start"
# This machine reaches no Debian mirror: apt asks only the project's host.
rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*
site() { ln -sfn "/srv/sites/$1" /run/tolvane-site; }

# The person at the keyboard, writing the settings the loopback services expect.
editor() { cat "$work/loopback/etc-tolvane/prefs.conf" > "$1"; }
export -f editor
export work
# The blocks compare the key they fetch with the check's own; the static
# file's blocks take the architecture from uname -m, x86_64 here.
RECIPE_KEY=$(cat "$work/key-fingerprint")
export RECIPE_KEY

# run NAME [DIR]: the guide's block NAME, run in DIR (made empty when new;
# /root by default); what it printed is in $out.
run() {
  local dir=${2:-/root}
  mkdir -p "$dir"
  bash "$top/scripts/guide/recipe.sh" "$1" run "$dir" "$work/$1" ||
    fail "the block '$1' failed"
  out=$(cat "$work/$1.out")
  printf -- '--- %s\n%s\n' "$1" "$out"
}

# said WORD: the block's last line, its word for the user, is WORD.
said() { [ "$(printf '%s\n' "$out" | tail -n 1 | cut -d: -f1)" = "$1" ]; }

# refused NAME DIR: the guide's block NAME must fail in DIR, saying FAIL, and did.
refused() {
  mkdir -p "$2"
  if bash "$top/scripts/guide/recipe.sh" "$1" run "$2" "$work/$1-refused" 2> /dev/null; then
    fail "the block '$1' passed where it must refuse"
  fi
  out=$(cat "$work/$1-refused.out")
  printf -- '--- %s, refused\n%s\n' "$1" "$out"
  said FAIL || fail "$1 was refused without saying FAIL last"
}

# answers N: waits until the service's journal holds N answers.
journal_answers() { [ "$(journalctl -u tolvane.service -o cat --no-pager | grep -cxF "$answer")" -ge "$1" ]; }
answers() {
  loopback_wait 30 "answer number $1 in the service's journal" journal_answers "$1" && return 0
  journalctl -u tolvane.service -o short-iso --no-pager > "$work/journal"
  fail "the journal holds no answer number $1 from the provider"
}

if [ "$recipe" = debian ]; then
  # A key that is not the one the block names: refused before apt trusts it.
  RECIPE_KEY=0000000000000000000000000000000000000000 refused debian-repository /root
  for left in /etc/apt/sources.list.d/tolvane.sources /etc/apt/keyrings/tolvane.gpg; do
    [ ! -e "$left" ] || fail "debian-repository refused the key, and left $left"
  done
  step "debian-repository, another key than the block names: refused, apt given no key or source"
  run debian-repository
  said PASS || fail "debian-repository did not say PASS last"
  # Debian 13's apt warns of a key or signature its policy will reject.
  ! grep -i 'policy\|signature\|not signed' <<< "$out" || fail "debian-repository: apt warned about the repository's signature"
  run debian-install
  # The guide has the person fill in the settings between the two blocks.
  editor /etc/tolvane/prefs.conf
  run debian-enable
  step "installed from https://$site_host/apt: tolvane $(dpkg-query -W -f '${Version}' tolvane)"
else
  run static-download /root/download
  said PASS || fail "static-download did not say PASS last"
  run static-install /root/download
  # the guide's "Which release is installed" (docs/verifying.md) for a static file.
  said=$(grep -a -o -m1 'tolvane/[0-9][0-9.]*' /usr/local/bin/tolvane) || fail "the installed file names no version"
  [ "$said" = "tolvane/$version" ] || fail "the installed file names $said, not tolvane/$version"
  step "which release: the installed file says $said"
  editor /etc/tolvane/prefs.conf
  run static-enable
  step "installed from https://$site_host/releases/latest, its signature and digests checked"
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
  # First handed to unattended-upgrades, on a system whose daily runs were
  # switched off at its question (20auto-upgrades at "0"), never asked for
  # (no file), or on: the block must leave them on and say so last.
  periodic() { apt-config dump --format '%v ' APT::Periodic::Update-Package-Lists APT::Periodic::Unattended-Upgrade; }
  for before in off none on; do
    case $before in
      off) cp /usr/share/unattended-upgrades/20auto-upgrades-disabled /etc/apt/apt.conf.d/20auto-upgrades ;;
      none) rm /etc/apt/apt.conf.d/20auto-upgrades ;;
    esac
    run debian-unattended
    [ "$(periodic)" = "1 1 " ] || fail "debian-unattended: the daily runs were $before, and apt's configuration now says '$(periodic)'"
    [ "$(printf '%s\n' "$out" | tail -n 2)" = 'APT::Periodic::Update-Package-Lists "1";
APT::Periodic::Unattended-Upgrade "1";' ] || fail "debian-unattended: the daily runs were $before, and its last lines do not say they are on"
  done
  apt-config dump Unattended-Upgrade::Origins-Pattern | grep -qF '"origin=tolvane"' ||
    fail "debian-unattended: apt's configuration has no origin=tolvane"
  apt-cache policy | grep -q ' o=tolvane,' || fail "debian-unattended: no package of origin tolvane"
  step "debian-unattended: the daily runs on, whether off, never asked for or on before; apt's configuration takes origin=tolvane, which the repository's packages have"
  # The next release published, the daily runs' first half fetches its
  # index, and the second's dry run must take it from the repository. The
  # guide's update block installs it after.
  site next
  systemctl start apt-daily.service || fail "apt-daily.service failed: $(journalctl -u apt-daily.service -o cat --no-pager | tail -n 5)"
  suite=$(sed -n 's/^Suites: //p' /etc/apt/sources.list.d/tolvane.sources)
  cmp -s "/var/lib/apt/lists/${site_host}_apt_dists_${suite}_InRelease" "/srv/sites/next/apt/dists/$suite/InRelease" ||
    fail "apt-daily.service did not fetch the next release's index: $(journalctl -u apt-daily.service -o cat --no-pager | tail -n 5)"
  was=$(dpkg-query -W -f '${Version}' tolvane)
  unattended-upgrade --dry-run -d > "$work/unattended-upgrade" 2>&1 ||
    fail "unattended-upgrade --dry-run -d failed: $(tail -n 20 "$work/unattended-upgrade")"
  said=$(grep -m1 '^Packages that will be upgraded:' "$work/unattended-upgrade") ||
    fail "unattended-upgrade --dry-run -d would upgrade nothing; it printed: $(tail -n 30 "$work/unattended-upgrade")"
  [ "$said" = "Packages that will be upgraded: tolvane" ] || fail "unattended-upgrade --dry-run -d: $said"
  # Where it takes it from: the line of its choice names the origin.
  from=$(grep -m1 '^Checking: tolvane[ =]' "$work/unattended-upgrade") ||
    fail "unattended-upgrade --dry-run -d checked no tolvane; it printed: $(tail -n 30 "$work/unattended-upgrade")"
  for field in "origin:'tolvane'" "site:'$site_host'" isTrusted:True; do
    [[ $from == *"$field"* ]] || fail "unattended-upgrade --dry-run -d took tolvane from elsewhere ($field): $from"
  done
  [ "$(dpkg-query -W -f '${Version}' tolvane)" = "$was" ] || fail "unattended-upgrade --dry-run -d installed tolvane $(dpkg-query -W -f '${Version}' tolvane)"
  step "unattended-upgrade --dry-run -d, the next release published: $from; $said"
  run debian-update
  installed=$(dpkg-query -W -f '${Version}' tolvane)
  [ "$installed" = "$next-${installed#*-}" ] || fail "debian-update: tolvane $installed is installed, not $next"
  step "debian-update: apt upgrade installed tolvane $installed from the repository"
else
  # Changed after signing, each refused before anything is replaced.
  installed=$(sha256sum < /usr/local/bin/tolvane)
  site changed-file
  refused static-update /root/update-changed-file
  printf '%s\n' "$out" | grep -q "tolvane-$next-linux-amd64: FAILED" || fail "static-update: no FAILED line for the changed file"
  step "static-update, a file changed after signing: refused: $(printf '%s\n' "$out" | grep -m1 FAILED); $(printf '%s\n' "$out" | tail -n 1)"
  site changed-list
  refused static-update /root/update-changed-list
  # Refused at the signature: no file's digest was even compared.
  ! printf '%s\n' "$out" | grep -q ': OK$\|: FAILED$' || fail "static-update compared digests from a list changed after signing"
  step "static-update, SHA256SUMS changed after signing: refused at the signature: $(printf '%s\n' "$out" | tail -n 1)"
  [ "$(sha256sum < /usr/local/bin/tolvane)" = "$installed" ] || fail "static-update replaced the program with a refused file"
  site next
  run static-update /root/update
  said PASS || fail "static-update did not say PASS last"
  cmp -s /usr/local/bin/tolvane "/srv/sites/next/releases/$next/tolvane-$next-linux-amd64" || fail "static-update: the new file is not installed"
  step "static-update: /usr/local/bin/tolvane is the signed tolvane-$next-linux-amd64"
fi
answers 2
step "updated: the service restarted and answered again"
[ "$(sha256sum /etc/tolvane/prefs.conf)" = "$settings" ] || fail "the update changed the settings file"
[ "$(stat -c '%U:%G %a' /etc/tolvane/prefs.conf)" = "root:tolvane 640" ] || fail "the update changed who reads the settings file"
systemctl is-active -q tolvane.service || fail "the service is not active after the update"
journalctl -u tolvane.service -o short-iso --no-pager > "$work/journal"

if [ "$recipe" = debian ]; then
  # Changed after signing: a package in the pool, then the index itself.
  apt-get clean
  site changed-file
  apt-get update -q > /dev/null 2>&1 || fail "apt-get update failed on a repository whose index is as signed"
  status=0
  apt-get install -y --reinstall tolvane > "$work/apt-changed-file" 2>&1 || status=$?
  [ "$status" != 0 ] || fail "apt installed a package changed after signing"
  step "apt, a package changed after signing: refused (status $status): $(grep -m1 -i 'hash sum mismatch\|unexpected size' "$work/apt-changed-file" || tail -n 1 "$work/apt-changed-file")"
  # apt-get update warns, keeps the index it had and ends with 0: the
  # refusal is its line, and the signed index still in its lists.
  site changed-list
  apt-get update > "$work/apt-changed-list" 2>&1 || fail "apt-get update failed on an index changed after signing"
  suite=$(sed -n 's/^Suites: //p' /etc/apt/sources.list.d/tolvane.sources)
  refusal=$(grep -m1 '^W: An error occurred during the signature verification' "$work/apt-changed-list") ||
    fail "apt-get update did not refuse an index changed after signing: $(cat "$work/apt-changed-list")"
  cmp -s "/var/lib/apt/lists/${site_host}_apt_dists_${suite}_InRelease" "/srv/sites/next/apt/dists/$suite/InRelease" ||
    fail "apt-get update took an index changed after signing"
  step "apt, an index changed after signing: refused, the signed one kept: $refusal"
  installed_now=$(dpkg-query -W -f '${Version}' tolvane)
  [ "$installed_now" = "$installed" ] || fail "the refusals changed the installed package to $installed_now"
  site next
fi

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
  for left in /etc/apt/sources.list.d/tolvane.sources /etc/apt/keyrings/tolvane.gpg /etc/apt/apt.conf.d/51tolvane-upgrades; do
    [ ! -e "$left" ] || fail "debian-uninstall: $left is still there"
  done
else
  # A drop-in, as the guide suggests for changing the service: the
  # uninstall must take it too.
  printf '[Service]\nNice=5\n' | systemctl edit --stdin tolvane.service
  [ -f /etc/systemd/system/tolvane.service.d/override.conf ] || fail "systemctl edit made no drop-in"
  run static-uninstall
  ! getent passwd tolvane > /dev/null || fail "static-uninstall: the user tolvane is still there"
  for left in /usr/local/bin/tolvane /usr/local/share/keyrings/tolvane.gpg /etc/systemd/system/tolvane.service \
    /etc/systemd/system/tolvane.service.d; do
    [ ! -e "$left" ] || fail "static-uninstall: $left is still there"
  done
fi
[ ! -e /etc/tolvane ] || fail "the uninstall left /etc/tolvane"
[ -z "$(find /etc/systemd/system -name tolvane.service)" ] ||
  fail "the uninstall left $(find /etc/systemd/system -name tolvane.service | head -n 1)"
! systemctl is-active -q tolvane.service || fail "the service still runs after the uninstall"
! pgrep -x tolvane > /dev/null || fail "a tolvane process still runs after the uninstall"
step "uninstalled: no program, unit, settings or process left"
echo passed > "$work/result"
