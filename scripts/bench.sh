#!/usr/bin/env bash
# The benchmark: what one tolvane cycle costs against the same two HTTPS
# requests made by the curl command-line tool and by inadyn, all talking to
# the same two loopback services inside a private network and mount
# namespace. Run as root (`make bench`); nothing leaves the machine.
#
# In the namespace, /etc/hosts sends the built-in echo host and the bench
# provider to loopback, /etc/ssl/certs is a copy of the machine's trust store
# with a throwaway CA added (as large as Debian's), and /etc/tolvane holds the
# bench settings. The executable is the shipped one; its pause is cut short
# by bench/pause_shim.c, loaded with LD_PRELOAD.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
work="$top/build/bench"
rounds=${BENCH_ROUNDS:-3}
tolvane="$top/build/release/tolvane"
# shellcheck source=scripts/loopback-services.sh
. "$top/scripts/loopback-services.sh"
provider_host=dyn.bench.example

if [ "${1:-}" != inside ]; then
  [ "$(id -u)" = 0 ] || { echo "bench: run as root (it makes a network and mount namespace)" >&2; exit 1; }
  [ -x "$tolvane" ] || { echo "bench: build the release first (make build)" >&2; exit 1; }
  rm -rf "$work" && mkdir -p "$work/inadyn-cache"
  cc -O2 -shared -fPIC -o "$work/pause_shim.so" "$top/bench/pause_shim.c" -ldl
  loopback_prepare "$work" "$provider_host" bench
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
log="$work/requests.log"
loopback_enter "$work" "$log"
trap 'kill $loopback_servers 2>/dev/null || true' EXIT

