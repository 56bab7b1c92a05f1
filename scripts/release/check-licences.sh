#!/bin/sh
# Checks that every binary file of a gathered release carries, or has
# beside it, the licence text of each part linked into it, as its sources
# list names the parts (scripts/common/built-from.sh) and
# packaging/components their texts: the static files' in
# tolvane-VERSION-licences.txt, the Windows zip's in its licences folder,
# each image's in /licenses with its org.opencontainers.image.licenses label.
# Each text must be the part's own copyright file, byte for byte; one line
# names the first file and part that lack it.
#
#   scripts/release/check-licences.sh RELEASE
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
release=${1:?usage: check-licences.sh RELEASE}
cd "$top"
version=$(sh scripts/common/version.sh)
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
fail() { echo "check-licences: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Every text gathered afresh into WANT must be in GOT, the same bytes.
same() {  # shipped, want, got
  (cd "$2" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | while read -r text; do
    [ -f "$3/$text" ] || fail "$1 lacks $text, the licence text of ${text%%/*}, which the files it goes with hold"
    cmp -s "$2/$text" "$3/$text" || fail "$1's $text is not ${text%%/*}'s copyright text (packaging/components)"
  done
}
digest() { [ -f "$1" ] || fail "no $1 in the release"; sha256sum < "$1" | cut -c1-64; }
# A sources list describes the file shipped, by its digest.
describes() {  # list, file name, digest
  [ -f "$1" ] || fail "no $1, which names what $2 holds"
  [ "$(python3 scripts/common/sources_list.py heads "$1")" = "$2 $3" ] || fail "$1 does not describe the $2 shipped"
}

lists=
for arch in $(arch_names); do
  file=$(sh scripts/release/shipped.sh name static "$arch")
  sum=$(digest "$release/$file")
  describes "build/static/sources-$arch.txt" "$file" "$sum"
  lists="$lists build/static/sources-$arch.txt"
done
# shellcheck disable=SC2086
sh scripts/release/licences.sh dir "$scratch/static" $lists
# The text is head's layout of the folder: each file after its name.
text=$release/tolvane-$version-licences.txt
[ -f "$text" ] || fail "no $text beside the static files"
mkdir "$scratch/text"
awk -v d="$scratch/text" '/^==> .* <==$/ { if (out != "") close(out); name = substr($0, 5, length($0) - 8)
    dir = name; if (sub(/\/[^\/]*$/, "", dir)) system("mkdir -p \"" d "/" dir "\"")
    out = d "/" name; first = 1; next }
  out != "" { printf "%s%s", (first ? "" : "\n"), $0 > out; first = 0 }
  END { if (out != "") printf "\n" > out }' "$text"
same "$(basename "$text")" "$scratch/static" "$scratch/text"
echo "check-licences: $(basename "$text") holds the $(find "$scratch/static" -type f | wc -l) licence texts of the static files' parts"

zip=$release/$(sh scripts/release/shipped.sh name windows)
sum=$(digest "$zip")
describes build/windows/sources-windows.txt "$(basename "$zip")" "$sum"
# Its index names tolvane.exe, which it was made for (make windows).
sed '1s/^[^ ]*/tolvane.exe/' build/windows/sources-windows.txt | sh scripts/release/licences.sh dir "$scratch/windows" -
mkdir "$scratch/zip"
top_folder=$(basename "$zip" .zip)
unzip -q "$zip" "$top_folder/licences/*" -d "$scratch/zip" || fail "$(basename "$zip") has no $top_folder/licences folder"
same "$(basename "$zip")" "$scratch/windows" "$scratch/zip/$top_folder/licences"
echo "check-licences: $(basename "$zip") holds the $(find "$scratch/windows" -type f | wc -l) licence texts of its parts"

# Each image: its /licenses and label, and the executable the list describes.
for archive in "$release/$(sh scripts/release/shipped.sh name oci)" \
  $(for arch in $(arch_names); do echo "$release/$(sh scripts/release/shipped.sh name image "$arch")"; done); do
  rm -rf "$scratch/image" && mkdir "$scratch/image"
  python3 - "$archive" "$scratch/image" <<'EOF'
import hashlib, os, sys
sys.path.insert(0, "scripts/image")
from archive import Archive, label, platform_name
path, out = sys.argv[1:]
with Archive(path) as archive:
    for image in archive.images():
        # By its configuration's platform, which is all a Docker archive has.
        config = image.config
        platform = platform_name(config)
        here = os.path.join(out, platform.replace("/", "_"))
        os.makedirs(os.path.join(here, "licenses"))
        with open(os.path.join(here, "label"), "w") as f:
            f.write((label(config, "org.opencontainers.image.licenses") or "") + "\n")
        for name, f, data in archive.files(image):
            if name == "usr/bin/tolvane":
                with open(os.path.join(here, "executable"), "w") as e:
                    e.write(hashlib.sha256(data.read()).hexdigest() + "\n")
            elif name.startswith("licenses/"):
                target = os.path.join(here, name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as t:
                    t.write(data.read())
EOF
  for arch in $(arch_names); do
    platform=$(arch_field "$arch" 5 | tr / _)
    got=$scratch/image/$platform
    [ -d "$got" ] || continue
    shipped="$(basename "$archive") ($(arch_field "$arch" 5))"
    describes "build/static/sources-$arch.txt" "$(sh scripts/release/shipped.sh name static "$arch")" "$(cat "$got/executable")"
    [ -d "$scratch/want-$arch" ] ||
      sh scripts/release/licences.sh dir "$scratch/want-$arch" "build/static/sources-$arch.txt" +ca-certificates
    same "$shipped" "$scratch/want-$arch" "$got/licenses"
    label=$(sh scripts/release/licences.sh spdx "build/static/sources-$arch.txt" +ca-certificates)
    [ "$(cat "$got/label")" = "$label" ] ||
      fail "$shipped is labelled org.opencontainers.image.licenses=\"$(cat "$got/label")\", not \"$label\""
    rm -rf "$got"
  done
  left=$(ls "$scratch/image")
  [ -z "$left" ] || fail "$(basename "$archive") holds an image for $left, of no architecture in scripts/common/architectures"
done
echo "check-licences: each image holds the licence texts of its parts in /licenses, and their SPDX expression as its label"
