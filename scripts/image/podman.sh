# shellcheck shell=bash
# Sourced by scripts/image/build.sh: podman and buildah with the settings of
# scripts/image/containers.conf and the storage of scripts/image/storage.conf
# in a directory of their own, removed when the script ends. The sourcing
# script sets top, the top of the source tree, first.
: "${top:?podman.sh: the sourcing script sets top}"
podman_store=$(mktemp -d /tmp/tolvane-podman.XXXXXX)
sed "s|STORE|$podman_store|g" "$top/scripts/image/storage.conf" > "$podman_store/storage.conf"
export CONTAINERS_CONF="$top/scripts/image/containers.conf" CONTAINERS_STORAGE_CONF="$podman_store/storage.conf"
trap 'rm -rf "$podman_store"' EXIT
