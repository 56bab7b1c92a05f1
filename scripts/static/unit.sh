#!/bin/sh
# Prints the systemd unit for a static file installed as
# /usr/local/bin/tolvane on another system: the Debian package's unit, with
# its sandbox, pointing there, without the manual page it has not got.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
sed 's|@TOLVANE_BINARY@|/usr/local/bin/tolvane|; /^Documentation=man:/d' "$top/packaging/systemd/tolvane.service.in"
