#!/bin/sh
# Writes the bill of materials of a gathered release, RELEASE/tolvane-VERSION.cdx.json
# (sbom.py), and checks it against CycloneDX's schema (check.js); fails, and
# the release with it, when either fails. Run by scripts/release/gather.sh
# before SHA256SUMS, which covers it.
#
#   scripts/release/sbom/make.sh RELEASE
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
release=${1:?usage: make.sh RELEASE}
modules=${TOLVANE_SBOM_MODULES:-$top/build/sbom}/node_modules
doc=$release/tolvane-$(sh "$top/scripts/common/version.sh").cdx.json
[ -d "$modules/@cyclonedx/cyclonedx-library" ] ||
  { echo "sbom: no checker in $modules: make deps-sbom installs it" >&2; exit 1; }
rm -f "$doc"
# The lock this run built from, which a refreshed one is in CI (lock.sh).
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
TOLVANE_SOURCES_LOCK=$lock python3 "$here/sbom.py" "$release" "$doc"
NODE_PATH=$modules node "$here/check.js" "$doc"
