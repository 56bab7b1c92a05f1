#!/bin/sh
# Installs what checks the release's bill of materials (check.js) from npm,
# exactly as package-lock.json pins it, into build/sbom (outside git;
# TOLVANE_SBOM_MODULES moves it), and again only when the lock changes.
# CycloneDX's library takes ajv for its JSON schema check; its XML half
# (libxmljs2, a native build) is left out. Called by
# scripts/common/install-deps.sh (group sbom), after node and npm.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=${TOLVANE_SBOM_MODULES:-$here/../../../build/sbom}
[ -f "$dir/installed.json" ] && cmp -s "$here/package-lock.json" "$dir/installed.json" && exit 0
if [ "${TOLVANE_DEPS_SETTLED:-}" = 1 ]; then
  echo "sbom: the checker of the bill of materials is not installed in $dir, and this run installs nothing now" \
    "(TOLVANE_DEPS_SETTLED)" >&2
  exit 1
fi
command -v npm > /dev/null || { echo "sbom: no npm, which installs the checker (install-deps.sh sbom)" >&2; exit 1; }
mkdir -p "$dir"
rm -f "$dir/installed.json"
cp "$here/package.json" "$here/package-lock.json" "$dir/"
(cd "$dir" && npm ci --omit=optional --ignore-scripts --no-audit --no-fund --loglevel=error)
cp "$here/package-lock.json" "$dir/installed.json"