shim="$work/pause_shim.so"
curl_echo=(curl -s -o /dev/null "https://$echo_host/?format=raw")
curl_update=(curl -s -o /dev/null -u bench:bench-password -A "tolvane/bench" "https://$provider_host/nic/update?hostname=home.example")
inadyn_once() { rm -rf "$work/inadyn-cache"/*; inadyn --once --foreground --no-pidfile -l none -f "$work/inadyn.conf" --cache-dir="$work/inadyn-cache"; }
tolvane_cycles() { BENCH_CYCLES=$1 LD_PRELOAD="$shim" "$tolvane" >/dev/null; }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Instructions executed by a command, as callgrind counts them.
instructions() {
  local out="$work/callgrind.out"
  rm -f "$out"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1
  sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$out" | head -n 1
}
instructions_median() { for _ in $(seq "$rounds"); do instructions "$@"; done | median; }

# CPU milliseconds (user + system) and peak RSS in KiB of one run.
# CPU from wait4, to the microsecond; peak RSS from GNU time, whose own small
# footprint before the exec cannot mask the program's (a Python parent's
# would: the kernel counts the pre-exec image into the child's peak).
cpu_and_peak() {
  local cpu
  cpu=$(python3 "$top/bench/rusage.py" "$@" | cut -d' ' -f1)
  /usr/bin/time -f '%M' -o "$work/time.out" "$@" >/dev/null 2>&1
  echo "$cpu $(cat "$work/time.out")"
}

# Resident memory of a program waiting after its first update.
idle_rss() {
  local before after pid
  before=$(grep -c '^provider' "$log" || true)
  "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    after=$(grep -c '^provider' "$log" || true)
    [ "$after" -gt "$before" ] && break
    sleep 0.1
  done
  sleep 1
  awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
}

# Every contender must actually do the job, or its figures mean nothing.
check_output=$(BENCH_CYCLES=1 LD_PRELOAD="$shim" "$tolvane")
[[ $check_output == *"b'good 203.0.113.7'"* ]] || { echo "bench: tolvane did not update: $check_output" >&2; exit 1; }
"${curl_echo[@]}" && "${curl_update[@]}" || { echo "bench: curl failed" >&2; exit 1; }
: > "$log"; inadyn_once
grep -q '^provider /nic/update?hostname=home.example' "$log" || { echo "bench: inadyn did not update" >&2; exit 1; }

echo "bench: instructions (callgrind, median of $rounds)..."
t_ins=$(BENCH_CYCLES=1 LD_PRELOAD="$shim" instructions_median "$tolvane")
t_ins11=$(BENCH_CYCLES=11 LD_PRELOAD="$shim" instructions_median "$tolvane")
c_ins=$(( $(instructions_median "${curl_echo[@]}") + $(instructions_median "${curl_update[@]}") ))
i_ins=$(for _ in $(seq "$rounds"); do rm -rf "$work/inadyn-cache"/*; instructions inadyn --once --foreground --no-pidfile -l none -f "$work/inadyn.conf" --cache-dir="$work/inadyn-cache"; done | median)
later=$(( (t_ins11 - t_ins) / 10 ))

echo "bench: CPU time and peak RSS ($rounds rounds)..."
t_cpu=(); t_peak=(); c_cpu=(); c_peak=(); i_cpu=(); i_peak=()
for _ in $(seq "$rounds"); do
  read -r cpu peak < <(cpu_and_peak env BENCH_CYCLES=1 LD_PRELOAD="$shim" "$tolvane"); t_cpu+=("$cpu"); t_peak+=("$peak")
  read -r cpu1 peak1 < <(cpu_and_peak "${curl_echo[@]}")
  read -r cpu2 peak2 < <(cpu_and_peak "${curl_update[@]}")
  c_cpu+=("$(awk -v a="$cpu1" -v b="$cpu2" 'BEGIN { print a + b }')"); c_peak+=($((peak1 > peak2 ? peak1 : peak2)))
  rm -rf "$work/inadyn-cache"/*
  read -r cpu peak < <(cpu_and_peak inadyn --once --foreground --no-pidfile -l none -f "$work/inadyn.conf" --cache-dir="$work/inadyn-cache")
  i_cpu+=("$cpu"); i_peak+=("$peak")
done
med() { printf '%s\n' "$@" | median; }

echo "bench: idle RSS..."
t_idle=$(for _ in $(seq "$rounds"); do idle_rss "$tolvane"; done | median)
i_idle=$(for _ in $(seq "$rounds"); do rm -rf "$work/inadyn-cache"/*; idle_rss inadyn --foreground --no-pidfile -l none -f "$work/inadyn.conf" --cache-dir="$work/inadyn-cache"; done | median)

strip -o "$work/tolvane.stripped" "$tolvane"
t_size=$(stat -c %s "$work/tolvane.stripped"); c_size=$(stat -L -c %s "$(command -v curl)"); i_size=$(stat -L -c %s "$(command -v inadyn)")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0 || b == "") print "-"; else printf "%.3f", a / b }'; }
row() { printf '| %-36s | %14s | %14s | %14s | %9s | %9s |\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$3")" "$(ratio "$2" "$4")"; }
{
  printf '| %-36s | %14s | %14s | %14s | %9s | %9s |\n' figure tolvane "curl (2 calls)" inadyn "vs curl" "vs inadyn"
  printf '|%s|%s|%s|%s|%s|%s|\n' "--------------------------------------" "----------------" "----------------" "----------------" "-----------" "-----------"
  row "instructions, first cycle" "$t_ins" "$c_ins" "$i_ins"
  row "CPU time, first cycle (ms)" "$(med "${t_cpu[@]}")" "$(med "${c_cpu[@]}")" "$(med "${i_cpu[@]}")"
  row "peak RSS (KiB)" "$(med "${t_peak[@]}")" "$(med "${c_peak[@]}")" "$(med "${i_peak[@]}")"
  row "idle RSS while waiting (KiB)" "$t_idle" "-" "$i_idle"
  row "instructions, each later cycle" "$later" "-" "-"
  row "executable size, stripped (bytes)" "$t_size" "$c_size" "$i_size"
} | tee "$work/results.md"

verdict() { awk -v v="$2" -v t="$3" -v name="$1" 'BEGIN { printf "%-58s %s\n", name, (v != "-" && v <= t) ? "met" : "MISSED"; exit !(v != "-" && v <= t) }'; }
echo
missed=0
verdict "first cycle <= 0.3 x inadyn's instructions" "$(ratio "$t_ins" "$i_ins")" 0.3 || missed=1
verdict "first cycle <= 0.1 x the two curl calls' instructions" "$(ratio "$t_ins" "$c_ins")" 0.1 || missed=1
verdict "later cycle <= 10 million instructions" "$later" 10000000 || missed=1
verdict "idle RSS <= inadyn's" "$(ratio "$t_idle" "$i_idle")" 1 || missed=1
exit $missed
