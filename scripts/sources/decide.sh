#!/bin/sh
# Decides, once a run, which Debian source packages the shipped files build
# their libraries from: Debian 13's OpenSSL and curl and Debian 12's c-ares
# for the static files (Debian 13's c-ares is listed by this machine's archive
# but not served whole), Debian 12's curl for Windows; and which binary
# packages each static file's NSS check (scripts/static/check-nss.sh) runs
# beside. Each at the newest version the release lists (in dpkg's order) that
# is fetched whole, into $TOLVANE_SOURCES_CACHE/files (default
# /var/cache/tolvane-sources, outside the clone), with its files' SHA-256 in
# the run's sources file: every later step reads that; none asks the archive.
#
#   scripts/sources/decide.sh
#
# The sources file, $TOLVANE_SOURCES_LOCK (default build/sources.lock):
#   run RUN                          the run that decided it ($TOLVANE_RUN)
#   source PACKAGE:RELEASE VERSION   the version built from
#   binary PACKAGE:RELEASE:ARCH VERSION  a binary package of the NSS check
#   skipped PACKAGE:RELEASE VERSION  a newer version listed but not fetched whole
#   file KEY SHA256 NAME             each file of the package
# A second call within a run keeps it; a later run decides afresh, unless
# TOLVANE_SOURCES names a sources file to build from again (a release rebuilt
# offline, say), whose files must then be in the cache with its digests.
#
# A listed version that cannot be fetched whole fails the run, in apt's words;
# with TOLVANE_SOURCES_FALLBACK=older the next older one is tried, and each
# passed over is printed and kept as "skipped". Where the archive holds none of
# an NSS check's package for an architecture (each version "404 Not Found":
# armel's C library here), that check takes all of Debian 12's, named for them.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
lock=${TOLVANE_SOURCES_LOCK:-$top/build/sources.lock}
cache=${TOLVANE_SOURCES_CACHE:-/var/cache/tolvane-sources}
sources="openssl:trixie curl:trixie curl:bookworm c-ares:bookworm"
nss="libc6 libcap2 libnss-myhostname libnss-mdns libnss-resolve libnss-mymachines"
fail() { echo "sources: $*" >&2; exit 1; }
mkdir -p "$cache/files" "$(dirname "$lock")"
# A run's static builds call this two at a time, and other clones' runs share
# the cache: one caller at a time decides, fetches or checks (here and tree.sh).
exec 9> "$cache/lock"
flock 9

# Checks that every file the sources file names is in the cache, whole.
verify_files() {
  list=$(awk '$1 == "file" { print $3 "  " $4 }' "$1")
  [ -n "$list" ] || fail "$1 names no source file"
  printf '%s\n' "$list" | (cd "$cache/files" && sha256sum --quiet -c -) ||
    fail "the source files in $cache/files do not match $1"
}

if [ -n "${TOLVANE_SOURCES:-}" ]; then
  [ -f "$TOLVANE_SOURCES" ] || fail "no sources file $TOLVANE_SOURCES (TOLVANE_SOURCES)"
  [ "$(cd "$(dirname "$TOLVANE_SOURCES")" && pwd)/$(basename "$TOLVANE_SOURCES")" = "$lock" ] ||
    cp "$TOLVANE_SOURCES" "$lock"
  verify_files "$lock"
  echo "sources: taken from $TOLVANE_SOURCES, as told:" $(awk '$1 == "source" { print $2, $3 }' "$lock")
  exit 0
fi
if [ -n "${TOLVANE_RUN:-}" ] && [ -f "$lock" ] && [ "$(sed -n 's/^run //p' "$lock")" = "$TOLVANE_RUN" ]; then
  verify_files "$lock"
  exit 0
fi

# shellcheck source=scripts/common/apt-lists.sh
. "$top/scripts/common/apt-lists.sh"
# shellcheck source=scripts/common/architectures.sh
. "$top/scripts/common/architectures.sh"
# apt's lists of RELEASE's source packages, or of its ARCH binaries, afresh.
lists() {  # release [arch]
  rm -rf "$cache/apt-$1$2"
  apt_lists "$cache/apt-$1$2" "deb$([ -n "$2" ] || echo -src)" "$1" ${2:+"$2"} || fail "apt could not read the lists of Debian's $1${2:+ for $2}"
}

