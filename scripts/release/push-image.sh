#!/bin/sh
# Pushes the multi-platform image of ARCHIVE, an OCI archive as make image
# writes it, to REPOSITORY (tolvane.example/tolvane, say) under the tags
# X.Y.Z, X.Y, X and latest of VERSION (by default the tree's), then reads
# each tag back: every one must name the archive's own index, byte for byte,
# so that what users pull is what the image checks ran on. The index and its
# manifests keep their digests: skopeo refuses the copy rather than rewrite
# them. The registry's credentials are skopeo's own: REGISTRY_AUTH_FILE, or
# the auth.json that `skopeo login` and `podman login` write.
#
#   scripts/release/push-image.sh ARCHIVE REPOSITORY [VERSION]
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
case $# in
  2 | 3) ;;
  *) echo "usage: scripts/release/push-image.sh ARCHIVE REPOSITORY [VERSION]" >&2; exit 2 ;;
esac
archive=$1 repository=$2
version=${3:-$(sh "$top/scripts/common/version.sh")}
echo "$version" | grep -Eqx '[0-9]+\.[0-9]+\.[0-9]+' || { echo "push-image: a version X.Y.Z, not '$version'" >&2; exit 2; }
case "$repository" in
  */*) ;;
  *) echo "push-image: REPOSITORY names the registry's host and the image, as in tolvane.example/tolvane, not '$repository'" >&2; exit 2 ;;
esac
[ -f "$archive" ] || { echo "push-image: no $archive" >&2; exit 1; }
raw=$(mktemp /tmp/tolvane-push.XXXXXX)
trap 'rm -f "$raw"' EXIT
# digest FROM: sha256:HEX of the manifest FROM names, its bytes as they are
# (not the text of a command substitution, which loses a final newline), or
# "nothing" when it cannot be read.
digest() {
  if skopeo inspect --raw "$1" > "$raw" && [ -s "$raw" ]; then
    echo "sha256:$(sha256sum < "$raw" | cut -c1-64)"
  else
    echo nothing
  fi
}
# make image names the index in the archive tolvane:VERSION: an archive of
# another release has no such name, and is refused here.
source="oci-archive:$archive:tolvane:$version"
index=$(digest "$source")
[ "$index" != nothing ] || { echo "push-image: $archive holds no image tolvane:$version" >&2; exit 1; }
tags="$version ${version%.*} ${version%%.*} latest"

# The full version first: a tag that follows releases moves only to an index
# that is already there under its own.
for tag in $tags; do
  skopeo copy --quiet --all --preserve-digests "$source" "docker://$repository:$tag"
done
wrong=0
for tag in $tags; do
  pushed=$(digest "docker://$repository:$tag")
  if [ "$pushed" != "$index" ]; then
    echo "push-image: $repository:$tag is $pushed, not the archive's index $index" >&2
    wrong=1
  fi
done
[ "$wrong" = 0 ] || exit 1
echo "push-image: $repository, tags $tags: each the index $index of $(basename "$archive")"
