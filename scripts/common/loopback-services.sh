# shellcheck shell=bash
# Sourced by the checks that run the program against HTTPS stand-ins for the
# address service and a provider, on loopback in a private network and mount
# namespace, under the names the program and its settings use. Outside the
# namespace: loopback_work, loopback_prepare, loopback_run; inside:
# loopback_enter, then the checks. A booted system with a network of its own
# (scripts/guide/boot-check.sh) calls loopback_start_servers alone.

loopback_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
echo_host=$(sed -n 's|^https://\([^/]*\)/.*|\1|p' "$loopback_top/update/echo-url")
# What the program prints of the provider's answer (loopback_start_servers).
# shellcheck disable=SC2034 # the sourcing script reads it
loopback_answer="b'good 203.0.113.7'"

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

# loopback_wait SECONDS WHAT COMMAND...: runs COMMAND every tenth of a
# second until it succeeds; when SECONDS have passed without, fails naming
# WHAT, the thing that never came. Timed by the clock, not by a count of
# tries, which a busy machine stretches.
loopback_wait() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$((${EPOCHREALTIME%.*} + seconds))
  until "$@"; do
    if [ "${EPOCHREALTIME%.*}" -ge "$deadline" ]; then
      echo "loopback: $what did not come within $seconds s" >&2
      return 1
    fi
    sleep 0.1
  done
}

# Puts the test CA into DIR as a hashed certificate directory has it.
loopback_ca_into() {
  mkdir -p "$1"
  cp "$work/pki/ca.pem" "$1/tolvane-loopback-ca.pem"
  openssl rehash "$1"
}

# Inside the namespace: WORK's hosts, trust store and settings over the
# system's, and the services started, their requests logged to LOG.
loopback_enter() {
  local work=$1 log=$2
  ip link set lo up
  mount --bind "$work/hosts" /etc/hosts
  mount --bind "$work/trust" /etc/ssl/certs
  mount --bind "$work/etc-tolvane" /etc/tolvane
  loopback_start_servers "$work" "$log"
  trap loopback_stop_servers EXIT
}

# The EXIT trap loopback_enter sets; a check that sets its own calls it
# there. Services that had ended before the check did fail it, naming why:
# lines judged against them may have come from elsewhere.
loopback_stop_servers() {
  kill "$loopback_servers" && return 0
  echo "loopback: the loopback services had ended before the check did:" >&2
  cat "$loopback_servers_err" >&2
  exit 1
}

# loopback_serve LOG OUT SERVICE...: the checks' servers
# (tests/checks/harness/servers.py, which says what a SERVICE is) in the
# background, their requests logged to LOG, their pid in $loopback_pid;
# waits until they say they listen (on OUT; their errors in OUT.err).
loopback_serve() {
  local log=$1 out=$2
  shift 2
  python3 "$loopback_top/tests/checks/harness/servers.py" "$log" "$@" > "$out" 2> "$out.err" &
  loopback_pid=$!
  loopback_wait 10 "the servers ($*)" grep -qx ready "$out" && return 0
  cat "$out.err" >&2
  return 1
}

# Starts the address service and the provider with the certificates of
# WORK/pki, their pid in
# $loopback_servers, and empties LOG once they listen.
loopback_start_servers() {
  local work=$1 log=$2 services
  : > "$log"
  services=("https,name=echo,address=127.0.0.1,cert=$work/pki/echo,answer=203.0.113.7"
    "https,name=provider,address=127.0.0.2,cert=$work/pki/provider,answer=good 203.0.113.7")
  loopback_servers_err="$work/servers.out.err"
  loopback_serve "$log" "$work/servers.out" "${services[@]}" || return 1
  # shellcheck disable=SC2034 # the sourcing script reads it
  loopback_servers=$loopback_pid
  : > "$log"
}

# loopback_start_site TREE PKI LOG: the project's host on 127.0.0.3,
# serving TREE (a link, followed at each request) with PKI/site.pem, its
# pid in $loopback_site.
loopback_start_site() {
  loopback_serve "$3" "$3.out" "https,name=site,address=127.0.0.3,cert=$2/site,directory=$1" || return 1
  # shellcheck disable=SC2034 # the sourcing script reads it
  loopback_site=$loopback_pid
}
