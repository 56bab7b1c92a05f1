#!/bin/sh
# Reads the table of shipped files, scripts/release/shipped.
#
#   scripts/release/shipped.sh files     one line a file: PATH|MAKER|CHECK|CHECK...
#                                        (ARCH and VERSION filled in, a file's
#                                        lines joined; MAKER - for a file of the tree)
#   scripts/release/shipped.sh targets   what make shipped makes: CI's stages
#                                        (.ci/stages) from sources to release
#                                        that make or check a file here, in
#                                        CI's order, one a line
#   scripts/release/shipped.sh path NAME [ARCH [VERSION]]
#                                        the path of the file NAME (of ARCH,
#                                        where it is a file of each
#                                        architecture, or -; of VERSION, by
#                                        default this tree's), as every script
#                                        that makes or reads it spells it
#   scripts/release/shipped.sh name NAME [ARCH [VERSION]]
#                                        its file name alone, as in the
#                                        release folder
#   scripts/release/shipped.sh names [VERSION]
#                                        one line a file: NAME ARCH FILE-NAME
#                                        (ARCH - for a file of no
#                                        architecture), tab between
#
# Fails when the table cannot be read or names nothing, for targets when a
# maker or check of the table is no stage between sources and release, and
# for path when the table has no file NAME of ARCH.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/common/architectures.sh
. "$top/scripts/common/architectures.sh"
version=$(sh "$top/scripts/common/version.sh")
case "${1:-}" in
  path | name) [ -z "${4:-}" ] || version=$4 ;;
  names) [ -z "${2:-}" ] || version=$2 ;;
esac
table=$top/scripts/release/shipped
stages=$top/.ci/stages

# One line a file and set, ARCH filled in: PATH MAKER CHECKS NAME ARCH (-
# for a line of no set).
expanded() {
  awk '!/^#/ && NF' "$table" | while read -r name path set maker checks; do
    case "$set" in
      -) archs=- ;;
      all) archs=$(arch_names) ;;
      12 | 13) archs=$(arch_packaged "$set") ;;
      *)
        archs=$(echo "$set" | tr ',' ' ')
        for arch in $archs; do arch_field "$arch" 1 > /dev/null || { echo "shipped: $path: no architecture '$arch'" >&2; exit 1; }; done
        ;;
    esac
    [ -n "$archs" ] || { echo "shipped: $path: the set '$set' names no architecture" >&2; exit 1; }
    for arch in $archs; do
      printf '%s\t%s\t%s\t%s\t%s\n' "$(echo "$path" | sed "s/VERSION/$version/; s/ARCH/$arch/")" "$maker" "$checks" "$name" "$arch"
    done
  done
}

lines=$(expanded)
[ -n "$lines" ] || { echo "shipped: $table names no file" >&2; exit 1; }
case "${1:-}" in
  files)
    echo "$lines" | awk -F '\t' '
      !($1 in maker) { order[++n] = $1; maker[$1] = $2 }
      { gsub(/;/, "|", $3); checks[$1] = checks[$1] "|" $3 }
      END { for (i = 1; i <= n; i++) print order[i] "|" maker[order[i]] checks[order[i]] }'
    ;;
  targets)
    # The makers and the checks' targets, with the two ends; then each stage
    # from one end to the other that is one of them, by its name alone (what
    # CI makes in the background is made in the foreground here).
    named=$(echo "$lines" | awk -F '\t' '
      BEGIN { print "sources"; print "release" }
      $2 != "-" { print $2 }
      { n = split($3, c, ";"); for (i = 1; i <= n; i++) { sub(/:.*/, "", c[i]); print c[i] } }')
    awk '!/^#/ && NF && $1 != "wait" { print $1 }' "$stages" | awk -v named="$named" '
      BEGIN { n = split(named, t, "\n"); for (i = 1; i <= n; i++) wanted[t[i]] = 1 }
      $1 == "sources" { on = 1 }
      on && $1 in wanted { print; found[$1] = 1 }
      $1 == "release" { on = 0 }
      END {
        for (target in wanted) if (!found[target]) missing = missing " " target
        if (missing == "") exit
        print "shipped: no stage of .ci/stages from make sources to make release is:" missing > "/dev/stderr"
        exit 1
      }'
    ;;
  names)
    # A file's first line gives its architecture: the one of its set.
    echo "$lines" | awk -F '\t' '!($1 in seen) { seen[$1] = 1; n = split($1, p, "/"); print $4 "\t" $5 "\t" p[n] }'
    ;;
  path | name)
    # The first line of NAME and ARCH: the file's own path, whichever of its
    # lines comes first. A file of an architecture is asked for with one.
    name=${2:?usage: scripts/release/shipped.sh path|name NAME [ARCH [VERSION]]} arch=${3:--}
    echo "$lines" | awk -F '\t' -v mode="$1" -v name="$name" -v arch="$arch" '
      $4 == name { known = 1 }
      $4 == name && $5 != "-" { per_arch = 1 }
      $4 == name && $5 == arch && path == "" { path = $1 }
      END {
        if (path != "" && !(arch == "-" && per_arch)) { if (mode == "name") sub(/.*\//, "", path); print path; exit }
        if (!known) print "shipped: the table has no file " name > "/dev/stderr"
        else if (arch == "-") print "shipped: " name " is a file of each architecture: name one" > "/dev/stderr"
        else print "shipped: the table has no file " name " of " arch > "/dev/stderr"
        exit 1
      }'
    ;;
  *) echo "usage: scripts/release/shipped.sh files|targets|names [VERSION]|path|name NAME [ARCH [VERSION]]" >&2; exit 2 ;;
esac
