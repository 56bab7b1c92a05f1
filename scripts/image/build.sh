#!/usr/bin/env bash
# Builds the container image for the platform of every architecture in
# scripts/common/architectures from the static executables, FROM scratch, and
# saves the manifest list as build/image/tolvane-VERSION-oci.tar (for `podman
# load`, `skopeo copy` or a registry) and each platform as a Docker archive,
# build/image/tolvane-VERSION-image-ARCH.tar, which every `docker load` takes
# (Docker before 25 loads only its own format). Nothing is pulled. File times
# and image dates come from the last commit, for reproducibility. Run as root,
# after `make static` for each architecture.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
version=$(sh scripts/common/version.sh)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH
out=${TOLVANE_IMAGE_DIR:-build/image}
name=localhost/tolvane:$version
# The files' names are the table's (scripts/release/shipped).
archive=$out/$(sh scripts/release/shipped.sh name oci)
# shellcheck source=scripts/image/podman.sh
. scripts/image/podman.sh
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh

# Debian's CA certificates as the hashed directory the program reads first: a
# PEM file per root and a link per subject hash. No bundle: the program skips
# it when the directory is there, and it would add a tenth to the image.
certs="$out/certs"
rm -rf "$certs" && mkdir -p "$certs"
for crt in /usr/share/ca-certificates/mozilla/*.crt; do cp "$crt" "$certs/$(basename "$crt" .crt).pem"; done
openssl rehash "$certs"

podman manifest create "$name" >/dev/null
for arch in $(arch_names); do
  platform=$(arch_field "$arch" 5)
  executable=$(sh scripts/release/shipped.sh path static "$arch")
  [ -f "$executable" ] || { echo "build-image: no $executable (make static ARCH=$arch)" >&2; exit 1; }
  context="$out/context-$arch"
  rm -rf "$context" && mkdir -p "$context/rootfs/usr/bin" "$context/rootfs/etc/ssl" "$context/rootfs/etc/tolvane"
  install -m 755 "$executable" "$context/rootfs/usr/bin/tolvane"
  cp -a "$certs" "$context/rootfs/etc/ssl/certs"
  # The licence texts of all it holds, where container scanners look, and
  # their SPDX expression as the standard label.
  sh scripts/release/licences.sh dir "$context/rootfs/licenses" "build/static/sources-$arch.txt" +ca-certificates
  licenses=$(sh scripts/release/licences.sh spdx "build/static/sources-$arch.txt" +ca-certificates)
  printf 'tolvane:x:10001:10001:tolvane:/:/nonexistent\n' > "$context/rootfs/etc/passwd"
  printf 'tolvane:x:10001:\n' > "$context/rootfs/etc/group"
  chmod 644 "$context/rootfs/etc/passwd" "$context/rootfs/etc/group" "$context/rootfs/etc/ssl/certs"/*.pem
  # The version as a label, so that a user can tell it whatever the tag. No
  # layer cache: a hit would keep an earlier build's dates.
  image=$(podman build --quiet --no-cache --platform "$platform" --timestamp "$SOURCE_DATE_EPOCH" \
    --label "org.opencontainers.image.version=$version" --label "org.opencontainers.image.licenses=$licenses" -f packaging/container/Containerfile "$context")
  # Buildah 1.28 configures an ARM image FROM scratch as v7 whatever the
  # platform, and a Docker archive has only that to tell armel's from armhf's:
  # the variant set again, costing an empty layer (squashing loses file times).
  if [ "${platform#linux/arm/}" != "$platform" ]; then
    container=$(buildah from "$image")
    buildah config --variant "${platform#linux/arm/}" "$container"
    image=$(buildah commit --quiet --rm --timestamp "$SOURCE_DATE_EPOCH" "$container")
  fi
  podman manifest add "$name" "containers-storage:$image" >/dev/null
  docker_archive=$out/$(sh scripts/release/shipped.sh name image "$arch")
  rm -f "$docker_archive"
  podman push --quiet "$image" "docker-archive:$docker_archive:tolvane:$version"
  echo "build-image: $docker_archive ($(stat -c %s "$docker_archive") bytes)"
done
rm -f "$archive"
podman manifest push --all --quiet "$name" "oci-archive:$archive:tolvane:$version" >/dev/null
echo "build-image: $archive ($(stat -c %s "$archive") bytes)"
# Each platform's digest, compressed size and user, as a registry serves them.
python3 scripts/image/facts.py "$archive" | sed 's/^/build-image: /'
