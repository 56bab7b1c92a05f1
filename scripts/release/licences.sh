#!/bin/sh
# Gathers the licence texts of what a shipped file holds, as the table
# packaging/components says where each comes from, for the files described
# by sources lists (scripts/common/built-from.sh); +PACKAGE adds a Debian
# package the file holds as it is (the image's CA certificates). The texts
# are the components' own copyright files, byte for byte, with the full
# licences they name from /usr/share/common-licenses; a part the table does
# not know, or whose text cannot be had, fails with a line naming it.
#
#   scripts/release/licences.sh dir DIR LIST...       DIR/README.txt, DIR/COMPONENT/...
#   scripts/release/licences.sh text FILE LIST...     the same, in one text file
#   scripts/release/licences.sh spdx LIST...          the SPDX expression of it all
#   scripts/release/licences.sh sources DIR LIST...   copies the Debian source
#       packages linked in, glibc's included, from the sources cache into DIR
#
# A LIST of - is read from the standard input.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
table=$top/packaging/components
cache=${TOLVANE_SOURCES_CACHE:-/var/cache/tolvane-sources}/files
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
version=$(sh "$top/scripts/common/version.sh")
fail() { echo "licences: $*" >&2; exit 1; }
[ -f "$table" ] || fail "no $table"

# One line per part of each file: FILE PACKAGE VERSION FROM, then the
# table's line for it (COMPONENT SOURCE COPYRIGHT FULL KINDS LICENCE), where
# FROM is a source package's debian tarball (NAME@SHA256) or - for a binary
# package, whose text is its installed copyright file.
parts() {
  for list in "$@"; do
    case "$list" in
      +*) pkg=${list#+}
        v=$(dpkg-query -W -f '${Version}' "$pkg") || fail "$pkg is not installed here, so its copyright file is not either"
        echo "+ $pkg $v -" ;;
      *) if [ "$list" = - ]; then list=$(mktemp) && cat > "$list"; fi
        [ -s "$list" ] || fail "no sources list $list"
        python3 "$top/scripts/common/sources_list.py" parts "$version" "$list" || exit 1 ;;
    esac
  done | while read -r file pkg ver from; do
    # The table's first line whose package matches names the component.
    row=$(grep -v '^#' "$table" | while read -r comp pattern rest; do
      [ -n "$comp" ] || continue
      if [ "$pattern" = - ]; then [ "$pkg" != tolvane ] || { echo "$comp $rest"; break; }; continue; fi
      # shellcheck disable=SC2254
      case "$pkg" in $pattern) echo "$comp $rest"; break ;; esac
    done)
    [ -n "$row" ] || fail "packaging/components has no line for $pkg $ver, which ${file#+} holds"
    echo "$file $pkg $ver $from $row"
  done
}

