#!/usr/bin/env bash
# The user's guide's choice of static file on an OpenWrt router, as the
# router runs it: for each DISTRIB_ARCH of the table below, BusyBox's ash
# runs the guide's block openwrt-arch as written, with an /etc/openwrt_release
# naming that DISTRIB_ARCH laid over /etc in a private mount namespace, and
# must print the table's answer. The file it chose then runs on that
# processor under qemu (amd64 natively), in a root holding nothing but itself
# and qemu, far enough to show that it starts: "No Parameter", the line about
# the missing settings file, and still running. Where the table names a file
# that must not run on that processor (the one a router there would wrongly
# take, or the nearest one to a "none"), that file must die there with
# SIGILL: that is why the guide does not choose it. Every pattern of the
# block's case must match a DISTRIB_ARCH of the table, so that the table
# grows with the block. Root; a network namespace of its own around each run.
#
#   scripts/static/check-openwrt-arch.sh [DIR]
#       DIR: where the static files are (build/static)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/common/architectures.sh
. "$top/scripts/common/architectures.sh"
dir=${1:-$top/build/static}
me=check-openwrt-arch

# DISTRIB_ARCH, the block's answer, the core its file must start on (a
# qemu -cpu value, given to the qemu of that file's architecture; native;
# or - for none), and FILE@CPU that must die there (- for nothing to show).
#
# qemu has no Cortex-A5: the Cortex-A7 stands in, with NEON or the whole
# FPU turned off where OpenWrt's name has none. 32-bit qemu has no
# Cortex-A53 either: the Cortex-A15 stands in, as the armhf file uses
# nothing of ARMv7 that the A53's 32-bit state lacks. The FPU-less
# Cortex-A9 of bcm53xx is qemu's cortex-a9 with vfp=off,neon=off, where the
# armhf file dies as it does on those routers. qemu's Cortex-A9 FPU has 32
# double registers, so vfpv3-d16 is not modelled; Debian's armhf is built
# for 16. No Pentium 4 either: the Pentium III stands in, and a Pentium 4
# has all of its instructions. No Geode: its none is said without a run.
# MIPS and big-endian XScale have no file at all.
cases=(
  "aarch64_cortex-a53         arm64    cortex-a53                 -"
  "aarch64_cortex-a72         arm64    cortex-a72                 -"
  "aarch64_cortex-a76         arm64    cortex-a76                 -"
  "aarch64_generic            arm64    cortex-a35                 -"
  "aarch64_armv8-a            arm64    cortex-a35                 -"
  "arm_cortex-a5_vfpv4        armhf    cortex-a7,neon=off         -"
  "arm_cortex-a5_neon-vfpv4   armhf    cortex-a7                  -"
  "arm_cortex-a7_vfpv4        armhf    cortex-a7,neon=off         -"
  "arm_cortex-a7_neon-vfpv4   armhf    cortex-a7                  -"
  "arm_cortex-a8_vfpv3        armhf    cortex-a8                  -"
  "arm_cortex-a9_neon         armhf    cortex-a9                  -"
  "arm_cortex-a9_vfpv3        armhf    cortex-a9,neon=off         -"
  "arm_cortex-a9_vfpv3-d16    armhf    cortex-a9,neon=off         -"
  "arm_cortex-a15_neon-vfpv4  armhf    cortex-a15                 -"
  "arm_cortex-a53_neon-vfpv4  armhf    cortex-a15                 -"
  "arm_cortex-a5              armel    cortex-a7,vfp=off,neon=off armhf@cortex-a7,vfp=off,neon=off"
  "arm_cortex-a7              armel    cortex-a7,vfp=off,neon=off armhf@cortex-a7,vfp=off,neon=off"
  "arm_cortex-a9              armel    cortex-a9,vfp=off,neon=off armhf@cortex-a9,vfp=off,neon=off"
  "arm_arm1176jzf-s_vfp       armel    arm1176                    armhf@arm1176"
  "arm_mpcore                 armel    arm11mpcore,vfp=off        armhf@arm11mpcore,vfp=off"
  "arm_mpcore_vfp             armel    arm11mpcore                armhf@arm11mpcore"
  "arm_arm926ej-s             armel    arm926,vfp=off             armhf@arm926,vfp=off"
  "arm_xscale                 armel    pxa270                     armhf@pxa270"
  "arm_fa526                  none     -                          armel@sa1110"
  "armeb_xscale               none     -                          -"
  "x86_64                     amd64    native                     -"
  "i386_pentium4              i386     pentium3                   -"
  "i386_pentium-mmx           none     -                          i386@pentium"
  "i386_i486                  none     -                          i386@486"
  "i386_geode                 none     -                          -"
  "riscv64_riscv64            riscv64  sifive-u54                 -"
  "mips_24kc                  none     -                          -"
  "mipsel_24kc                none     -                          -"
  "mipsel_74kc                none     -                          -"
)

