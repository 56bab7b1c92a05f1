#!/bin/sh
# The checks of the Debian 13 packages that `make packages` built, in the
# Debian 13 root (scripts/roots/run.sh): each architecture's package checked
# as the Debian 12 one is (lintian, install, the sandbox rating by that
# release's systemd, one cycle of its executable, under qemu on the board's
# core for ARM and RISC-V, an upgrade over a settings file, removal and
# purge); the upgrade from the Debian 12 package; then the user's guide's recipe for the
# amd64 package followed in the booted root, its service running under that
# release's systemd. Builds nothing. Run as root.
#
# The test program is not run here again: `make test` from a fresh clone in
# a Debian 13 root (scripts/guide/fresh-clone.sh) runs it with this
# release's compiler and libraries, and the static files' test programs run
# the same code with OpenSSL 3.5 and curl 8.14 on each ARM and RISC-V core.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
in_root() { sh scripts/roots/run.sh 13 "$@"; }

for arch in $(arch_packaged 13); do
  deb=$(ls "build/package-debian13-$arch"/tolvane_*+deb13_"$arch".deb 2> /dev/null) ||
    { echo "test-debian13: no Debian 13 package for $arch (make packages)" >&2; exit 1; }
  in_root sh "$top/scripts/debian/check-package.sh" "$top/$deb" "$(arch_qemu "$arch")"
done

# A system upgraded from Debian 12 to 13 upgrades the package with it.
deb12=$(ls build/package/tolvane_*_amd64.deb 2> /dev/null) ||
  { echo "test-debian13: no Debian 12 package for amd64 (make packages)" >&2; exit 1; }
in_root sh "$top/scripts/debian/check-upgrade.sh" "$top/$deb12" \
  "$(ls "$top"/build/package-debian13-amd64/tolvane_*_amd64.deb)"

# The key exchange each amd64 package negotiates: X25519MLKEM768 with
# Debian 13's, none with Debian 12's against a server that accepts nothing
# else (scripts/static/check-pq.sh).
bash scripts/static/check-pq.sh packages "$deb12" "$(ls build/package-debian13-amd64/tolvane_*_amd64.deb)"

# The user's guide's Debian recipe in the booted root: install, the
# service under that release's systemd, update, uninstall.
bash scripts/guide/boot-check.sh 13 debian "$(ls build/package-debian13-amd64/tolvane_*_amd64.deb)"
