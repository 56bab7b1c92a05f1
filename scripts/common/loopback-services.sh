# Sourced by the checks that run the program against HTTPS stand-ins for the
# address service and a provider, on loopback in a private network and mount
# namespace, under the names the program and its settings use. Outside the
# namespace: loopback_work, loopback_prepare, loopback_run; inside:
# loopback_enter, then the checks. A booted system with a network of its own
# (scripts/guide/boot-check.sh) calls loopback_start_servers alone.

loopback_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
echo_host=$(sed -n 's|^https://\([^/]*\)/.*|\1|p' "$loopback_top/update/echo-url")
# What the program prints of the provider's answer (loopback-servers.py),
# and all a first cycle that reached it prints: the start line, then that.
loopback_answer="b'good 203.0.113.7'"
loopback_first_lines=$(printf 'No Parameter\n%s' "$loopback_answer")

# loopback_prepare WORK PROVIDER_HOST USER [NAME=HOST...]: in WORK/pki a
# throwaway CA and the two services' certificates, and one for each further
# NAME=HOST; in WORK/trust the machine's trust store plus that CA; WORK/hosts
# sending the echo host to 127.0.0.1 and PROVIDER_HOST to 127.0.0.2;
# WORK/etc-tolvane/prefs.conf for USER, password USER-password.
loopback_prepare() {
  local work=$1 provider_host=$2 user=$3
  shift 3
  mkdir -p "$work/pki" "$work/etc-tolvane"
  sh "$loopback_top/scripts/common/make-test-pki.sh" "$work/pki" ca -- "echo=$echo_host" "provider=$provider_host" "$@"
  cp -a /etc/ssl/certs "$work/trust"
  cp "$work/pki/ca.pem" "$work/trust/tolvane-loopback-ca.pem"
  # One link for the one root added: the copied store's links are right.
  ln -s tolvane-loopback-ca.pem "$work/trust/$(openssl x509 -hash -noout -in "$work/pki/ca.pem").0"
  cat "$work/pki/ca.pem" >> "$work/trust/ca-certificates.crt"
  printf '127.0.0.1 localhost %s\n127.0.0.2 %s\n' "$echo_host" "$provider_host" > "$work/hosts"
  cat > "$work/etc-tolvane/prefs.conf" <<EOF
[DEFAULT]
urlUpdate = https://$provider_host/nic/update?hostname=
user = $user
password = $user-password
hostname = home.example
EOF
}

# Sets work to build/NAME.XXXXXX, the check's own, made outside the namespace
# and handed in by loopback_run: checks side by side share no file.
loopback_work() {
  if [ "${1:-}" = inside ]; then
    work=${TOLVANE_LOOPBACK_WORK:?the work directory, handed over by loopback_run}
    return
  fi
  mkdir -p "$loopback_top/build"
  work=$(mktemp -d "$loopback_top/build/$1.XXXXXX")
}

# Runs `bash SCRIPT inside ARGS...` in the namespace, with /etc/tolvane there
# to be mounted over (etc-tolvane.sh); the work directory goes if it passed.
loopback_run() {
  local status=0
  TOLVANE_LOOPBACK_WORK=$work sh "$loopback_top/scripts/common/etc-tolvane.sh" \
    sh "$loopback_top/scripts/common/namespace.sh" bash "$1" inside "${@:2}" || status=$?
  if [ "$status" = 0 ]; then rm -rf "$work"; else echo "${0##*/}: its files are in $work" >&2; fi
  return $status
}

