#!/bin/sh
# Runs the Windows build under wine: the whole test program, then
# tolvane.exe's install and remove end to end. Expects `make windows` done.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/windows"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
[ -f "$WINEPREFIX/system.reg" ] || wine wineboot -i >/dev/null 2>&1 || true

# Two native TLS servers for the Schannel test: one with a certificate for
# localhost, one for another name, both from a throwaway CA made here.
pki="$build/wine-tls"
rm -rf "$pki"
sh "$top/scripts/make-test-pki.sh" "$pki" ca stranger -- localhost=localhost other.example=other.example
peer() { python3 "$top/tests/tls_peer.py" "$pki/$1.pem" "$pki/$1.key" > "$pki/$1.port" & }
peer localhost; peer1=$!
peer other.example; peer2=$!
trap 'kill $peer1 $peer2 2>/dev/null; wineserver -k >/dev/null 2>&1 || true' EXIT
for f in localhost other.example; do
  tries=0
  until [ -s "$pki/$f.port" ]; do
    tries=$((tries + 1)); [ $tries -lt 100 ] || { echo "test-windows: TLS peer did not start" >&2; exit 1; }
    sleep 0.1
  done
done
port=$(cat "$pki/localhost.port"); other_port=$(cat "$pki/other.example.port")

TOLVANE_WINE_TLS_PORT=$port TOLVANE_WINE_TLS_OTHER_PORT=$other_port \
TOLVANE_WINE_TLS_CA=$(winepath -w "$pki/ca.pem" | tr -d '\r') \
TOLVANE_WINE_TLS_STRANGER_CA=$(winepath -w "$pki/stranger.pem" | tr -d '\r') \
  wine "$build/tests/tolvane_tests.exe"

fail() { echo "test-windows: $*" >&2; exit 1; }
# Wine's schtasks refuses /create; the program must carry on all the same.
exe_dir=$(winepath -w "$build" | tr -d '\r')
out=$(printf '\n' | wine "$build/tolvane.exe" install) || fail "install exited with $?"
expected=$(printf "schtasks /create /tn TolvaneDynDNS /tr \"'%s\\\\tolvane.exe'\" /sc onstart /RU SYSTEM \r\nPress any key to continue..." "$exe_dir")
[ "$out" = "$expected" ] || fail "install printed: $out"
out=$(printf '\n' | wine "$build/tolvane.exe" remove) || fail "remove exited with $?"
[ "$out" = "$(printf 'schtasks /delete /tn TolvaneDynDNS /f\r\nPress any key to continue...')" ] || fail "remove printed: $out"
out=$(wine "$build/tolvane.exe" install </dev/null) || fail "install with closed input exited with $?"
echo "test-windows: install and remove end to end: passed"
