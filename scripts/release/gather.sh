#!/bin/sh
# Gathers every file of scripts/release/shipped into build/release, with the
# list of what the static files and the Windows zip were built from, the
# example settings, what each file was checked by, and a SHA256SUMS; builds
# nothing. A file is shipped only when every check the table asks of it
# noted (scripts/release/tested.sh) that it passed on these very bytes, in
# this commit and this run ($TOLVANE_RUN); otherwise nothing is gathered and
# the line names the file. TOLVANE_TESTED and TOLVANE_RELEASE_DIR move the
# notes and the output.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
version=$(sh scripts/common/version.sh)
out=${TOLVANE_RELEASE_DIR:-build/release}
record=${TOLVANE_TESTED:-build/tested.txt}
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
# shellcheck source=scripts/sources/lock.sh
. scripts/sources/lock.sh
commit=$(sh scripts/release/commit.sh)
run=${TOLVANE_RUN:-none}
case "$commit" in *+changes) echo "release: the tree has changes not committed; commit them and run the checks again" >&2; exit 1 ;; esac

[ -f "$record" ] || { echo "release: no $record: no check has noted a file it passed on" >&2; exit 1; }
shipped=$(sh scripts/release/shipped.sh files)
refused=0
while IFS='|' read -r file maker checks; do
  if [ ! -f "$file" ]; then
    echo "release: $file is missing (make $maker)" >&2
    refused=1
    continue
  fi
  sum=$(sha256sum < "$file" | cut -c1-64)
  rest=$checks
  while [ -n "$rest" ]; do
    entry=${rest%%|*}
    [ "$rest" = "${rest#*|}" ] && rest="" || rest=${rest#*|}
    target=${entry%%:*} check=${entry#*:}
    # The notes of this check on this file: each must be of these bytes,
    # this commit and this run. A file built again after its check, or left
    # by another commit or run, is not the file that passed.
    ran=$(awk -v f="$file" -v c="$check" '{ note = $1 " " $3 " " $4; p = $2; $1 = $2 = $3 = $4 = ""; sub(/^ +/, "")
      if (p == f && $0 == c) print note }' "$record" | sort -u)
    if [ -z "$ran" ]; then
      echo "release: refused $file: \"$check\" (make $target) never ran on it" >&2
      refused=1
    elif [ "$ran" != "$sum $commit $run" ]; then
      echo "release: refused $file: it is $sum of commit $commit in run $run, but \"$check\" passed on:" \
        "$(echo "$ran" | tr '\n' ' ')" >&2
      refused=1
    fi
  done
done <<EOF2
$shipped
EOF2
[ "$refused" = 0 ] || { echo "release: nothing gathered" >&2; exit 1; }

rm -rf "$out" && mkdir -p "$out"
{
  echo "tolvane $version, from commit $commit, run $run: each file, its SHA-256 and the checks that passed on it"
  echo "$shipped" | while IFS='|' read -r file maker checks; do
    cp "$file" "$out/"
    echo
    echo "$(basename "$file") $(sha256sum < "$file" | cut -c1-64), made by make ${maker#-}"
    echo "$checks" | tr '|' '\n' | sed 's/^/  make /'
  done
} > "$out/tolvane-$version-checks.txt"
echo "release: $(echo "$shipped" | wc -l) files, each the file its checks passed on in commit $commit, run $run"
# What the files that carry their own libraries were built from, in one list.
{
  echo "What the static files and the Windows zip of tolvane $version were built from: each file's"
  echo "SHA-256; the Debian source packages of the libraries it carries (OpenSSL and curl from Debian 13"
  echo "for the static files, curl from Debian 12 for Windows), with the SHA-256 of each of their files;"
  echo "and the Debian packages of the C library, libstdc++ and libgcc that were linked in."
  if [ "$lock" != "$committed_lock" ]; then
    echo
    echo "This run (CI) built them from a lock refreshed on $(lock_refreshed_on), not from the commit's"
    echo "${committed_lock#"$top"/} (SHA-256 $(sha256sum < "$committed_lock" | cut -c1-64)), which no longer"
    echo "built on that day's archive and toolchain (make sources):"
    sed 's/^/    /' "$lock.why"
    echo "A release outside CI refuses that lock. What make update-sources would change in it:"
    echo
    sed 's/^/    /' "$lock.diff"
  fi
  for record in $(for arch in $(arch_names); do echo "build/static/sources-$arch.txt"; done) build/windows/sources-windows.txt; do
    echo
    cat "$record"
  done
} > "$out/tolvane-$version-sources.txt"
for file in $(for arch in $(arch_names); do sh scripts/release/shipped.sh name static "$arch"; done) \
  "$(sh scripts/release/shipped.sh name windows)"; do
  python3 scripts/common/sources_list.py heads "$out/tolvane-$version-sources.txt" |
    grep -qx "$file $(sha256sum < "$out/$file" | cut -c1-64)" ||
    { echo "release: the list of sources does not describe $file as shipped" >&2; exit 1; }
done
# The static files' licence texts beside them (the zip and the images hold
# their own), and the Debian sources of all linked into them: glibc's, as
# the LGPL asks of a static link, and those of the rest, to relink with.
static_lists=$(for arch in $(arch_names); do echo "build/static/sources-$arch.txt"; done)
# shellcheck disable=SC2086
sh scripts/release/licences.sh text "$out/tolvane-$version-licences.txt" $static_lists
# shellcheck disable=SC2086
sh scripts/release/licences.sh sources "$out" $static_lists
sh scripts/release/check-licences.sh "$out"
# Both releases' sources share the one upstream tarball shipped: each .dsc,
# those of the linked sources too, must unpack from the files beside it,
# their digests as it names them.
unpacked=$(mktemp -d)
for dsc in "$out"/*.dsc; do
  dpkg-source -x "$dsc" "$unpacked/$(basename "$dsc")" > /dev/null 2>&1 ||
    { rm -rf "$unpacked"; echo "release: $(basename "$dsc") does not unpack from the files shipped beside it" >&2; exit 1; }
done
rm -rf "$unpacked"
# Beside a static install: the OpenWrt init script executable, as
# /etc/init.d wants it, and the example settings.
chmod 755 "$out/tolvane.openwrt"
install -m 644 packaging/prefs.conf.example "$out/prefs.conf.example"
# The bill of materials of all of the above, which SHA256SUMS covers too; no
# SHA256SUMS, so no release, unless CycloneDX's schema passes it.
sh scripts/release/sbom/make.sh "$out"
(cd "$out" && sha256sum -- * > SHA256SUMS && sha256sum -c --quiet SHA256SUMS)
echo "release: $(wc -l < "$out/SHA256SUMS") files in $out, with SHA256SUMS"
