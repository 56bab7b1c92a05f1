#!/usr/bin/env bash
# Checks a publication (scripts/release/publish.sh) as its users meet it:
# - releases/VERSION holds every file of the gathered release, byte for
#   byte, with SHA256SUMS.asc; latest leads to it; the feed names it;
# - the apt repository's two suites list every package of the release for
#   its architecture, with the package's own digest, and their sources; each
#   index checks with gpgv (Debian 12's apt) and sqv (Debian 13's);
# - the host's tolvane.gpg is the key that signed, and the guide's
#   fingerprint when that is the release key;
# - the guide's check-download block, as written, in a private network where
#   the project's host serves the publication: it says PASS on the newest
#   amd64 static file, and FAIL, with a failing status, on it changed and
#   on a changed SHA256SUMS. With a throwaway key (TOLVANE_THROWAWAY_KEY=1,
#   the key in TOLVANE_RELEASE_KEY), the block compares with that key's
#   fingerprint in place of the guide's (RECIPE_KEY); with the release key,
#   with the guide's own.
# Run as root (the last step makes its own namespace).
#
#   scripts/release/check-published.sh PUBLIC RELEASE VERSION
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
provider_host=dyn.publish.example
# shellcheck source=scripts/common/loopback-services.sh
. "$top/scripts/common/loopback-services.sh"
# shellcheck source=scripts/common/releases.sh
. "$top/scripts/common/releases.sh"

