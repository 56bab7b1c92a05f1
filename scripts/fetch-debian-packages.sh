#!/bin/sh
# Fetches binary packages of one Debian release and architecture and unpacks
# them into DIR/root: a root that holds another system's C library, for
# checks. The release is given to apt for this step only; the machine's apt
# configuration stays as it is. Each run asks the archive which versions it
# serves; a package file already in DIR/debs is not fetched again.
#
#   fetch-debian-packages.sh RELEASE ARCH DIR PACKAGE...
set -eu
release=$1 arch=$2
dir=$(mkdir -p "$3" && cd "$3" && pwd)
shift 3

apt="$dir/apt"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$dir/debs"
mirror=$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=$(sed -n 's/^deb  *\(http[^ ]*\/debian\)  *.*/\1/p' /etc/apt/sources.list 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' "$mirror" "$release" \
  > "$apt/sources.list"
aptopts="-o Dir::Etc::sourcelist=$apt/sources.list -o Dir::Etc::sourceparts=/dev/null \
  -o Dir::State::Lists=$apt/lists -o Dir::State::status=/dev/null -o Dir::Cache=$apt/cache \
  -o APT::Architecture=$arch -o APT::Architectures::=$arch -o Debug::NoLocking=1 -o APT::Sandbox::User=root"
# shellcheck disable=SC2086
apt-get $aptopts -qq update

# Asked where no package file lies: apt leaves out of its list those it
# finds already downloaded in the current directory.
# shellcheck disable=SC2086
uris=$(cd "$apt" && apt-get $aptopts -qq download --print-uris "$@")
cd "$dir/debs"
files=$(echo "$uris" | awk '{print $2}')
[ -n "$files" ] || { echo "fetch-debian-packages: $release $arch offers none of: $*" >&2; exit 1; }
for file in $files; do
  [ -f "$file" ] || { missing=yes; break; }
done
# shellcheck disable=SC2086
[ -z "${missing:-}" ] || apt-get $aptopts -qq download "$@" > /dev/null
# Versions no longer served go.
for deb in ./*.deb; do
  echo "$files" | grep -qxF "${deb#./}" || rm -f "$deb"
done
rm -rf "$dir/root" && mkdir -p "$dir/root"
for file in $files; do dpkg-deb -x "$file" "$dir/root"; done
echo "fetch-debian-packages: $release $arch:" $(echo "$files" | sed 's/_[^_]*$//' | tr '\n' ' ')
