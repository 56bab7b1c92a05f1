#!/usr/bin/env bash
# Runs a self-contained executable's first cycle, once per hosts line, in a
# root holding another system's C library: Debian 13's glibc and the NSS
# modules desktops and other distributions name for host lookups (myhostname,
# mdns, resolve, mymachines), per the run's sources file (Debian 12's where the
# archive has no Debian 13 ones: "NSS check, Debian 12 libraries"). A loopback
# DNS server answers the address service's and provider's names, in no hosts
# file, so every lookup is real. The cycle must end with the provider's
# answer: the program must never load a module, which would bring that other
# libc.so.6 into it. Files for other processors run under qemu on the core of
# the board or PC they are for. Run as root; nothing leaves the machine.
#
#   scripts/static/check-nss.sh ARCH [EXECUTABLE]
#       ARCH: a name in scripts/common/architectures
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
provider_host=dyn.nss.example
# shellcheck source=scripts/common/loopback-services.sh
. "$top/scripts/common/loopback-services.sh"

static_check_args check-nss "$@"
root="$work/root"

# The hosts lines of the systems that load modules of their own.
lines=(
  "Fedora|files myhostname resolve [!UNAVAIL=return] dns"
  "Arch|mymachines resolve [!UNAVAIL=return] files myhostname dns"
  "Raspberry Pi OS|files mdns4_minimal [NOTFOUND=return] dns"
  "Debian 13 with libnss-myhostname|files myhostname dns"
)

if [ -z "$inside" ]; then
  [ "$(id -u)" = 0 ] || { echo "check-nss: run as root (it makes a network and mount namespace)" >&2; exit 1; }
  [ -x "$executable" ] || { echo "check-nss: no $executable (make static ARCH=$arch)" >&2; exit 1; }
  loopback_prepare "$work" "$provider_host" nss
  release=$(sh "$top/scripts/sources/fetch-packages.sh" "$arch" "$root")
  check="NSS check"
  debian=$(top=$top && . "$top/scripts/common/releases.sh" && release_of_codename "$release") ||
    { echo "check-nss: $arch: the packages are of '$release', no release of scripts/common/releases" >&2; exit 1; }
  [ "$debian" = 13 ] || { check="NSS check, Debian $debian libraries"; echo "check-nss: $arch: Debian $debian's packages, noted as \"$check\""; }
  static_root "$root"
  printf '127.0.0.1 localhost\n::1 localhost\n' > "$root/etc/hosts"
  loopback_ca_into "$root/etc/ssl/certs"
  static_check_run "$check"
fi

# --- Inside the namespace -------------------------------------------------
log="$work/requests.log"
loopback_enter "$work" "$log"
questions="$work/dns-questions"
: > "$questions"
python3 "$top/scripts/common/loopback-dns.py" "$questions" "$echo_host=127.0.0.1" "$provider_host=127.0.0.2" > /dev/null &
dns=$!
trap 'kill "$dns"; loopback_stop_servers' EXIT
# It answers a question (for the root name, which it does not know).
dns_answers() {
  python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.2)
s.sendto(bytes.fromhex("000101000001000000000000" "0000010001"), ("127.0.0.1", 53))
s.recv(512)' 2> "$work/dns-probe.err"
}
loopback_wait 5 "an answer of the DNS server on 127.0.0.1" dns_answers ||
  { cat "$work/dns-probe.err" >&2; exit 1; }

failed=0
glibc=$(ls "$root"/usr/lib/*/libc.so.6 "$root"/lib/*/libc.so.6 2>/dev/null | head -n 1 || true)
for entry in "${lines[@]}"; do
  name=${entry%%|*} hosts=${entry#*|}
  printf 'passwd: files\ngroup: files\nhosts: %s\n' "$hosts" > "$root/etc/nsswitch.conf"
  loopback_cycle_check "check-nss: $arch${qemu:+ under ${qemu[*]}}, hosts line of $name ($hosts), beside ${glibc#"$root"}" \
    "$loopback_answer" loopback_in_root "$root" || failed=1
done
# Whatever the C library beside it, the program must open no module: traced
# once under a hosts line that names them all.
printf 'passwd: files\ngroup: files\nhosts: files mymachines myhostname mdns4_minimal resolve dns\n' \
  > "$root/etc/nsswitch.conf"
trace="$work/trace"
asked=$(wc -l < "$questions")
if [ ${#qemu[@]} -eq 0 ]; then
  timeout 5 strace -f -e trace=open,openat -o "$trace" chroot "$root" /tolvane > /dev/null 2>&1 || true
else
  timeout 10 chroot "$root" /qemu "${qemu[@]:1}" -strace /tolvane > /dev/null 2> "$trace" || true
fi
if ! grep -q 'prefs.conf' "$trace"; then
  echo "check-nss: $arch: the traced run did not get as far as its settings" >&2
  failed=1
elif ! tail -n "+$((asked + 1))" "$questions" | grep -q " $echo_host\$"; then
  echo "check-nss: $arch: the traced run asked the DNS server nothing about $echo_host: it looked nothing up" >&2
  failed=1
elif grep 'libnss_' "$trace" >&2; then
  echo "check-nss: $arch: the program opened an NSS module (above)" >&2
  failed=1
else
  echo "check-nss: $arch: traced, it looked $echo_host up and opened no NSS module"
fi
exit $failed
