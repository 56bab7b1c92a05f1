#!/bin/sh
# Installs a Debian package of tolvane on this machine, checks what it
# installed, runs it for one cycle, upgrades it over a settings file, and
# removes and purges it again. Run as root, on a machine where tolvane is not
# installed already, or was left installed by a check cut short.
#
#   scripts/debian/check-package.sh [DEB [RUNNER]]
#
# DEB defaults to the package `make package` built. For a package of another
# architecture, RUNNER is what runs its executable here (qemu-aarch64-static,
# say); that architecture's libraries must be installed (multiarch).
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
deb=${1:-$(ls "$top"/build/package/tolvane_*.deb)}
runner=${2:-}
arch=$(dpkg-deb -f "$deb" Architecture)
fail() { echo "check-package: $*" >&2; exit 1; }
expect_stat() {  # path owner:group mode
  actual=$(stat -c '%U:%G %a' "$1") || fail "$1 missing"
  [ "$actual" = "$2 $3" ] || fail "$1 is $actual, wanted $2 $3"
}

. "$top/scripts/debian/installed-by-check.sh"
take_machine check-package

echo "check-package: lintian"
lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "$deb"

echo "check-package: $(basename "$deb")"
[ -n "$runner" ] || [ "$arch" = "$(dpkg --print-architecture)" ] ||
  fail "$deb is for $arch: give the runner that runs it here"
# dpkg-shlibdeps read the libraries of the package's own architecture: the C
# library and libcurl, with the versions that built it. Debian 13 renamed
# libcurl4 to libcurl4t64, and on 32-bit ARM the new name provides no old
# one: a Debian 13 package naming libcurl4 cannot be installed there.
# Debian 13 also keeps units under /usr only.
depends=$(dpkg-deb -f "$deb" Depends)
case "$(dpkg-deb -f "$deb" Version)" in
  *+deb13) libcurl=libcurl4t64 unit=/usr/lib/systemd/system/tolvane.service ;;
  *) libcurl=libcurl4 unit=/lib/systemd/system/tolvane.service ;;
esac
for want in 'libc6 (>= ' "$libcurl (>= " adduser ca-certificates; do
  case "$depends" in *"$want"*) ;; *) fail "Depends lacks $want: $depends" ;; esac
done

echo "check-package: install"
dpkg -i "$deb" >/dev/null
case "$(od -An -tx1 -j18 -N2 /usr/bin/tolvane | tr -d ' ')" in  # the ELF machine field
  3e00) machine=amd64 ;;
  b700) machine=arm64 ;;
  2800) machine=armhf ;;
  f300) machine=riscv64 ;;
  *) machine=unknown ;;
esac
[ "$machine" = "$arch" ] || fail "the executable is for $machine, the package says $arch"
if [ "$arch" = armhf ] && [ "$libcurl" = libcurl4t64 ]; then
  # Debian 13's 32-bit libraries have a 64-bit time_t, and so must the
  # program that is linked with them.
  sh "$top/scripts/static/check-64bit.sh" --dynamic /usr/bin/tolvane
fi
expect_stat /usr/bin/tolvane root:root 755
expect_stat /etc/tolvane root:tolvane 750
expect_stat /etc/tolvane/prefs.conf.example root:root 644
dpkg -L tolvane | grep -qx "$unit" || fail "the unit is not at $unit"
expect_stat "$unit" root:root 644
expect_stat /usr/share/man/man1/tolvane.1.gz root:root 644
getent passwd tolvane | grep -q ':/nonexistent:/usr/sbin/nologin$' || fail "no system user tolvane"
[ "$(id -u tolvane)" -lt 1000 ] || fail "tolvane is not a system user"
[ ! -e /etc/tolvane/prefs.conf ] || fail "the package must not ship prefs.conf"
systemctl is-enabled tolvane.service >/dev/null 2>&1 && fail "the service must not be enabled by the package"

echo "check-package: systemd-analyze verify and security"
systemd-analyze verify "$unit"
exposure=$(systemd-analyze security --offline=true "$unit" 2>/dev/null |
  sed -n 's/.*Overall exposure level for tolvane.service: \([0-9.]*\).*/\1/p')
echo "check-package: exposure $exposure"
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }' || fail "exposure $exposure is above 2.0"

echo "check-package: the system's hashed certificate directory holds exactly the bundle's roots"
# tolvane verifies through /etc/ssl/certs' hashed links rather than the
# bundle (far cheaper with OpenSSL); that trusts the same roots only while
# update-ca-certificates keeps both the same, as the ca-certificates package
# the package depends on does.
python3 - <<'PY' || fail "the hashed directory and the bundle trust different roots"
import glob, re
def certificates(path):
    text = open(path, encoding="ascii", errors="replace").read()
    return {re.sub(r"\s", "", block) for block in
            re.findall(r"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", text, re.S)}
bundle = certificates("/etc/ssl/certs/ca-certificates.crt")
hashed = set()
for link in glob.glob("/etc/ssl/certs/*.[0-9]"):
    if re.fullmatch(r"/etc/ssl/certs/[0-9a-f]{8}\.[0-9]", link):
        hashed |= certificates(link)
assert len(bundle) > 100 and bundle == hashed, (len(bundle), len(hashed))
PY

echo "check-package: one cycle of the installed executable"
# shellcheck disable=SC2086
bash "$top/scripts/common/first-cycle.sh" /usr/bin/tolvane $runner

echo "check-package: the service user reads the settings, nobody else does"
# A settings file that stops before any request is made: nothing leaves the machine.
printf '[DEFAULT]\nurlUpdate = http://127.0.0.1:9/\n' > /etc/tolvane/prefs.conf
chmod 644 /etc/tolvane/prefs.conf
dpkg -i "$deb" >/dev/null  # an upgrade over the administrator's file
grep -q 'urlUpdate = http://127.0.0.1:9/' /etc/tolvane/prefs.conf || fail "the upgrade changed prefs.conf"
expect_stat /etc/tolvane/prefs.conf root:tolvane 640
# shellcheck disable=SC2086
out=$(timeout 10 runuser -u tolvane -- $runner /usr/bin/tolvane 2>/dev/null || true)
echo "$out" | grep -q 'key user is missing' || fail "the service user cannot read the settings: $out"
# shellcheck disable=SC2086
out=$(timeout 10 runuser -u nobody -- $runner /usr/bin/tolvane 2>/dev/null || true)
echo "$out" | grep -qx 'Settings file /etc/tolvane/prefs.conf cannot be read (Permission denied), so key urlUpdate is missing.' ||
  fail "another user can read the settings, or is told the wrong thing: $out"

echo "check-package: remove and purge"
dpkg -r tolvane >/dev/null
[ ! -e /usr/bin/tolvane ] || fail "remove left the executable"
[ -f /etc/tolvane/prefs.conf ] || fail "remove took the settings file"
dpkg -P tolvane >/dev/null
[ ! -e /etc/tolvane ] || fail "purge left /etc/tolvane"
dpkg-statoverride --list /etc/tolvane >/dev/null 2>&1 && fail "purge left the statoverride"
sh "$top/scripts/release/tested.sh" "$deb" "package check"
echo "check-package: passed"
