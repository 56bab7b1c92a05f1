#!/bin/sh
# Rewrites packaging/sources.lock from Debian's archive, and prints its
# change for review: then commit it. Each package at the newest version the
# archive serves whole (a listed version whose files it does not serve is
# passed over, and printed): Debian 13's OpenSSL and curl and Debian testing's
# c-ares for the static files and the image, Debian 12's curl for Windows, and
# the binary packages each architecture's NSS check runs beside (Debian 13's,
# or Debian 12's where the archive serves no Debian 13 C library for it).
# glibc's source at the version of the build machine's libc6-dev, which the
# amd64 static file links; for each cross architecture, the sysroot it links
# against (scripts/static/sysroot.sh): Debian 12's newest libc6-dev and
# linux-libc-dev, with glibc's source at that version where it is another
# (armel, which Debian 12's security suite leaves out); riscv64, which Debian
# 12 lacks, builds glibc:bookworm's source with Debian 13's linux-libc-dev.
# And the build machine's packages linked into the shipped files, which the
# builds check (scripts/sources/toolchain.sh), so run it on the build machine
# with every package installed (make deps-all).
#
#   scripts/sources/update.sh      (make update-sources)
#   scripts/sources/update.sh --into FILE
#       the same lock written into FILE, headed by the digest of the lock it
#       was refreshed from, and its change into FILE.diff; the committed lock
#       is left as it is (make sources in CI, scripts/sources/sources.sh)
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/sources/lock.sh
. "$top/scripts/sources/lock.sh"
# shellcheck source=scripts/common/releases.sh
. "$top/scripts/common/releases.sh"
# The NSS checks' packages: Debian 13's, or Debian 12's where 13's are not served whole.
trixie=$(release_codename 13) bookworm=$(release_codename 12)
lock=$committed_lock
into=""
case "$#:${1:-}" in
  0:) ;;
  2:--into) into=$2 ;;
  *) echo "usage: update.sh [--into FILE]" >&2; exit 2 ;;
esac
sources="openssl:trixie curl:trixie curl:bookworm c-ares:forky"
nss="libc6 libcap2 libnss-myhostname libnss-mdns libnss-resolve libnss-mymachines"
fail() { echo "update-sources: $*" >&2; exit 1; }
[ -z "$into" ] || [ -n "${TOLVANE_RUN:-}" ] || fail "--into writes a lock for one run, and TOLVANE_RUN names none"
# shellcheck source=scripts/sources/archive.sh
. "$top/scripts/sources/archive.sh"
# shellcheck source=scripts/common/architectures.sh
. "$top/scripts/common/architectures.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
new="$work/sources.lock"
got="$work/got"

