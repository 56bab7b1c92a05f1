# shellcheck shell=sh
# Sourced by the steps that ask Debian's archive for a package at a version
# (fetch.sh, update.sh, stale.sh, check-newer.sh). A KEY is PACKAGE:RELEASE for a
# source package, PACKAGE:RELEASE:ARCH for a binary one, as in
# packaging/sources.lock; RELEASE/NAME is the release RELEASE, the NAME
# telling apart a second version of one source there. The sourcing script
# sets top; this sets cache, the sources cache ($TOLVANE_SOURCES_CACHE,
# default /var/cache/tolvane-sources), and holds its lock on descriptor 9
# until the script ends. apt's lists and the cached files there are shared:
# the static builds fetch two at a time, and other clones' runs share the
# cache (tree.sh takes the same lock). A child that takes it too would wait
# for ever: call stale.sh, fetch.sh or tree.sh before sourcing this.
#
#   archive_listed KEY             sets listed: the versions the release lists,
#                                  newest first, one a line (a variable, not
#                                  output, so that the lists read stay read)
#   archive_fetch KEY VERSION DIR  every file of that version into DIR, emptied
#                                  first; fails when it is not served whole,
#                                  apt's own words in DIR.log
: "${top:?archive.sh: the sourcing script sets top}"
cache=${TOLVANE_SOURCES_CACHE:-/var/cache/tolvane-sources}
mkdir -p "$cache/files"
exec 9> "$cache/lock"
flock 9
# shellcheck source=scripts/common/apt-lists.sh
. "$top/scripts/common/apt-lists.sh"

# Sets pkg, release, arch and aptopts for KEY; apt's lists of the release are
# brought up to date once per script and release (apt fetches only what
# changed since the last script's).
archive_key() {
  pkg=${1%%:*} release=$(echo "$1" | cut -d: -f2 | cut -d/ -f1) arch=$(echo "$1" | cut -d: -f3)
  [ "${archive_read:-}" = "$release:$arch" ] && return 0
  apt_lists "$cache/apt-$release$arch" "deb$([ -n "$arch" ] || echo -src)" "$release" ${arch:+"$arch"} ||
    { echo "sources: apt could not read the lists of Debian's $release${arch:+ for $arch}" >&2; return 1; }
  archive_read=$release:$arch
}

archive_listed() {
  archive_key "$1" || return 1
  show=showsrc
  [ -z "$arch" ] || show=show
  # shellcheck disable=SC2086
  left=$(apt-cache $aptopts $show "$pkg" | sed -n 's/^Version: //p' | sort -u)
  listed=""
  while [ -n "$left" ]; do
    best=""
    for v in $left; do
      if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
    done
    listed=${listed:+$listed
}$best
    left=$(for v in $left; do [ "$v" = "$best" ] || echo "$v"; done)
  done
}

archive_fetch() {
  archive_key "$1" || return 1
  rm -rf "$3" && mkdir -p "$3"
  get=download whole=deb
  [ -n "$arch" ] || get="source --download-only" whole=dsc
  # apt checks each file against the release's signed index as it fetches.
  # shellcheck disable=SC2086
  (cd "$3" && apt-get $aptopts -q $get "$pkg=$2") > "$3.log" 2>&1 && ls "$3"/*.$whole > /dev/null 2>&1
}

# What apt said about a fetch that failed, one line each.
archive_said() { { grep '^[EW]:' "$1.log" || cat "$1.log"; } | sed 's/^/  | /'; }
