# shellcheck shell=sh
# Sourced by the scripts that build, check or publish the Debian packages:
# readers of the table in scripts/common/releases.
#   release_names              every release's number, in the table's order
#   release_codenames          every release's codename, in the same order
#   release_codename REL       its codename (bookworm); fails for an unknown REL
#   release_suffix REL         what its package's version ends with ("" or
#                              +deb13); fails for an unknown REL
#   release_of_version VERSION the release whose package has that version (or
#                              a file name holding it): the one whose suffix it
#                              holds, or else the one with none
#   release_of_codename NAME   the number of the release named NAME; fails for
#                              an unknown one
# The sourcing script sets top, the top of the source tree, first.
: "${top:?releases.sh: the sourcing script sets top}"
release_table="$top/scripts/common/releases"

release_names() { awk '!/^#/ && NF { print $1 }' "$release_table"; }
release_codenames() { awk '!/^#/ && NF { print $2 }' "$release_table"; }
# A table that cannot be read, or names nothing, stops the sourcing script.
[ -n "$(release_names)" ] || { echo "releases: $release_table names no release" >&2; exit 1; }

release_codename() {
  awk -v r="$1" '!/^#/ && $1 == r { print $2; found = 1 } END { exit !found }' "$release_table"
}
release_suffix() {
  awk -v r="$1" '!/^#/ && $1 == r { if ($3 != "-") print $3; found = 1 } END { exit !found }' "$release_table"
}
release_of_version() {
  awk -v v="$1" '!/^#/ && NF { if ($3 == "-") plain = $1; else if (index(v, $3)) { print $1; found = 1; exit } }
    END { if (!found && plain != "") print plain; exit !(found || plain != "") }' "$release_table"
}
release_of_codename() {
  awk -v n="$1" '!/^#/ && $2 == n { print $1; found = 1 } END { exit !found }' "$release_table"
}
