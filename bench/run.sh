#!/usr/bin/env bash
# The benchmark: what one tolvane cycle costs, Debian build and static file,
# against the same two HTTPS requests made by the curl tool and by inadyn, and
# what each costs at rest, with a full trust store and with a single root; all
# against two loopback services in a private network and mount namespace. Run
# as root (`make bench`); nothing leaves the machine.
#
# There /etc/hosts sends the echo host and the bench provider to loopback,
# /etc/ssl/certs is the machine's trust store (as large as Debian's) plus a
# throwaway CA, and /etc/tolvane holds the bench settings. The executables are
# the shipped ones: the amd64 Debian 12 package's, its pause cut short by
# bench/pause_shim.c (LD_PRELOAD), and the static one, which loads nothing,
# stopped once it has printed its answer.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${BENCH_ROUNDS:-3}
# A shipped file's path, as the table names it: NAME [ARCH].
shipped() { echo "$top/$(sh "$top/scripts/release/shipped.sh" path "$@")"; }
package=$(shipped deb12 amd64)
static=$(shipped static amd64)
archive=$(shipped oci)
# shellcheck source=scripts/common/loopback-services.sh
. "$top/scripts/common/loopback-services.sh"
# shellcheck source=scripts/common/architectures.sh
. "$top/scripts/common/architectures.sh"
provider_host=dyn.bench.example

# Limits (bytes) of each static file and compressed image platform: the figure
# reached plus 2%, at most a target met (3 MB, 1.5 MB), so nothing grows unseen.
# The image's grew by some 90 KB with the licence texts it now carries
# (/licenses, 394 KB before compression) and c-ares 1.34.
file_limit() {
  case $1 in
    amd64) echo 3540000 ;; arm64) echo 3575000 ;; armhf) echo 2205000 ;; armel) echo 2970000 ;;
    riscv64) echo 2395000 ;; i386) echo 3240000 ;;
    *) echo "no limit for $1" ;;
  esac
}
image_limit() {
  case $1 in
    linux/amd64) echo 2030000 ;; linux/arm64) echo 1960000 ;; linux/arm/v7) echo 1742000 ;;
    linux/arm/v6) echo 1875000 ;; linux/riscv64) echo 1643000 ;; linux/386) echo 1989000 ;;
    *) echo "no limit for $1" ;;
  esac
}

if [ "${1:-}" != inside ]; then
  [ "$(id -u)" = 0 ] || { echo "bench: run as root (it makes a network and mount namespace)" >&2; exit 1; }
  [ -f "$package" ] || { echo "bench: no Debian 12 package at $package to measure" >&2; exit 1; }
  for arch in $(arch_names); do
    [ -x "$(shipped static "$arch")" ] ||
      { echo "bench: no static file for $arch to measure (make static)" >&2; exit 1; }
  done
  # Without the image, its limits could not be looked at.
  [ -f "$archive" ] || { echo "bench: no image at $archive to measure (make image)" >&2; exit 1; }
  loopback_work bench
  mkdir -p "$work/inadyn-cache"
  dpkg-deb -x "$package" "$work/package"
  cc -O2 -shared -fPIC -o "$work/pause_shim.so" "$top/bench/pause_shim.c" -ldl
  loopback_prepare "$work" "$provider_host" bench
  # The smallest store: the one root the services need, hashed and as a bundle.
  loopback_ca_into "$work/trust-1"
  cp "$work/pki/ca.pem" "$work/trust-1/ca-certificates.crt"
  cat > "$work/inadyn.conf" <<EOF
period = 300
custom bench {
    ssl            = true
    username       = bench
    password       = bench-password
    checkip-server = $echo_host
    checkip-path   = "/?format=raw"
    checkip-ssl    = true
    ddns-server    = $provider_host
    ddns-path      = "/nic/update?hostname=%h"
    hostname       = home.example
}
EOF
  status=0
  loopback_run "$0" || status=$?
  exit $status
