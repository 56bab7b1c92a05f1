#!/bin/sh
# Publishes a gathered release into the tree that the project's host serves
# (packaging/release-address), signed with the release key:
#
#   PUBLIC/releases/VERSION/   the release's files, and SHA256SUMS.asc, the
#                              signature of its SHA256SUMS
#   PUBLIC/releases/latest     the newest release published, whatever the
#                              order of publication
#   PUBLIC/releases/feed.atom  one entry a release, newest first
#   PUBLIC/apt/                the apt repository (reprepro): bookworm with
#                              the Debian 12 packages, trixie with Debian
#                              13's, each with their source; InRelease and
#                              Release.gpg signed
#   PUBLIC/tolvane.gpg, .asc   the key's public part, binary and armored
#
#   scripts/release/publish.sh DIR RELEASE VERSION
#
# DIR is the publication's own: DIR/public is what the host serves,
# DIR/reprepro reprepro's database, DIR/published the date of each release.
# Every release published into DIR stays there; a release published again
# must be the same files. TOLVANE_RELEASE_KEY names a file holding the
# secret key, armored; the key must be the one whose fingerprint the
# guide names (docs/verifying.md's line, and each check block's, which
# scripts/guide/release-key.sh compares), unless TOLVANE_THROWAWAY_KEY=1
# allows another (CI signs with a key of its own each run,
# scripts/release/throwaway-key.sh).
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -eq 3 ] || { echo "usage: scripts/release/publish.sh DIR RELEASE VERSION" >&2; exit 2; }
dir=$1 release=$2 version=$3
key=${TOLVANE_RELEASE_KEY:-}
[ -n "$key" ] || { echo "publish: TOLVANE_RELEASE_KEY names no key file: nothing is published unsigned" >&2; exit 1; }
[ -r "$key" ] || { echo "publish: cannot read the key file $key (TOLVANE_RELEASE_KEY)" >&2; exit 1; }
[ -f "$release/SHA256SUMS" ] || { echo "publish: no SHA256SUMS in $release (make release)" >&2; exit 1; }
(cd "$release" && sha256sum -c --quiet --strict SHA256SUMS) ||
  { echo "publish: the files in $release are not those its SHA256SUMS lists" >&2; exit 1; }
for tool in gpg gpgv reprepro; do
  command -v "$tool" > /dev/null || { echo "publish: $tool is missing (scripts/common/install-deps.sh publish)" >&2; exit 1; }
done
# shellcheck source=scripts/common/architectures.sh
. "$top/scripts/common/architectures.sh"
# shellcheck source=scripts/common/releases.sh
. "$top/scripts/common/releases.sh"

home=$(mktemp -d /tmp/tolvane-gpg.XXXXXX)
scratch=$(mktemp -d /tmp/tolvane-publish.XXXXXX)
trap 'GNUPGHOME=$home gpgconf --kill gpg-agent 2>/dev/null; rm -rf "$home" "$scratch"' EXIT
export GNUPGHOME="$home"
gpg --batch --quiet --import "$key" 2> "$scratch/log" || { cat "$scratch/log" >&2; exit 1; }
fingerprint=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')
[ -n "$fingerprint" ] || { echo "publish: $key holds no secret key" >&2; exit 1; }
# The guide's fingerprint, the same in each of its check blocks.
printed=$(sh "$top/scripts/guide/release-key.sh")
if [ "$fingerprint" != "$printed" ]; then
  if [ "${TOLVANE_THROWAWAY_KEY:-}" != 1 ]; then
    echo "publish: the key $fingerprint is not the release key that docs/verifying.md names ($printed)" >&2
    exit 1
  fi
  echo "publish: signing with the throwaway key $fingerprint, not the release key docs/verifying.md names ($printed)"
fi
gpg --batch --export "$fingerprint" > "$scratch/tolvane.gpg"
gpg --batch --armor --export "$fingerprint" > "$scratch/tolvane.asc"

# reprepro takes a relative folder as one of its own, not of the caller's.
mkdir -p "$dir/public/releases" "$dir/reprepro/conf"
dir=$(cd "$dir" && pwd)
public=$dir/public
touch "$dir/published"

