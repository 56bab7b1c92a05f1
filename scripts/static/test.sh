#!/usr/bin/env bash
# Builds every static executable and runs its test program (under qemu on
# the board's core for ARM), then runs each for one cycle in an empty root
# for every trust-store layout and in a root with Debian 13's C library and
# NSS modules for every hosts line that loads them. Builds the amd64 one a
# second time from the same sources, in other directories and without the
# cache of OpenSSL and libcurl, to show that the bytes come out the same.
# Root.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
version=$(sed -n 's/^project(tolvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
for arch in $(arch_names); do
  sh scripts/static/build.sh "$arch"
  qemu=$(arch_qemu "$arch")
  echo "test-static: the test program for $arch${qemu:+ under $qemu}"
  # shellcheck disable=SC2086
  $qemu "build/static-$arch/tests/tolvane_tests" --gtest_brief=1
  bash scripts/static/check-empty-root.sh "$arch"
  bash scripts/static/check-nss.sh "$arch"
done

again=$(mktemp -d /tmp/tolvane-again.XXXXXX)
trap 'rm -rf "$again"' EXIT
first="build/static/tolvane-$version-linux-amd64"
cp "$first" "$again/first"
echo "test-static: building amd64 again, from scratch, elsewhere"
TOLVANE_STATIC_SRC=${TOLVANE_STATIC_CACHE:-/var/cache/tolvane-static}/src TOLVANE_STATIC_CACHE="$again/cache" \
  TOLVANE_STATIC_BUILD="$again/build" sh scripts/static/build.sh amd64 > "$again/log" 2>&1 ||
  { cat "$again/log" >&2; exit 1; }
if cmp "$again/first" "$first"; then
  echo "test-static: two builds of amd64 are the same, byte for byte ($(sha256sum < "$first" | cut -c1-16)...)"
else
  echo "test-static: two builds of amd64 differ" >&2
  exit 1
fi
