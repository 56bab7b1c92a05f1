#!/bin/sh
# Installs the Debian packages that building and testing tolvane need, only
# those that are missing. Safe to run again and again. As root it installs
# them with apt-get; as anybody else it says what to install.
#
#   scripts/install-deps.sh            build and run
#   scripts/install-deps.sh test       also what the tests need
#   scripts/install-deps.sh valgrind   also valgrind
#   scripts/install-deps.sh bench      what the benchmark compares and measures with
#   scripts/install-deps.sh fuzz       also clang and libFuzzer
#   scripts/install-deps.sh package    also what the Debian package needs
#   scripts/install-deps.sh windows    also the Windows cross-build
set -eu

packages="build-essential cmake pkg-config libcurl4-openssl-dev ca-certificates"
for group in "$@"; do
  case "$group" in
    test) packages="$packages libgtest-dev libgmock-dev libssl-dev openssl" ;;
    valgrind) packages="$packages valgrind" ;;
    bench) packages="$packages valgrind curl inadyn python3 openssl time iproute2 util-linux" ;;
    fuzz) packages="$packages clang libclang-rt-14-dev" ;;
    package) packages="$packages dpkg-dev lintian systemd adduser" ;;
    windows) packages="$packages g++-mingw-w64-x86-64-posix mingw-w64-tools googletest wine wine64 dpkg-dev xz-utils python3 openssl" ;;
    *) echo "install-deps: unknown group '$group' (known: test, valgrind, bench, fuzz, package, windows)" >&2; exit 2 ;;
  esac
done

missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing="$missing $p" ;;
  esac
done

[ -z "$missing" ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: not a Debian system; install the equivalents of:$missing" >&2
  exit 1
fi
if [ "$(id -u)" != 0 ]; then
  echo "install-deps: please install, as root: apt-get install$missing" >&2
  exit 1
fi
echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
