# shellcheck shell=sh
# Sourced by the builds that compile from a tree of scripts/sources/tree.sh
# (scripts/static/build-libs.sh, scripts/windows/build-curl.sh): sources_in_use
# holds the sources cache's trees.use shared on descriptor 8 until the
# calling script ends, so that no other run's tree.sh removes a tree while
# it is being compiled.
sources_in_use() {
  sources_cache=${TOLVANE_SOURCES_CACHE:-/var/cache/tolvane-sources}
  mkdir -p "$sources_cache"
  exec 8> "$sources_cache/trees.use"
  flock -s 8
}
