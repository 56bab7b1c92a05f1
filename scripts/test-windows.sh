#!/bin/sh
# Runs the Windows build under wine: the whole test program, then
# tolvane.exe's install and remove end to end. Expects `make windows` done.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/windows"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
[ -f "$WINEPREFIX/system.reg" ] || wine wineboot -i >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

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
