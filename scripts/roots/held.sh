# shellcheck shell=sh
# Sourced by the steps that use a Debian root of scripts/roots/make.sh
# (scripts/roots/run.sh, the package build, the boot check, the checks'
# suite's debian_root fixture): root_held ROOT holds debianROOT.use shared on
# descriptor 6 until the calling script ends, then sets root to the root's
# path, made first if need be.
# Held before the root is asked for, so that no other step's make.sh
# remakes it between the asking and the use. The caller sets top.
: "${top:?held.sh: the sourcing script sets top}"
root_held() {
  roots_cache=${TOLVANE_ROOT_CACHE:-/var/cache/tolvane-roots}
  mkdir -p "$roots_cache"
  exec 6> "$roots_cache/debian$1.use"
  flock -s 6
  # shellcheck disable=SC2034 # the sourcing script reads it
  root=$(sh "$top/scripts/roots/make.sh" "$1")
}
