# shellcheck shell=sh
# Sourced by the scripts (sh or bash) that build, check or gather the static
# files, the image and the packages, and by the Makefile: readers of the
# table in scripts/common/architectures.
#   arch_names            every architecture, in the table's order
#   arch_packaged REL     those with Debian packages for Debian REL (12 or 13)
#   arch_packaged_foreign REL  the same but the build machine's
#   arch_field ARCH N     the Nth column of ARCH's line (1: the name); fails
#                         for an unknown ARCH
#   arch_qemu ARCH [CPU]  the command that runs ARCH's programs here, e.g.
#                         "qemu-arm-static -cpu cortex-a7", on the board's
#                         core or on CPU (a qemu -cpu value); "" for amd64
#   arch_qemu_cpu ARCH    the board's core alone (cortex-a7), as QEMU_CPU
#                         gives it to a qemu that binfmt_misc starts; ""
#                         for amd64
#   arch_32bit ARCH       whether ARCH is 32-bit: its programs call the C
#                         library's 64-bit file and time interfaces only
#                         when built for them
#   arch_narrow_interfaces  a filter: the 32-bit file and time interfaces
#                         among the symbol names it reads
# The sourcing script sets top, the top of the source tree, first.
: "${top:?architectures.sh: the sourcing script sets top}"
arch_table="$top/scripts/common/architectures"

arch_names() { awk '!/^#/ && NF { print $1 }' "$arch_table"; }
arch_packaged() {
  awk -v rel="${1:?arch_packaged: which Debian release}" '!/^#/ && NF && ("," $6 ",") ~ ("," rel ",") { print $1 }' "$arch_table"
}
arch_packaged_foreign() {
  awk -v rel="${1:?arch_packaged_foreign: which Debian release}" \
    '!/^#/ && NF && ("," $6 ",") ~ ("," rel ",") && $4 != "-" { print $1 }' "$arch_table"
}

# A table that cannot be read, or names nothing, stops the sourcing script:
# a loop over no architecture would pass having checked nothing.
[ -n "$(arch_names)" ] || { echo "architectures: $arch_table names no architecture" >&2; exit 1; }

arch_field() {
  awk -v arch="$1" -v n="$2" '!/^#/ && $1 == arch { print $n; found = 1 } END { exit !found }' "$arch_table"
}

arch_qemu() {
  arch_qemu_line=$(arch_field "$1" 4) || return 1
  [ "$arch_qemu_line" = - ] || echo "${arch_qemu_line%%:*} -cpu ${2:-${arch_qemu_line#*:}}"
}
arch_qemu_cpu() {
  arch_qemu_line=$(arch_field "$1" 4) || return 1
  [ "$arch_qemu_line" = - ] || echo "${arch_qemu_line#*:}"
}
arch_32bit() {
  arch_32bit_bits=$(arch_field "$1" 8) || return 1
  [ "$arch_32bit_bits" = 32 ]
}

# Reads symbol names, one a line, and prints those of the C library's file
# and time interfaces that a 32-bit program calls only when it was built
# without 64-bit ones (-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64): stat rather
# than __stat64_time64, time rather than __time64, and so on.
arch_narrow_interfaces() {
  sed 's/@.*//' | sort -u |
    grep -xE '(__)?(stat|fstat|lstat|fstatat|stat64|fstat64|lstat64|fstatat64|readdir|time|gettimeofday|clock_gettime|gmtime|gmtime_r|localtime|localtime_r|mktime|timegm|difftime|nanosleep|utime|utimes|futimens|settimeofday)' || true
}