fi

# --- Inside the namespace -------------------------------------------------
loopback_work inside
log="$work/requests.log"
loopback_enter "$work" "$log"
tolvane="$work/package/usr/bin/tolvane"
trap 'kill $loopback_servers 2>/dev/null || true' EXIT

shim="$work/pause_shim.so"
curl_echo=(curl -s -o /dev/null "https://$echo_host/?format=raw")
curl_update=(curl -s -o /dev/null -u bench:bench-password -A "tolvane/bench" "https://$provider_host/nic/update?hostname=home.example")
# inadyn_once [COMMAND...]: one inadyn cycle from an empty cache, run by COMMAND.
inadyn_once() { rm -rf "$work/inadyn-cache"/*; "$@" inadyn --once --foreground --no-pidfile -l none -f "$work/inadyn.conf" --cache-dir="$work/inadyn-cache"; }

# Of no sample, no median: not 0, which would pass every limit.
median() { sort -n | awk '$1 != "" { v[++n] = $1 } END { if (!n) { print "bench: a median of no samples" > "/dev/stderr"; exit 1 }
  print (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'; }

# Instructions executed by a command, as callgrind counts them; callgrind_total
# OUT PROGRAM ends the run when its file has no count (empty, unreadable).
instructions() {
  local out="$work/callgrind.out"
  rm -f "$out"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1
  callgrind_total "$out" "$1"
}
callgrind_total() { sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$1" | grep -m 1 . || { echo "bench: callgrind left no count of $2 in $1" >&2; exit 1; }; }
# The median of COMMAND over the rounds; none, and a failure, when a round failed.
rounds_median() { local samples; samples=$(for _ in $(seq "$rounds"); do "$@"; done) && median <<< "$samples"; }

# CPU ms (user + system) of one run from wait4, to the microsecond, and peak
# RSS in KiB from GNU time, whose small pre-exec footprint cannot mask the
# program's (a Python parent's would: the kernel counts it into the peak).
cpu_and_peak() {
  local cpu
  cpu=$(python3 "$top/bench/rusage.py" "$@")
  /usr/bin/time -f '%M' -o "$work/time.out" "$@" >/dev/null 2>&1
  echo "$cpu $(cat "$work/time.out")"
}

# Memory of a program at rest after its first update, in KiB: resident,
# proportional (shared pages divided among their users) and anonymous.
updated_since() { [ "$(grep -c '^provider' "$log")" -gt "$1" ]; }
has_lines() { [ "$(wc -l < "$1")" -ge "$2" ]; }
# A client that sent no update has not done its job: its memory then is no
# figure, and the run ends.
idle_memory() {
  local before pid
  # grep -c fails with none, printing 0; without the log it prints nothing.
  before=$(grep -c '^provider' "$log") || [ "$before" = 0 ] || { echo "bench: no log $log" >&2; exit 1; }
  "$@" >/dev/null 2>&1 &
  pid=$!
  if ! loopback_wait 10 "the update of $1, after which its memory at rest is measured," updated_since "$before"; then
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 1
  awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Anonymous:/ { a = $2 } END { print r, p, a }' "/proc/$pid/smaps_rollup"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
}
# Medians of each column over the rounds; a failure, when a round failed.
idle_medians() {
  local rows
  rows=$(for _ in $(seq "$rounds"); do "$@"; done) || return 1
  for column in 1 2 3; do printf '%s ' "$(echo "$rows" | awk -v c=$column '{ print $c }' | median)"; done
  echo
}
inadyn_idle() { rm -rf "$work/inadyn-cache"/*; idle_memory inadyn --foreground --no-pidfile -l none -f "$work/inadyn.conf" --cache-dir="$work/inadyn-cache"; }

# Instructions of the static executable's first cycle: stopped under callgrind
# once it has printed its answer and pauses; callgrind still writes its counts.
static_instructions() {
  local out="$work/callgrind-static.out" printed="$work/static.out" pid
  rm -f "$out"
  : > "$printed"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$static" > "$printed" 2>/dev/null &
  pid=$!
  if ! loopback_wait 60 "the static executable's two lines under callgrind" has_lines "$printed" 2; then
    kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 1
  kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  grep -qxF "$loopback_answer" "$printed" || { echo "bench: the static executable did not update" >&2; exit 1; }
  callgrind_total "$out" "$static"
}

# Every contender must actually do the job, or its figures mean nothing.
check_output=$(BENCH_CYCLES=1 LD_PRELOAD="$shim" "$tolvane")
[[ $check_output == *"$loopback_answer"* ]] || { echo "bench: tolvane did not update: $check_output" >&2; exit 1; }
"${curl_echo[@]}" && "${curl_update[@]}" || { echo "bench: curl failed" >&2; exit 1; }
: > "$log"; inadyn_once
grep -q '^provider /nic/update?hostname=home.example' "$log" || { echo "bench: inadyn did not update" >&2; exit 1; }

echo "bench: instructions (callgrind, median of $rounds)..."
t_ins=$(BENCH_CYCLES=1 LD_PRELOAD="$shim" rounds_median instructions "$tolvane")
t_ins11=$(BENCH_CYCLES=11 LD_PRELOAD="$shim" rounds_median instructions "$tolvane")
s_ins=$(rounds_median static_instructions)
c_ins=$(( $(rounds_median instructions "${curl_echo[@]}") + $(rounds_median instructions "${curl_update[@]}") ))
i_ins=$(rounds_median inadyn_once instructions)
later=$(( (t_ins11 - t_ins) / 10 ))

echo "bench: CPU time and peak RSS ($rounds rounds)..."
t_cpu=(); t_peak=(); c_cpu=(); c_peak=(); i_cpu=(); i_peak=()
for _ in $(seq "$rounds"); do
  read -r cpu peak < <(cpu_and_peak env BENCH_CYCLES=1 LD_PRELOAD="$shim" "$tolvane"); t_cpu+=("$cpu"); t_peak+=("$peak")
  read -r cpu1 peak1 < <(cpu_and_peak "${curl_echo[@]}")
  read -r cpu2 peak2 < <(cpu_and_peak "${curl_update[@]}")
  c_cpu+=("$(awk -v a="$cpu1" -v b="$cpu2" 'BEGIN { print a + b }')"); c_peak+=($((peak1 > peak2 ? peak1 : peak2)))
  read -r cpu peak < <(inadyn_once cpu_and_peak)
  i_cpu+=("$cpu"); i_peak+=("$peak")
done
med() { printf '%s\n' "$@" | median; }

echo "bench: memory at rest, full trust store..."
# Through a variable, not a process substitution, whose failure no one sees.
rest=$(idle_medians idle_memory "$tolvane"); read -r t_rss t_pss t_anon <<< "$rest"
rest=$(idle_medians idle_memory "$static"); read -r s_rss s_pss s_anon <<< "$rest"
rest=$(idle_medians inadyn_idle); read -r i_rss i_pss i_anon <<< "$rest"
echo "bench: memory at rest, a trust store of one root..."
mount --bind "$work/trust-1" /etc/ssl/certs
rest=$(idle_medians idle_memory "$tolvane"); read -r t_rss1 t_pss1 t_anon1 <<< "$rest"
rest=$(idle_medians idle_memory "$static"); read -r s_rss1 s_pss1 s_anon1 <<< "$rest"
rest=$(idle_medians inadyn_idle); read -r i_rss1 i_pss1 i_anon1 <<< "$rest"
umount /etc/ssl/certs

strip -o "$work/tolvane.stripped" "$tolvane"
t_size=$(stat -c %s "$work/tolvane.stripped"); s_size=$(stat -c %s "$static")
c_size=$(stat -L -c %s "$(command -v curl)"); i_size=$(stat -L -c %s "$(command -v inadyn)")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a !~ /^[0-9]/ || b !~ /^[0-9]/ || b == 0) print "-"; else printf "%.3f", a / b }'; }
row() { printf '| %-40s | %12s | %12s | %12s | %12s | %8s | %8s | %8s |\n' "$1" "$2" "$3" "$4" "$5" "$(ratio "$2" "$5")" "$(ratio "$3" "$5")" "$(ratio "$2" "$4")"; }
{
  printf '| %-40s | %12s | %12s | %12s | %12s | %8s | %8s | %8s |\n' figure "tolvane" "static" "curl (2)" inadyn "tolvane/inadyn" "static/inadyn" "tolvane/curl"
  printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' "------------------------------------------" "--------------" "--------------" "--------------" "--------------" "----------" "----------" "----------"
  row "instructions, first cycle" "$t_ins" "$s_ins" "$c_ins" "$i_ins"
  row "CPU time, first cycle (ms)" "$(med "${t_cpu[@]}")" "-" "$(med "${c_cpu[@]}")" "$(med "${i_cpu[@]}")"
  row "peak RSS (KiB)" "$(med "${t_peak[@]}")" "-" "$(med "${c_peak[@]}")" "$(med "${i_peak[@]}")"
  row "at rest, RSS (KiB), full store" "$t_rss" "$s_rss" "-" "$i_rss"
  row "at rest, PSS (KiB), full store" "$t_pss" "$s_pss" "-" "$i_pss"
  row "at rest, anonymous (KiB), full store" "$t_anon" "$s_anon" "-" "$i_anon"
  row "at rest, RSS (KiB), one root" "$t_rss1" "$s_rss1" "-" "$i_rss1"
  row "at rest, PSS (KiB), one root" "$t_pss1" "$s_pss1" "-" "$i_pss1"
  row "at rest, anonymous (KiB), one root" "$t_anon1" "$s_anon1" "-" "$i_anon1"
  row "instructions, each later cycle" "$later" "-" "-" "-"
  row "executable size, stripped (bytes)" "$t_size" "$s_size" "$c_size" "$i_size"
} | tee "$work/results.md"

# What a pull of each image platform downloads: the archive's compressed layers.
image_sizes=$(python3 "$top/scripts/image/facts.py" "$archive" | awk '{ print $1, $3 }')
[ -n "$image_sizes" ] || { echo "bench: $archive names no platform" >&2; exit 1; }
{
  echo
  printf '| %-40s | %12s |\n' "image, compressed (bytes)" size
  printf '|%s|%s|\n' "------------------------------------------" "--------------"
  echo "$image_sizes" | while read -r platform size; do printf '| %-40s | %12s |\n' "$platform" "$size"; done
  echo
  printf '| %-40s | %12s |\n' "static file, stripped (bytes)" size
  printf '|%s|%s|\n' "------------------------------------------" "--------------"
  for arch in $(arch_names); do
    printf '| %-40s | %12s |\n' "$arch" "$(stat -c %s "$(shipped static "$arch")")"
  done
} | tee -a "$work/results.md"

# verdict NAME VALUE LIMIT [TARGET [UNIT]]: one line with the figure, its
# distance from the target, and the limit; fails over the limit or missing.
verdict() {
  awk -v name="$1" -v v="$2" -v limit="$3" -v target="${4:-}" -v unit="${5:-}" '
    function n(x,   s) {
      if (x !~ /^[0-9]+$/) return x
      s = ""
      while (length(x) > 3) { s = "," substr(x, length(x) - 2) s; x = substr(x, 1, length(x) - 3) }
      return x s
    }
    BEGIN {
      # A figure that is not a number was not measured.
      ok = v ~ /^[0-9]+(\.[0-9]+)?$/ && v + 0 <= limit + 0
      line = name " " n(v) (unit == "" ? "" : " " unit)
      if (target != "" && v ~ /^[0-9]+(\.[0-9]+)?$/) {
        d = v - target
        line = line ", target " n(target) (d > 0 ? " (" n(d "") " over)" : " (reached)")
      }
      printf "%s, limit %s: %s\n", line, n(limit), ok ? "passed" : "FAILED"
      exit !ok
    }'
}
echo
missed=0
# The Debian build's handshakes are the system OpenSSL's. Since Debian 12's
# 3.0.22-1~deb12u2 it sends its key share for P-384 first, where it sent
# X25519: some 28 million instructions more a handshake, which neither the
# program nor the bench's servers choose (curl pays them too; inadyn's GnuTLS
# does not). The limits hold those figures with 2% to spare; the targets stay
# those that X25519 met (with 0.251, 0.075 and 8.9 million).
# The package links the system's libstdc++, as Debian's policy asks of it,
# where it carried a copy of its own: its relocations and symbol look-ups at
# start cost some 2.5 million instructions more (0.596 of inadyn's before,
# 0.612 since), and its pages count in RSS, though every C++ program on the
# machine shares them (1.35 MiB of RSS more, 0.34 MiB of PSS, 88 KiB of it
# private). The limits hold the new figures with 2% to spare.
verdict "first cycle, instructions / inadyn's" "$(ratio "$t_ins" "$i_ins")" 0.625 0.3 || missed=1
verdict "first cycle, instructions / the two curl calls'" "$(ratio "$t_ins" "$c_ins")" 0.168 0.1 || missed=1
verdict "later cycle, instructions" "$later" 37400000 10000000 || missed=1
verdict "at rest, RSS / inadyn's" "$(ratio "$t_rss" "$i_rss")" 1.03 1 || missed=1
# The static file's targets: 0.1 x inadyn's instructions, 3 MiB at rest and
# 3 MB on disk. OpenSSL 3.5 met the first (0.093) until the files offered
# X25519MLKEM768, an ML-KEM key share each handshake that the bench's servers
# (OpenSSL 3.0) cannot take, and resolved names with c-ares: 0.111 in all,
# which the limit holds. At rest, a static position-independent file writes
# its relocated data (some 280 KiB of pointers) at start, so anonymous, and
# OpenSSL 3.5 is larger than 3.0 was; a static file is resident almost whole
# once cached, so its size decides its memory at rest.
verdict "static: first cycle, instructions / inadyn's" "$(ratio "$s_ins" "$i_ins")" 0.114 0.1 || missed=1
# static_at_rest STORE RSS PSS ANONYMOUS: the static file's memory at rest
# with the trust store STORE.
static_at_rest() {
  verdict "static, $1: at rest RSS" "$2" 3790 3072 KiB || missed=1
  verdict "static, $1: at rest PSS" "$3" 3790 3072 KiB || missed=1
  verdict "static, $1: at rest anonymous" "$4" 820 "" KiB || missed=1
}
static_at_rest "full store" "$s_rss" "$s_pss" "$s_anon"
static_at_rest "one root" "$s_rss1" "$s_pss1" "$s_anon1"
for arch in $(arch_names); do
  verdict "static $arch: executable" "$(stat -c %s "$(shipped static "$arch")")" \
    "$(file_limit "$arch")" 3000000 bytes || missed=1
done
# On amd64 the executable alone, compressed, is over the image's 1.5 MB target.
while read -r platform size; do
  verdict "image $platform: compressed" "$size" "$(image_limit "$platform")" 1500000 bytes || missed=1
done <<< "$image_sizes"
# Every platform of the table measured, none missing.
for arch in $(arch_names); do
  grep -q "^$(arch_field "$arch" 5) " <<< "$image_sizes" ||
    { echo "image $(arch_field "$arch" 5): compressed, not measured: FAILED"; missed=1; }
done
exit $missed