# KIND KEY VERSION: the files just fetched, into the new lock and the cache.
take() {
  echo "$1 $2 $3" >> "$new"
  (cd "$got" && sha256sum -- *) | while read -r sum name; do echo "file $2 $sum $name"; done >> "$new"
  cp "$got"/* "$cache/files/"
  echo "update-sources: $2 $3"
}

# KIND KEY: the newest version served whole, taken; fails when there is none.
newest() {
  archive_listed "$2" || return 1
  [ -n "$listed" ] || { echo "update-sources: Debian's ${2#*:} lists no ${2%%:*}"; return 1; }
  for version in $listed; do
    if archive_fetch "$2" "$version" "$got"; then take "$1" "$2" "$version" && return 0; fi
    echo "update-sources: $2 $version is listed but not served whole, passed over:"
    archive_said "$got"
  done
  return 1
}

cat > "$new" <<'EOF'
# What the static files, the image, the Windows build and the NSS checks
# take from Debian's archive, each at one version, with the SHA-256 of each
# of its files; and the build machine's packages linked or copied into them,
# which each build checks and never fetches. Builds use exactly this. Written
# by `make update-sources` (scripts/sources/update.sh): review its diff, commit.
#
#   source PACKAGE:RELEASE[/NAME] VERSION a source package (NAME: a second
#                                         version of it in that release)
#   binary PACKAGE:RELEASE:ARCH VERSION   a binary package of an NSS check;
#                                         RELEASE/sysroot: of a cross build's
#                                         sysroot (scripts/static/sysroot.sh)
#   file KEY SHA256 NAME                  a file of the package KEY names
#   toolchain PACKAGE VERSION             installed on the build machine
#   indexed PACKAGE:RELEASE VERSION       the source of a toolchain package,
#                                         for the bill of materials only
#   digest KEY SHA256 NAME                a file of it, as the index lists it
EOF
for key in $sources; do newest source "$key" || fail "no version of $key is served whole"; done

# The source of what the static files link from the build machine.
toolchain=$(sh "$top/scripts/sources/toolchain.sh" --unchecked --all)
libc=$(printf '%s\n' "$toolchain" | sed -n 's/^  C library: \([^ ]*\) .*/\1/p' | grep -v mingw)
glibc=$(dpkg-query -W -f '${source:Version}' "$libc")
archive_fetch glibc:bookworm "$glibc" "$got" ||
  { archive_said "$got" >&2; fail "the archive does not serve glibc $glibc whole, the source of this machine's $libc"; }
take source glibc:bookworm "$glibc"

for arch in $(arch_names); do
  cp "$new" "$work/before"
  for release in "$trixie" "$bookworm"; do
    whole=yes
    for pkg in $nss; do newest binary "$pkg:$release:$arch" || { whole=no; break; }; done
    [ "$whole" = no ] || break
    [ "$release" = "$trixie" ] || fail "the archive serves no $pkg for $arch whole, in Debian 13 or 12"
    cp "$work/before" "$new"
    echo "update-sources: the archive serves no Debian 13 $pkg for $arch whole: its NSS check takes Debian 12's packages"
  done
done
# archive_key sets arch: this loop keeps a name of its own.
for sysroot_arch in $(arch_names); do
  [ "$(arch_field "$sysroot_arch" 4)" != - ] || continue
  if [ "$sysroot_arch" = riscv64 ]; then
    newest binary linux-libc-dev:trixie/sysroot:riscv64 || fail "the archive serves no Debian 13 linux-libc-dev for riscv64 whole"
    continue
  fi
  newest binary "libc6-dev:bookworm/sysroot:$sysroot_arch" || fail "the archive serves no Debian 12 libc6-dev for $sysroot_arch whole"
  from=$(dpkg-deb -f "$got"/*.deb Source | sed -n 's/.*(\(.*\))/\1/p')
  from=${from:-$version}
  # libc6 for the links of the builds' checks, which CMake makes dynamic.
  for pkg in libc6 linux-libc-dev; do
    newest binary "$pkg:bookworm/sysroot:$sysroot_arch" || fail "the archive serves no Debian 12 $pkg for $sysroot_arch whole"
  done
  grep -q "^source glibc:bookworm[^ ]* $from\$" "$new" && continue
  archive_fetch glibc:bookworm "$from" "$got" ||
    { archive_said "$got" >&2; fail "the archive does not serve glibc $from whole, the source of libc6-dev:$sysroot_arch"; }
  take source "glibc:bookworm/$sysroot_arch" "$from"
done
printf '%s\n' "$toolchain" | sed 's/^  [^:]*: /toolchain /' | sort -u >> "$new"

# The bill of materials gives each toolchain part the digest of its source:
# the source package of each installed one, and those its Built-Using names,
# as Debian 12's signed index lists them. They are never fetched (the
# archive serves some of them only in part), so their lines are kinds of
# their own, which no build reads.
indexed() {  # SOURCE VERSION
  grep -q "^\(source\|indexed\) $1:bookworm[^ ]* $2\$" "$new" && return 0
  archive_key "$1:bookworm" || return 1
  # shellcheck disable=SC2086
  sums=$(apt-cache $aptopts showsrc "$1" | awk -v v="$2" '
    /^Version: / { here = ($2 == v) } /^Checksums-Sha256:/ { take = here; next }
    /^ / { if (take) print $1, $3; next } { take = 0 }')
  [ -n "$sums" ] || return 1
  # One source may come at several versions (gcc-12's, in Built-Using): the
  # key holds the version.
  key=$1:bookworm/$(echo "$2" | tr : _)
  echo "indexed $key $2" >> "$new"
  printf '%s\n' "$sums" | while read -r sum name; do echo "digest $key $sum $name"; done >> "$new"
  echo "update-sources: $1 $2, as the index lists it"
}
for package in $(awk '$1 == "toolchain" { print $2 }' "$new"); do
  parts=$(dpkg-query -W -f '${source:Package} ${source:Version}, ${Built-Using}' "$package") ||
    fail "dpkg-query cannot tell the source of $package"
  indexed ${parts%%,*} || fail "Debian 12's index lists no source ${parts%%,*} of $package"
  printf '%s\n' "${parts#*, }" | tr ',' '\n' | sed -n 's/^ *\([^ ]*\) (= \([^)]*\)).*/\1 \2/p' |
    while read -r src version; do
      indexed "$src" "$version" || echo "update-sources: $src $version, which $package was built with, is not in Debian 12's index"
    done
done

# The change, in git's words, then written.
old="$work/old"
if [ -f "$lock" ]; then cp "$lock" "$old"; else : > "$old"; fi
name=${lock#"$top"/}
case "$name" in /*) before=$name after=$name ;; *) before=a/$name after=b/$name ;; esac
status=0
diff -u --label "$before" --label "$after" "$old" "$new" > "$work/diff" || status=$?
[ "$status" -le 1 ] || fail "diff could not compare $lock with the new lock"
if [ -n "$into" ]; then
  mkdir -p "$(dirname "$into")"
  { echo "# Refreshed in CI from the lock of SHA-256 $(sha256sum < "$old" | cut -c1-64), in run $TOLVANE_RUN, on $(date -u +%Y-%m-%d):"
    echo "# what make update-sources writes from this day's archive and toolchain."
    cat "$new"; } > "$into.new"
  cp "$work/diff" "$into.diff"
  mv "$into.new" "$into"
else
  mv "$new" "$lock"
fi
if [ "$status" = 0 ]; then
  echo "update-sources: $name is unchanged"
  exit 0
fi
awk -v n="$name" '/^\+[^+]/ || /^\+$/ { a++ } /^-[^-]/ || /^-$/ { d++ }
  END { printf " %s | %d\n 1 file changed, %d insertions(+), %d deletions(-)\n", n, a + d, a, d }' "$work/diff"
cat "$work/diff"
