#!/usr/bin/env bash
# Runs the Windows build under wine: the whole test program, then
# tolvane.exe's install and remove end to end. Expects `make windows` done.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build/windows"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
[ -f "$WINEPREFIX/system.reg" ] || wine wineboot -i >/dev/null 2>&1 || true
wineserver -w
# Wine starts its Task Scheduler only on demand and stops it with the wine
# server: keep that up all run and start it once; on Windows it always runs.
wineserver -p
wine net start schedule >/dev/null 2>&1 || true

# Native TLS servers for the Schannel test: localhost, another name, expired.
pki="$build/wine-tls"
rm -rf "$pki"
sh "$top/scripts/common/make-test-pki.sh" "$pki" ca stranger -- localhost=localhost other.example=other.example \
  expired=localhost=expired
# One process of the checks' servers, a port each, named on its lines.
# shellcheck source=scripts/common/loopback-services.sh
. "$top/scripts/common/loopback-services.sh"
# At the end, however it came: the servers, if they started, and wine's
# server, which may have ended already.
trap '[ -z "${loopback_pid:-}" ] || kill "$loopback_pid" 2>/dev/null; wineserver -k >/dev/null 2>&1' EXIT
loopback_serve "$pki/requests.log" "$pki/servers" \
  "https,name=localhost,address=127.0.0.1,port=0,cert=$pki/localhost,answer=ok" \
  "https,name=other,address=127.0.0.1,port=0,cert=$pki/other.example,answer=ok" \
  "https,name=expired,address=127.0.0.1,port=0,cert=$pki/expired,answer=ok" ||
  { echo "test-windows: the TLS servers did not start" >&2; exit 1; }
port_of() { awk -v name="$1" '$1 == name { print $3 }' "$pki/servers"; }
port=$(port_of localhost) other_port=$(port_of other) expired_port=$(port_of expired)

task_xml=$(winepath -w "$top/tests/windows-default-task.xml" | tr -d '\r')
TOLVANE_WINE_TASK_XML=$task_xml \
TOLVANE_WINE_TLS_PORT=$port TOLVANE_WINE_TLS_OTHER_PORT=$other_port TOLVANE_WINE_TLS_EXPIRED_PORT=$expired_port \
TOLVANE_WINE_TLS_CA=$(winepath -w "$pki/ca.pem" | tr -d '\r') \
TOLVANE_WINE_TLS_STRANGER_CA=$(winepath -w "$pki/stranger.pem" | tr -d '\r') \
  wine "$build/tests/tolvane_tests.exe"

fail() { echo "test-windows: $*" >&2; exit 1; }

# install and remove end to end, with the tolvane.exe of the download.
zip=$top/$(sh "$top/scripts/release/shipped.sh" path windows)
[ -f "$zip" ] || fail "no $zip (make windows)"
unpacked="$build/unpacked"
rm -rf "$unpacked"
python3 - "$zip" "$unpacked" <<'PY' || fail "the zip is not as it should be"
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
top = sys.argv[1].rsplit("/", 1)[1][:-len(".zip")]
names = sorted(archive.namelist())
wanted = sorted(f"{top}/{name}" for name in ("tolvane.exe", "prefs.conf.example", "README.txt"))
# Beside them only the licence texts, which scripts/release/check-licences.sh checks.
assert [n for n in names if not n.endswith("/") and not n.startswith(f"{top}/licences/")] == wanted, names
assert f"{top}/licences/tolvane/copyright" in names, names
for name in ("prefs.conf.example", "README.txt"):
    text = archive.read(f"{top}/{name}")
    lines = text.split(b"\r\n")
    assert text.endswith(b"\r\n") and all(b"\n" not in line and b"\r" not in line for line in lines), name
assert archive.read(f"{top}/tolvane.exe")[:2] == b"MZ"
assert b"TolvaneDynDNS" in archive.read(f"{top}/README.txt")
archive.extractall(sys.argv[2])
PY
# The zip holds one folder, named as the zip is.
exe="$unpacked/$(basename "$zip" .zip)/tolvane.exe"
exe_dir=$(winepath -w "$(dirname "$exe")" | tr -d '\r')
expected=$(printf "schtasks /create /tn TolvaneDynDNS /tr \"'%s\\\\tolvane.exe'\" /sc onstart /RU SYSTEM \r\nPress any key to continue..." "$exe_dir")
stored="$WINEPREFIX/drive_c/windows/system32/tasks/TolvaneDynDNS"

# Wine's schtasks refuses /create with /tr, so there is no task to change:
# the program says nothing more and carries on.
out=$(printf '\n' | wine "$exe" install) || fail "install exited with $?"
[ "$out" = "$expected" ] || fail "install printed: $out"

# A task with Task Scheduler's defaults, as schtasks leaves a new one: install
# lifts the time limit and the battery conditions, and prints the same.
wine schtasks /create /xml "$task_xml" /tn TolvaneDynDNS /f >/dev/null 2>&1 || fail "cannot register a task here"
tr -d '\000' < "$stored" | grep -q '<ExecutionTimeLimit>PT72H</ExecutionTimeLimit>' ||
  fail "the registered task does not have Task Scheduler's defaults"
out=$(printf '\n' | wine "$exe" install) || fail "install exited with $?"
[ "$out" = "$expected" ] || fail "install over a registered task printed: $out"
settings=$(tr -d '\000\r' < "$stored")
for want in '<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>' \
  '<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>' \
  '<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>'; do
  echo "$settings" | grep -q "$want" || fail "after install the task lacks $want: $settings"
done

out=$(printf '\n' | wine "$exe" remove) || fail "remove exited with $?"
[ "$out" = "$(printf 'schtasks /delete /tn TolvaneDynDNS /f\r\nPress any key to continue...')" ] || fail "remove printed: $out"
[ ! -e "$stored" ] || fail "remove left the task"
out=$(wine "$exe" install </dev/null) || fail "install with closed input exited with $?"
echo "test-windows: the zip, and install and remove end to end: passed"
sh "$top/scripts/release/tested.sh" "$zip" "Windows check under wine"
