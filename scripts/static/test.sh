#!/usr/bin/env bash
# The checks of the static files `make static` built, as they are: each one's
# test program (under qemu on the core of the board or PC it is for), a first
# cycle in an empty root per trust-store layout (tests/checks/test_empty_root.py)
# and in a root with Debian 13's C library and NSS modules per hosts line that
# loads them (test_nss.py), a handshake with OpenSSL 3.5 and 3.0 servers
# (test_post_quantum.py), the ipVersion key on a dual-stack loopback
# (test_ipv6.py); beside those, amd64 with DNS servers that never answer
# (tests/checks/test_silent_dns.py), and amd64 built again elsewhere
# without the OpenSSL and libcurl cache, from the same sources and toolchain
# packages, to the same bytes; the OpenWrt init script shipped beside them
# (check-openwrt.sh), and the guide's choice among them on an OpenWrt router
# (tests/checks/test_openwrt_arch.py).
# Builds nothing it ships. Root.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
sh scripts/static/check-openwrt.sh

# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh
for arch in $(arch_names); do
  file=$(sh scripts/release/shipped.sh path static "$arch")
  [ -f "$file" ] && [ -f "build/static-$arch/tests/tolvane_tests" ] ||
    { echo "test-static: no $file or its test program (make static)" >&2; exit 1; }
done

# The second build of amd64 runs beside the checks, which under qemu keep
# one core busy: niced, so that it takes only what they leave. In a session
# of its own, so that a failed check stops it whole.
again=$(mktemp -d /tmp/tolvane-again.XXXXXX)
again_pid="" silent_pid=""
stop_again() {
  # Once its session has ended there is nothing to stop.
  if [ -n "$again_pid" ] && kill -0 -- "-$again_pid" 2>/dev/null; then kill -- "-$again_pid"; fi
  if [ -n "$silent_pid" ] && kill -0 -- "-$silent_pid" 2>/dev/null; then kill -- "-$silent_pid"; fi
  rm -rf "$again"
}
trap stop_again EXIT
first=$(sh scripts/release/shipped.sh path static amd64)
echo "test-static: building amd64 again, from scratch, elsewhere, beside the checks"
TOLVANE_STATIC_CACHE="$again/cache" TOLVANE_STATIC_BUILD="$again/build" TOLVANE_STATIC_OUT="$again/out" \
  setsid nice -n 19 sh scripts/static/build.sh amd64 > "$again/log" 2>&1 &
again_pid=$!
# amd64 with DNS servers that never answer: 40 s of waiting on its own
# time limits, so beside the checks, in a session of its own as well.
echo "test-static: amd64 with silent DNS servers, beside the checks"
setsid pytest-3 tests/checks -m "silent_dns and static" > "$again/silent-dns.log" 2>&1 &
silent_pid=$!

# The checks of tests/checks for every static file: its test program, a
# first cycle in an empty root per trust-store layout, beside another C
# library's NSS modules per hosts line, against each OpenSSL generation's
# key exchange, and under each ipVersion; and the guide's choice of file
# for each OpenWrt DISTRIB_ARCH, run on that router's core.
pytest-3 tests/checks -m "static and not silent_dns"

status=0
wait "$silent_pid" || status=$?
silent_pid=""
cat "$again/silent-dns.log"
[ "$status" = 0 ] || { echo "test-static: amd64 with silent DNS servers failed" >&2; exit 1; }

echo "test-static: waiting for the second build of amd64"
status=0
wait "$again_pid" || status=$?
again_pid=""
[ "$status" = 0 ] || { cat "$again/log" >&2; echo "test-static: the second build of amd64 failed" >&2; exit 1; }
# The same sources and toolchain packages, or the comparison says nothing.
if ! diff <(tail -n +2 build/static/sources-amd64.txt) <(tail -n +2 "$again/out/sources-amd64.txt") >&2; then
  echo "test-static: the second build of amd64 was not made from the same sources and toolchain (above)" >&2
  exit 1
fi
if cmp "$again/out/$(basename "$first")" "$first"; then
  echo "test-static: two builds of amd64 are the same, byte for byte ($(sha256sum < "$first" | cut -c1-16)...)"
  sh scripts/release/tested.sh "$first" "reproducibility check"
else
  echo "test-static: two builds of amd64 differ" >&2
  exit 1
fi