if [ "${1:-}" != inside ]; then
  [ $# -eq 3 ] || { echo "usage: scripts/release/check-published.sh PUBLIC RELEASE VERSION" >&2; exit 2; }
  public=$(cd "$1" && pwd) release=$2 version=$3
  for tool in gpgv sqv curl; do
    command -v "$tool" > /dev/null || { echo "check-published: $tool is missing (scripts/common/install-deps.sh publish)" >&2; exit 1; }
  done
  here=$public/releases/$version
  [ "$(readlink "$public/releases/latest")" = "$version" ] ||
    { echo "check-published: releases/latest leads to '$(readlink "$public/releases/latest")', not $version" >&2; exit 1; }
  count=0
  for file in "$release"/*; do
    cmp -s "$file" "$here/$(basename "$file")" ||
      { echo "check-published: releases/$version/$(basename "$file") is not the gathered file" >&2; exit 1; }
    count=$((count + 1))
  done
  gpgv --quiet --keyring "$public/tolvane.gpg" "$here/SHA256SUMS.asc" "$here/SHA256SUMS" 2> /dev/null ||
    { echo "check-published: releases/$version/SHA256SUMS.asc does not check with tolvane.gpg" >&2; exit 1; }
  python3 - "$public/releases/feed.atom" "$version" <<'EOF'
import sys
import xml.etree.ElementTree as tree
atom = "{http://www.w3.org/2005/Atom}"
titles = [e.findtext(atom + "title") for e in tree.parse(sys.argv[1]).getroot().iter(atom + "entry")]
if "tolvane " + sys.argv[2] not in titles:
    sys.exit("check-published: the feed has no entry for tolvane " + sys.argv[2])
EOF
  echo "check-published: releases/$version holds the $count files gathered, byte for byte, signed; latest and the feed name it"

  # Each package: in its suite's index for its architecture, with its digest.
  packages=0
  for deb in "$release"/tolvane_"$version"-*.deb; do
    name=$(basename "$deb")
    suite=$(release_codename "$(release_of_version "$name")")
    arch=$(dpkg-deb -f "$deb" Architecture)
    listed=$(awk -v f="$name" '/^Filename: / { n = split($2, p, "/"); here = (p[n] == f) } here && /^SHA256: / { print $2 }' \
      "$public/apt/dists/$suite/main/binary-$arch/Packages")
    [ "$listed" = "$(sha256sum < "$deb" | cut -c1-64)" ] ||
      { echo "check-published: $suite's $arch index does not list $name with its digest" >&2; exit 1; }
    cmp -s "$deb" "$public/apt/pool/main/t/tolvane/$name" ||
      { echo "check-published: the repository's $name is not the gathered file" >&2; exit 1; }
    packages=$((packages + 1))
  done
  [ "$packages" -gt 0 ] || { echo "check-published: the release holds no package" >&2; exit 1; }
  for dsc in "$release"/tolvane_"$version"-*.dsc; do
    [ -f "$dsc" ] || { echo "check-published: the release holds no source package" >&2; exit 1; }
    suite=$(release_codename "$(release_of_version "$(basename "$dsc")")")
    zcat "$public/apt/dists/$suite/main/source/Sources.gz" | grep -q " $(basename "$dsc")\$" ||
      { echo "check-published: $suite's sources do not list $(basename "$dsc")" >&2; exit 1; }
  done
  for suite in $(release_codenames); do
    gpgv --quiet --keyring "$public/tolvane.gpg" "$public/apt/dists/$suite/InRelease" 2> /dev/null ||
      { echo "check-published: $suite's InRelease does not check with gpgv" >&2; exit 1; }
    sqv --keyring "$public/tolvane.gpg" "$public/apt/dists/$suite/Release.gpg" "$public/apt/dists/$suite/Release" > /dev/null ||
      { echo "check-published: $suite's Release.gpg does not check with sqv" >&2; exit 1; }
  done
  echo "check-published: the apt repository lists the $packages packages with their digests, and the sources;" \
    "$(release_codenames | sed "s/\$/'s/" | paste -sd ' ' | sed 's/ / and /g') indexes check with gpgv and sqv"

  # The key the blocks must find: the throwaway one that signed, or the
  # release key the guide names.
  published=$(sh "$top/scripts/release/key-fingerprint.sh" "$public/tolvane.gpg")
  if [ "${TOLVANE_THROWAWAY_KEY:-}" = 1 ]; then
    [ -r "${TOLVANE_RELEASE_KEY:-}" ] ||
      { echo "check-published: TOLVANE_THROWAWAY_KEY=1, and TOLVANE_RELEASE_KEY names no key file to compare with" >&2; exit 1; }
    signer=$(sh "$top/scripts/release/key-fingerprint.sh" "$TOLVANE_RELEASE_KEY")
    export RECIPE_KEY=$signer
    whose="the throwaway key's, in place of the guide's"
  else
    unset RECIPE_KEY
    signer=$(sh "$top/scripts/guide/release-key.sh")
    whose="the guide's own"
  fi
  [ "$published" = "$signer" ] ||
    { echo "check-published: the host's tolvane.gpg is the key $published, not $signer" >&2; exit 1; }
  echo "check-published: the host's tolvane.gpg is the key $published, $whose"

  loopback_work check-published
  loopback_run "$0" "$public" "$version" "$signer"
  exit
fi

# --- Inside the namespace -------------------------------------------------
public=$2 version=$3 fingerprint=$4
loopback_work inside
site_host=$(cat "$top/packaging/release-address")
loopback_prepare "$work" "$provider_host" publish "site=$site_host"
echo "127.0.0.3 $site_host" >> "$work/hosts"
loopback_enter "$work" "$work/requests.log"
loopback_site=""
trap 'kill $loopback_servers $loopback_site' EXIT
ln -sfn "$public" "$work/site"
loopback_start_site "$work/site" "$work/pki" "$work/site.log"

file=$(sh "$top/scripts/release/shipped.sh" name static amd64 "$version")
# download DIR: what a user has fetched into DIR before the guide's check.
download() {
  mkdir -p "$1"
  (cd "$1" && for name in SHA256SUMS SHA256SUMS.asc "$file"; do
    curl -fsSLO "https://$site_host/releases/latest/$name"
  done)
}
# check DIR: the guide's block in DIR; its status, and its lines in $out.
check() {
  status=0
  bash "$top/scripts/guide/recipe.sh" check-download run "$1" "$1/check" 2> /dev/null || status=$?
  out=$(cat "$1/check.out")
}

# said: the block's last line, the word the user reads, before any colon.
said() { tail -n 1 <<< "$out" | cut -d: -f1; }

download "$work/good"
check "$work/good"
if [ "$status" != 0 ] || [ "$(said)" != PASS ] || ! grep -qx "$file: OK" <<< "$out"; then
  echo "check-published: check-download did not say PASS on the published files (status $status):" >&2
  echo "$out" >&2
  exit 1
fi
echo "check-published: the guide's check-download, as written, with the key $fingerprint:"
sed 's/^/  | /' <<< "$out"
sqv_says=$(cd "$work/good" && sqv --keyring tolvane.gpg SHA256SUMS.asc SHA256SUMS)
[ "$sqv_says" = "$fingerprint" ] || { echo "check-published: sqv said '$sqv_says', not $fingerprint" >&2; exit 1; }
echo "check-published: sqv, as Debian 13's apt checks, found the signature of $sqv_says"

# The file changed after signing: same size, one byte other.
download "$work/changed-file"
printf '\377' | dd of="$work/changed-file/$file" bs=1 seek=1000 conv=notrunc status=none
check "$work/changed-file"
{ [ "$status" != 0 ] && [ "$(said)" = FAIL ] && grep -qx "$file: FAILED" <<< "$out"; } ||
  { echo "check-published: check-download did not say FAIL on a changed $file (status $status):" >&2; echo "$out" >&2; exit 1; }
echo "check-published: a changed $file refused (status $status): $(grep -m1 FAILED <<< "$out"); $(tail -n 1 <<< "$out")"
# SHA256SUMS changed to name the changed file: the signature must refuse it.
download "$work/changed-list"
cp "$work/changed-file/$file" "$work/changed-list/$file"
sed -i "s/^[0-9a-f]*  $file\$/$(sha256sum < "$work/changed-list/$file" | cut -c1-64)  $file/" "$work/changed-list/SHA256SUMS"
check "$work/changed-list"
# Refused at the signature: no digest was compared at all.
{ [ "$status" != 0 ] && [ "$(said)" = FAIL ] && ! grep -q ': OK$\|: FAILED$' <<< "$out"; } ||
  { echo "check-published: check-download did not say FAIL on a changed SHA256SUMS (status $status):" >&2; echo "$out" >&2; exit 1; }
echo "check-published: a changed SHA256SUMS refused at the signature (status $status): $(tail -n 1 <<< "$out")"
