#!/bin/sh
# Fetches binary packages of one Debian release and architecture and unpacks
# them into DIR/root: a root that holds another system's C library, for
# checks. The release's main, updates and security suites are given to apt
# for this step only; the machine's apt configuration stays as it is. Each
# call asks the archive which versions it serves and takes, for each package,
# the newest (in apt's order, which is dpkg's); one that is listed but cannot
# be fetched fails, unless TOLVANE_SOURCES_FALLBACK=older allows the next
# older one (scripts/sources/decide.sh). A file already in DIR/debs is not
# fetched again.
#
#   scripts/sources/fetch-packages.sh RELEASE ARCH DIR PACKAGE...
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
release=$1 arch=$2
dir=$(mkdir -p "$3" && cd "$3" && pwd)
shift 3

apt="$dir/apt"
mkdir -p "$dir/debs"
# shellcheck source=scripts/common/apt-lists.sh
. "$top/scripts/common/apt-lists.sh"
apt_lists "$apt" deb "$release" "$arch" ||
  { echo "fetch-packages: apt could not read the package lists of Debian's $release for $arch" >&2; exit 1; }

files=""
for pkg in "$@"; do
  # Every version served, newest first.
  # shellcheck disable=SC2086
  versions=$(apt-cache $aptopts madison "$pkg" | awk -F'|' '{ gsub(/ /, "", $2); if (!seen[$2]++) print $2 }')
  got=""
  for version in $versions; do
    # Asked where no package file lies: apt leaves out of its list those it
    # finds already downloaded in the current directory.
    # shellcheck disable=SC2086
    file=$(cd "$apt" && apt-get $aptopts -qq download --print-uris "$pkg=$version" | awk '{ print $2 }')
    # shellcheck disable=SC2086
    if [ -n "$file" ] && { [ -f "$dir/debs/$file" ] ||
      (cd "$dir/debs" && apt-get $aptopts -q download "$pkg=$version") > "$apt/download.log" 2>&1; }; then
      got=$file
      break
    fi
    echo "fetch-packages: $pkg $version for $arch is listed but could not be fetched; apt said:" >&2
    { grep '^[EW]:' "$apt/download.log" || cat "$apt/download.log"; } | sed 's/^/  | /' >&2
    [ "${TOLVANE_SOURCES_FALLBACK:-}" = older ] ||
      { echo "fetch-packages: no older version taken instead (TOLVANE_SOURCES_FALLBACK=older would allow it)" >&2; exit 1; }
    echo "fetch-packages: trying an older version of $pkg, as TOLVANE_SOURCES_FALLBACK allows" >&2
  done
  [ -n "$got" ] || { echo "fetch-packages: no version of $pkg for $release $arch could be fetched" >&2; exit 1; }
  files="$files $got"
done
# Versions no longer taken go.
for deb in "$dir"/debs/*.deb; do
  case " $files " in *" ${deb##*/} "*) ;; *) rm -f "$deb" ;; esac
done
rm -rf "$dir/root" && mkdir -p "$dir/root"
for file in $files; do dpkg-deb -x "$dir/debs/$file" "$dir/root"; done
echo "fetch-packages: $release $arch:" $(for file in $files; do echo "${file%_*}"; done | sed 's/%3a/:/')