[ "$(id -u)" = 0 ] || { echo "$me: run as root (it makes mount and network namespaces)" >&2; exit 1; }
for tool in busybox unshare chroot timeout; do
  command -v "$tool" > /dev/null || { echo "$me: no $tool (sh scripts/common/install-deps.sh static)" >&2; exit 1; }
done

block=$(bash "$top/scripts/guide/recipe.sh" openwrt-arch)

work=$(mktemp -d /tmp/tolvane-openwrt-arch.XXXXXX)
running=""
cleanup() {
  # A run cut short by a failure of this script is stopped with it.
  [ -z "$running" ] || kill "$running" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
printf '%s\n' "$block" > "$work/block.sh"
# qemu-user leaves a core file where its program dies; none is wanted.
ulimit -c 0

failed=0
fail() { echo "$me: $*" >&2; failed=1; }

# Each pattern of the block's case, its continued lines joined, must be met
# by a row: a name added to the block without a row here fails.
patterns=$(printf '%s\n' "$block" | sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' |
  sed -n '/^ *case /,/^ *esac/{/^ *case /d;/^ *esac/d;s/).*//p;}' | tr '|' '\n' | sed 's/^ *//; s/ *$//; /^$/d')
[ -n "$patterns" ] || { echo "$me: found no case pattern in the block openwrt-arch" >&2; exit 1; }
while IFS= read -r pattern; do
  met=""
  for row in "${cases[@]}"; do
    read -r name _ <<< "$row"
    # shellcheck disable=SC2053
    if [[ $name == $pattern ]]; then met=$name; break; fi
  done
  [ -n "$met" ] || fail "the block's pattern '$pattern' meets no DISTRIB_ARCH of the table"
done <<< "$patterns"

# The block, as BusyBox's ash reads it on a router whose release file names
# $1: line by line from its input, as when pasted.
choose() {
  local d="$work/release-$1"
  mkdir -p "$d/upper" "$d/overlay-work"
  printf "DISTRIB_ID='OpenWrt'\nDISTRIB_RELEASE='24.10.0'\nDISTRIB_ARCH='%s'\n" "$1" > "$d/upper/openwrt_release"
  # shellcheck disable=SC2016
  unshare --mount --net sh -c '
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/upper,workdir=$1/overlay-work" /etc || exit 1
    exec busybox ash < "$2"' sh "$d" "$work/block.sh"
}

# The command that runs ARCH's programs on CORE (arch_qemu), "" natively.
qemu_on() {
  local line
  [ "$2" != native ] || return 0
  line=$(arch_qemu "$1" "$2") || { echo "$me: no architecture '$1' in scripts/common/architectures" >&2; return 1; }
  [ -n "$line" ] || { echo "$me: $1 is the build machine's own, run natively, not on $2" >&2; return 1; }
  echo "$line"
}

# A root holding the static file of ARCH as /tolvane and the qemu that runs
# it on CORE; no /etc/tolvane, so no settings to read. Prints its path.
root_for() {
  local arch=$1 core=$2 root="$work/root-$1" file line qemu
  file=$(sh "$top/scripts/release/shipped.sh" name static "$arch") || return 1
  file=$dir/$file
  if [ ! -d "$root" ]; then
    [ -x "$file" ] || { echo "$me: no $file (make static)" >&2; return 1; }
    mkdir -p "$root"
    cp "$file" "$root/tolvane"
  fi
  line=$(qemu_on "$arch" "$core") || return 1
  if [ -n "$line" ]; then
    qemu=$(command -v "${line%% *}") || { echo "$me: no ${line%% *} (qemu-user-static)" >&2; return 1; }
    [ -e "$root/${line%% *}" ] || cp "$qemu" "$root/${line%% *}"
  fi
  echo "$root"
}

# The command line that runs ROOT's file of ARCH on CORE, from inside ROOT.
on_core() {
  local line
  line=$(qemu_on "$1" "$2") || return 1
  echo "${line:+/$line }/tolvane"
}
# ARCH's file on CORE, as the lines below say it.
core_said() {
  local line
  line=$(qemu_on "$1" "$2") || return 1
  if [ -z "$line" ]; then echo natively; else echo "under $line"; fi
}

runs=0
# starts ARCH CORE: the file prints the start line, then the settings file's
# complaint, and is still running; then it is stopped, by its pid.
starts() {
  local arch=$1 core=$2 root out pid alive=no line1 line2
  root=$(root_for "$arch" "$core") || { failed=1; return 1; }
  runs=$((runs + 1))
  out="$work/out-$runs"
  : > "$out"
  # shellcheck disable=SC2046
  unshare --net chroot "$root" $(on_core "$arch" "$core") > "$out" 2>&1 &
  pid=$! running=$!
  for _ in $(seq 300); do
    [ "$(wc -l < "$out")" -ge 2 ] && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2> /dev/null; then alive=yes; kill "$pid"; fi
  wait "$pid" 2> /dev/null || true
  running=""
  line1=$(sed -n 1p "$out") line2=$(sed -n 2p "$out")
  if [ "$line1" = "No Parameter" ] && [[ $line2 == "Settings file /etc/tolvane/prefs.conf: "*"No such file or directory"* ]] &&
    [ "$alive" = yes ]; then
    echo "  $arch $(core_said "$arch" "$core"): '$line1', '$line2', still running"
  else
    fail "$arch $(core_said "$arch" "$core") did not start (still running: $alive); it printed:"
    sed 's/^/  | /' "$out" >&2
    return 1
  fi
}

# dies ARCH CORE: the file stops at an instruction the core lacks.
dies() {
  local arch=$1 core=$2 root out status=0
  root=$(root_for "$arch" "$core") || { failed=1; return 1; }
  runs=$((runs + 1))
  out="$work/out-$runs"
  # shellcheck disable=SC2046
  # Without the shell's own report of the signal, which is the expected end.
  { timeout 60 unshare --net chroot "$root" $(on_core "$arch" "$core") > "$out" 2>&1; } 2> /dev/null || status=$?
  # 128 + SIGILL: qemu ends itself with the signal its program got.
  if [ "$status" = 132 ] && ! grep -q "No Parameter" "$out"; then
    echo "  $arch $(core_said "$arch" "$core"): dies with SIGILL, as it must"
  else
    fail "$arch $(core_said "$arch" "$core") should die with SIGILL, and ended with status $status; it printed:"
    sed 's/^/  | /' "$out" >&2
    return 1
  fi
}

started=""
for row in "${cases[@]}"; do
  read -r name want core wrong <<< "$row"
  status=0
  said=$(choose "$name") || status=$?
  if [ "$status" != 0 ]; then
    fail "$name: the block ended with status $status, printing '$said'"
    continue
  fi
  case "$want:$said" in
    none:"none: "* | none:none) ;;
    none:*) fail "$name: the block printed '$said', not none"; continue ;;
    *) [ "$said" = "$want" ] || { fail "$name: the block printed '$said', not '$want'"; continue; } ;;
  esac
  echo "$me: $name: the block prints '$said'"
  if [ "$want" != none ]; then
    if starts "$want" "$core"; then
      case " $started " in *" $want "*) ;; *) started="$started $want" ;; esac
    fi
  fi
  [ "$wrong" = - ] || dies "${wrong%%@*}" "${wrong#*@}" || true
done

[ "$failed" = 0 ] || { echo "$me: failed (above)" >&2; exit 1; }
echo "$me: ${#cases[@]} DISTRIB_ARCH values, $runs runs under qemu or natively: passed"
for arch in $started; do
  sh "$top/scripts/release/tested.sh" "$dir/$(sh "$top/scripts/release/shipped.sh" name static "$arch")" "openwrt arch check"
done
