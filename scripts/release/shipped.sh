#!/bin/sh
# Reads the table of shipped files, scripts/release/shipped.
#
#   scripts/release/shipped.sh files     one line a file: PATH|MAKER|CHECK|CHECK...
#                                        (ARCH and VERSION filled in, a file's
#                                        lines joined; MAKER - for a file of the tree)
#   scripts/release/shipped.sh targets   the makers, in the table's order, then
#                                        the targets of the checks
#
# Fails when the table cannot be read or names nothing.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/common/architectures.sh
. "$top/scripts/common/architectures.sh"
version=$(sh "$top/scripts/common/version.sh")
table=$top/scripts/release/shipped

# One line a file and set, ARCH filled in: PATH MAKER CHECKS.
expanded() {
  awk '!/^#/ && NF' "$table" | while read -r path set maker checks; do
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
      printf '%s\t%s\t%s\n' "$(echo "$path" | sed "s/VERSION/$version/; s/ARCH/$arch/")" "$maker" "$checks"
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
    echo "$lines" | awk -F '\t' '
      $2 != "-" && !seen[$2]++ { print $2 }
      { n = split($3, c, ";"); for (i = 1; i <= n; i++) { sub(/:.*/, "", c[i]); if (!later[c[i]]++) checks[++m] = c[i] } }
      END { for (i = 1; i <= m; i++) if (!seen[checks[i]]) print checks[i] }'
    ;;
  *) echo "usage: scripts/release/shipped.sh files|targets" >&2; exit 2 ;;
esac