# Runs COMMAND... with its output in OUT until it has printed two lines (start
# and first cycle) or 30 s have passed, then stops it before its 5-minute pause.
loopback_first_cycle() {
  local out=$1 pid
  shift
  # There before the first count, which may come before the command starts.
  : > "$out"
  "$@" >> "$out" 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    [ "$(wc -l < "$out")" -ge 2 ] && break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Sets the array qemu to the command that runs a static file of ARCH on its
# board's core (empty for amd64); fails for an unknown ARCH.
static_qemu() {
  local line
  line=$(top=$loopback_top && . "$loopback_top/scripts/common/architectures.sh" && arch_qemu "$1") || return 1
  read -r -a qemu <<< "$line"
}

# For the static file checks: reads [inside] ARCH [EXECUTABLE] into inside,
# arch, qemu, executable (the built file by default) and work (NAME-ARCH).
static_check_args() {
  local name=$1 version
  shift
  inside=""
  if [ "${1:-}" = inside ]; then inside=yes; shift; fi
  arch=${1:-}
  static_qemu "$arch" || { echo "$name: an architecture of scripts/common/architectures, not '$arch'" >&2; exit 2; }
  version=$(sh "$loopback_top/scripts/common/version.sh")
  executable=${2:-$loopback_top/build/static/tolvane-$version-linux-$arch}
  loopback_work "$([ -n "$inside" ] && echo inside || echo "$name-$arch")"
}

# Puts into ROOT, besides /etc/hosts and a trust store, the file as /tolvane,
# /qemu where $qemu names one, the settings and a resolv.conf naming 127.0.0.1.
static_root() {
  mkdir -p "$1/etc/tolvane"
  cp "$executable" "$1/tolvane"
  [ ${#qemu[@]} -eq 0 ] || cp "$(command -v "${qemu[0]}")" "$1/qemu"
  echo "nameserver 127.0.0.1" > "$1/etc/resolv.conf"
  cp "$work/etc-tolvane/prefs.conf" "$1/etc/tolvane/prefs.conf"
}

# Puts the test CA into DIR as a hashed certificate directory has it.
loopback_ca_into() {
  mkdir -p "$1"
  cp "$work/pki/ca.pem" "$1/tolvane-loopback-ca.pem"
  openssl rehash "$1"
}

# Runs the calling check in its namespace (`SCRIPT inside ARCH EXECUTABLE`),
# notes CHECK on the executable if it passed (tested.sh); exits with its status.
static_check_run() {
  local status=0
  loopback_run "$0" "$arch" "$executable" || status=$?
  [ "$status" != 0 ] || sh "$loopback_top/scripts/release/tested.sh" "$executable" "$1"
  exit "$status"
}

# loopback_cycle_check WHAT EXPECTED COMMAND..., shared by the package,
# empty-root and NSS checks: passes when COMMAND's first cycle printed the start
# line, then EXPECTED, and the provider got the update if EXPECTED is its
# answer; else prints what the program printed and returns 1.
loopback_cycle_check() {
  local what=$1 expected=$2 out
  shift 2
  loopback_cycles=$((${loopback_cycles:-0} + 1))
  out="$work/out-$loopback_cycles"
  : > "$loopback_log"
  loopback_first_cycle "$out" "$@"
  if [ "$(cat "$out")" != "$(printf 'No Parameter\n%s' "$expected")" ]; then
    echo "$what: printed" >&2
    cat "$out" >&2
    return 1
  fi
  if [ "$expected" = "$loopback_answer" ] && ! grep -qx 'provider /nic/update?hostname=home.example' "$loopback_log"; then
    echo "$what: the provider got no update" >&2
    return 1
  fi
  echo "$what: passed"
}

# loopback_in_root ROOT, for loopback_cycle_check: ROOT/tolvane chrooted into
# ROOT, under ROOT/qemu as $qemu says, in place of the background shell that
# runs it, so that stopping that stops the program.
loopback_in_root() {
  if [ ${#qemu[@]} -eq 0 ]; then
    exec chroot "$1" /tolvane
  else
    exec chroot "$1" /qemu "${qemu[@]:1}" /tolvane
  fi
}

# Inside the namespace: WORK's hosts, trust store and settings over the
# system's, and the services started, their requests logged to LOG.
loopback_enter() {
  local work=$1 log=$2
  loopback_log=$log
  ip link set lo up
  mount --bind "$work/hosts" /etc/hosts
  mount --bind "$work/trust" /etc/ssl/certs
  mount --bind "$work/etc-tolvane" /etc/tolvane
  loopback_start_servers "$work" "$log"
}

# loopback_listening ADDRESS WHAT [LOG]: waits up to 5 s for a server on
# ADDRESS:443; fails naming WHAT (and showing LOG) if none came, so that no
# check goes on against a server that never started.
loopback_listening() {
  local address=$1 said
  for _ in $(seq 50); do
    # Refused until the server listens; the last try's words say why it
    # never did (refused, or no python3 to ask with).
    said=$(python3 -c 'import socket, sys; socket.create_connection((sys.argv[1], 443), 1)' "$address" 2>&1) && return 0
    sleep 0.1
  done
  echo "loopback: $2 is not listening on $address:443 after 5 s: ${said##*$'\n'}" >&2
  [ -z "${3:-}" ] || cat "$3" >&2
  return 1
}

# Starts scripts/common/loopback-servers.py with the certificates of WORK/pki, its pid in
# $loopback_servers, waits until the provider answers and empties LOG.
loopback_start_servers() {
  local work=$1 log=$2
  : > "$log"
  python3 "$loopback_top/scripts/common/loopback-servers.py" "$work/pki" "$log" 2> "$work/servers.err" &
  loopback_servers=$!
  loopback_listening 127.0.0.2 "the loopback provider" "$work/servers.err"
  : > "$log"
}

# loopback_start_site TREE PKI LOG: the project's host (site-server.py) on
# 127.0.0.3, serving TREE with PKI/site.pem, its pid in $loopback_site.
loopback_start_site() {
  python3 "$loopback_top/scripts/common/site-server.py" "$1" "$2/site.pem" "$2/site.key" 127.0.0.3 "$3" 2> "$3.err" &
  loopback_site=$!
  loopback_listening 127.0.0.3 "the project's host" "$3.err"
}