# VERSION... newest first, in dpkg's order.
newest_first() {
  left=$*
  while [ -n "$left" ]; do
    best=""
    for v in $left; do
      if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
    done
    echo "$best"
    left=$(for v in $left; do [ "$v" = "$best" ] || echo "$v"; done)
  done
}

# decide KEY (PACKAGE:RELEASE, or PACKAGE:RELEASE:ARCH for a binary package):
# sets taken to the newest version fetched whole, its files cached and named
# in the new sources file; to nothing when the archive holds none it lists.
decide() {
  pkg=${1%%:*} release=$(echo "$1" | cut -d: -f2) arch=$(echo "$1" | cut -d: -f3)
  [ "${current:-}" = "$release$arch" ] || { lists "$release" "$arch"; current=$release$arch; }
  kind=binary show=show get=download whole=deb
  [ -n "$arch" ] || kind=source show=showsrc get="source --download-only" whole=dsc
  # shellcheck disable=SC2086
  listed=$(apt-cache $aptopts $show "$pkg" | sed -n 's/^Version: //p' | sort -u)
  [ -n "$listed" ] || fail "Debian's $release lists no $pkg${arch:+ for $arch}"
  taken="" absent=yes
  for version in $(newest_first $listed); do
    work="$cache/fetch"
    rm -rf "$work" && mkdir -p "$work"
    # shellcheck disable=SC2086
    if (cd "$work" && apt-get $aptopts -q $get "$pkg=$version") > "$work.log" 2>&1 &&
      ls "$work"/*.$whole > /dev/null 2>&1; then
      (cd "$work" && sha256sum -- *) | while read -r sum name; do echo "file $1 $sum $name"; done > "$work.files"
      cp "$work"/* "$cache/files/"
      echo "$kind $1 $version" >> "$new"
      cat "$work.files" >> "$new"
      taken=$version
      break
    fi
    echo "sources: $pkg $version ($release${arch:+ $arch}) is listed but could not be fetched whole; apt said:" >&2
    { grep '^[EW]:' "$work.log" || cat "$work.log"; } | sed 's/^/  | /' >&2
    grep -q ' 404  Not Found' "$work.log" || absent=no
    [ "${TOLVANE_SOURCES_FALLBACK:-}" = older ] ||
      fail "no older version taken instead (TOLVANE_SOURCES_FALLBACK=older would allow it)"
    echo "skipped $1 $version" >> "$new"
  done
  rm -rf "$cache/fetch" "$cache/fetch.log" "$cache/fetch.files"
  [ -n "$taken" ] || { [ "$absent" = yes ] && [ -n "$arch" ]; } || fail "no version of $pkg ($release${arch:+ $arch}) could be fetched whole"
  skipped=$(awk -v k="$1" '$1 == "skipped" && $2 == k { printf " %s", $3 }' "$new")
  echo "sources: $pkg ${taken:-none} ($release${arch:+ $arch})${skipped:+, newer listed, not fetched whole:$skipped}"
}

new="$lock.new"
{
  echo "run ${TOLVANE_RUN:-}"
  echo "decided $(date -u +%FT%TZ)"
} > "$new"
for key in $sources; do decide "$key"; done
for arch in $(arch_names); do
  for release in trixie bookworm; do
    for pkg in $nss; do
      decide "$pkg:$release:$arch"
      [ -n "$taken" ] || break
    done
    [ -z "$taken" ] || break
    [ "$release" = trixie ] || fail "the archive holds none of the versions of $pkg:$release:$arch it lists"
    sed -i "/^\(binary\|file\) [^ ]*:trixie:$arch /d" "$new"
    echo "sources: the archive holds no Debian 13 $pkg for $arch: its NSS check runs beside Debian 12's packages, and says so"
  done
done
mv "$new" "$lock"
verify_files "$lock"
