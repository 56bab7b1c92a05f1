# shellcheck shell=bash
# Sourced by scripts/image/build.sh: podman and buildah with the settings of
# scripts/image/containers.conf and a storage of their own, in a directory
# removed when the script ends, so that two builds side by side (or a build
# beside the image check, which has its own too) never remove or replace
# each other's images. The vfs driver mounts nothing that would outlive the
# run; the images are a few megabytes. The sourcing script sets top, the
# top of the source tree, first.
: "${top:?podman.sh: the sourcing script sets top}"
podman_store=$(mktemp -d /tmp/tolvane-podman.XXXXXX)
cat > "$podman_store/storage.conf" <<CONF
[storage]
driver = "vfs"
graphroot = "$podman_store/root"
runroot = "$podman_store/run"
CONF
export CONTAINERS_CONF="$top/scripts/image/containers.conf" CONTAINERS_STORAGE_CONF="$podman_store/storage.conf"
trap 'rm -rf "$podman_store"' EXIT