# The release's files, each as listed and never changed once published.
target=$public/releases/$version
if [ -e "$target" ]; then
  for file in "$release"/*; do
    cmp -s "$file" "$target/$(basename "$file")" ||
      { echo "publish: $version is published already with another $(basename "$file")" >&2; exit 1; }
  done
else
  mkdir "$target.new"
  cp -p "$release"/* "$target.new/"
  gpg --batch --quiet --armor --digest-algo SHA512 --local-user "$fingerprint" \
    --detach-sign --output "$target.new/SHA256SUMS.asc" "$target.new/SHA256SUMS"
  gpgv --quiet --keyring "$scratch/tolvane.gpg" "$target.new/SHA256SUMS.asc" "$target.new/SHA256SUMS" 2> "$scratch/log" ||
    { cat "$scratch/log" >&2; echo "publish: the signature just made does not check" >&2; exit 1; }
  mv "$target.new" "$target"
  echo "$version $(date -u +%Y-%m-%dT%H:%M:%SZ)" >> "$dir/published"
fi
cp "$scratch/tolvane.gpg" "$scratch/tolvane.asc" "$public/"

newest=$(cd "$public/releases" && find . -mindepth 1 -maxdepth 1 -type d -name '[0-9]*' | sed 's|^\./||' | sort -V | tail -n 1)
ln -sfn "$newest" "$public/releases/latest"

# The apt repository: one suite per Debian release, its architectures those
# of scripts/common/architectures, the key as this run's.
: > "$dir/reprepro/conf/distributions"
for debian in $(release_names); do
  codename=$(release_codename "$debian")
  cat >> "$dir/reprepro/conf/distributions" <<EOF
Origin: tolvane
Label: tolvane
Codename: $codename
Architectures: $(arch_packaged "$debian" | tr '\n' ' ')source
Components: main
Description: tolvane for Debian $debian
SignWith: $fingerprint

EOF
done
repo() { reprepro --silent --basedir "$dir/reprepro" --outdir "$public/apt" "$@"; }
repo export
for debian in $(release_names); do
  codename=$(release_codename "$debian") suffix=$(release_suffix "$debian")
  for dsc in "$target"/tolvane_"$version"-[0-9]"$suffix".dsc; do
    [ -f "$dsc" ] || continue
    repo includedsc "$codename" "$dsc"
  done
  for deb in "$target"/tolvane_"$version"-[0-9]"${suffix}"_*.deb; do
    [ -f "$deb" ] || continue
    repo includedeb "$codename" "$deb"
  done
done
for codename in $(release_codenames); do
  gpgv --quiet --keyring "$scratch/tolvane.gpg" "$public/apt/dists/$codename/InRelease" 2> "$scratch/log" ||
    { cat "$scratch/log" >&2; echo "publish: $codename's InRelease does not check" >&2; exit 1; }
done

# The feed: each release published, newest first, by its date of publication.
{
  printf '<?xml version="1.0" encoding="utf-8"?>\n<feed xmlns="http://www.w3.org/2005/Atom">\n'
  host=$(cat "$top/packaging/release-address")
  printf '  <title>tolvane releases</title>\n  <id>https://%s/releases/</id>\n' "$host"
  printf '  <link rel="self" href="https://%s/releases/feed.atom"/>\n' "$host"
  sort -k1,1V -r "$dir/published" | awk -v host="$host" '
    NR == 1 { printf "  <updated>%s</updated>\n", $2 }
    { printf "  <entry>\n    <title>tolvane %s</title>\n    <id>https://%s/releases/%s/</id>\n", $1, host, $1
      printf "    <link href=\"https://%s/releases/%s/\"/>\n    <updated>%s</updated>\n", host, $1, $2
      printf "    <summary>tolvane %s: https://%s/releases/%s/SHA256SUMS lists its files.</summary>\n  </entry>\n", $1, host, $1 }'
  printf '</feed>\n'
} > "$public/releases/feed.atom"
echo "publish: tolvane $version in $public, signed by $fingerprint; latest is $newest"