# The components' texts into DIR, and the index README.txt.
gather_dir() {
  dir=$1
  shift
  rm -rf "$dir" && mkdir -p "$dir"
  all=$(parts "$@") || exit 1
  printf '%s\n' "$all" | while read -r file pkg ver from comp source copyright full _; do
    [ -d "$dir/$comp" ] || mkdir "$dir/$comp"
    text=$(mktemp)
    case "$copyright" in
      src:*) name=${from%@*} sum=${from#*@}
        [ "$from" != - ] || fail "the sources list of $file names no debian tarball of $pkg, whose $copyright it needs"
        echo "$sum  $cache/$name" | sha256sum --quiet -c - || fail "$cache/$name is not the file the sources list of $file names"
        tar -xOf "$cache/$name" "${copyright#src:}" > "$text" || fail "$name holds no ${copyright#src:}" ;;
      /*) here=$(dpkg-query -W -f '${Version} ${source:Package}' "$pkg") ||
          fail "$pkg, linked into $file, is not installed here: its copyright file cannot be read"
        [ "${here% *}" = "$ver" ] || fail "$pkg is ${here% *} here, but $file was linked with $ver: rebuild it"
        [ "${here#* }" = "$source" ] || fail "packaging/components says $pkg comes from $source, dpkg says ${here#* }"
        path=$(echo "$copyright" | sed "s|PACKAGE|$pkg|")
        cp "$path" "$text" || fail "no $path for $pkg" ;;
      *) cp "$top/$copyright" "$text" || fail "no $copyright in the tree" ;;
    esac
    # One text per component, unless another package's differs.
    out=$dir/$comp/copyright
    [ ! -f "$out" ] || cmp -s "$out" "$text" || out=$dir/$comp/copyright-$pkg
    mv "$text" "$out" && chmod 644 "$out"
    for licence_name in $(echo "$full" | tr ',' ' '); do
      [ "$licence_name" = - ] || install -m 644 "/usr/share/common-licenses/$licence_name" "$dir/$comp/$licence_name" ||
        fail "no /usr/share/common-licenses/$licence_name, which $comp's copyright file names (base-files)"
    done
  done
  {
    echo "What each file of tolvane $version holds, under which licence, and where in"
    echo "this folder its texts are: each part's own copyright file, taken from its"
    echo "Debian package, with the full licences it names."
    echo "The source of every part linked into the Linux files, the GNU C Library's"
    echo "included, is published with the release, https://$(cat "$top/packaging/release-address")/releases/$version/."
    last=
    printf '%s\n' "$all" | while read -r file pkg ver from comp source _ _ _ licence; do
      [ "$file" = "$last" ] || { echo; [ "$file" = + ] && echo "Also in the image:" || echo "$file:"; }
      last=$file
      texts=$(find "$dir/$comp" -type f -printf "$comp/%f\n" | LC_ALL=C sort | paste -sd ' ')
      [ "$pkg" = tolvane ] && from=": " || from=" (Debian package $pkg, source $source): "
      echo "  $comp $ver$from$licence; $texts"
    done
  } > "$dir/README.txt"
  chmod 644 "$dir/README.txt"
}

mode=${1:-}
[ $# -ge 2 ] || fail "usage: licences.sh dir DIR LIST... | text FILE LIST... | spdx LIST... | sources DIR LIST..."
shift
case "$mode" in
  dir) dir=$1; shift; gather_dir "$dir" "$@" ;;
  text)
    file=$1; shift
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    gather_dir "$scratch/l" "$@"
    # head's own layout: each text after a "==> NAME <==" line.
    # shellcheck disable=SC2046
    (cd "$scratch/l" && head -n -0 -- README.txt $(find . -mindepth 2 -type f | sed 's|^\./||' | LC_ALL=C sort)) > "$file"
    chmod 644 "$file" ;;
  spdx)
    all=$(parts "$@") || exit 1
    printf '%s\n' "$all" | while read -r _ _ _ _ _ _ _ _ _ licence; do echo "$licence"; done |
      sed 's/ AND /\n/g' | awk '!seen[$0]++' | paste -sd '\n' | sed ':a;N;$!ba;s/\n/ AND /g' ;;
  sources)
    dir=$1; shift
    [ -f "$lock" ] || fail "no $lock, which names the C library's source files"
    all=$(parts "$@") || exit 1
    mkdir -p "$dir"
    # What each file names: the source packages built from, glibc's among
    # them (the C library of each Linux file, scripts/common/built-from.sh).
    wanted=$(printf '%s\n' "$all" | while read -r _ pkg ver from _; do
      [ "$from" = - ] || echo "$pkg $ver"
    done | sort -u)
    printf '%s\n' "$wanted" | grep -q '^glibc ' || fail "the sources lists name no glibc source, linked into every Linux file"
    printf '%s\n' "$wanted" | while read -r pkg ver; do
      key=$(lock_entries source | awk -v p="$pkg" -v v="$ver" '$2 == v && index($1, p ":") == 1 { print $1; exit }')
      [ -n "$key" ] || fail "$lock names no source $pkg $ver, which the static files were built from"
      sums=$(lock_sums "$key") || fail "$lock names no file of $pkg $ver ($key)"
      printf '%s\n' "$sums" | (cd "$cache" && sha256sum --quiet -c -) || fail "the files of $pkg $ver in $cache are not those $lock names"
      printf '%s\n' "$sums" | while read -r _ name; do cp "$cache/$name" "$dir/"; done
      echo "licences: the source of $pkg $ver, from $key" >&2
    done ;;
  *) fail "no mode $mode" ;;
esac
