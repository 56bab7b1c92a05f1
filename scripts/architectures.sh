# Sourced by the scripts (sh or bash) that build, check or gather the static
# files and the image: readers of the table in scripts/architectures.
#   arch_names            every architecture, in the table's order
#   arch_field ARCH N     the Nth column of ARCH's line (1: the name); fails
#                         for an unknown ARCH
#   arch_qemu ARCH        the command that runs ARCH's programs here, e.g.
#                         "qemu-arm-static -cpu cortex-a7"; "" for amd64
# The sourcing script sets top, the top of the source tree, first.
arch_table="$top/scripts/architectures"

arch_names() { awk '!/^#/ && NF { print $1 }' "$arch_table"; }

arch_field() {
  awk -v arch="$1" -v n="$2" '!/^#/ && $1 == arch { print $n; found = 1 } END { exit !found }' "$arch_table"
}

arch_qemu() {
  arch_qemu_line=$(arch_field "$1" 4) || return 1
  [ "$arch_qemu_line" = - ] || echo "${arch_qemu_line%%:*} -cpu ${arch_qemu_line#*:}"
}
