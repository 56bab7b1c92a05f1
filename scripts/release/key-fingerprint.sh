#!/bin/sh
# The fingerprint of the one OpenPGP key in FILE (public or secret, armored
# or not), as the guide's check blocks compare it: 40 hex digits. For the
# checks that sign with a key of their own and run those blocks with it
# (RECIPE_KEY, scripts/guide/recipe.sh).
#
#   scripts/release/key-fingerprint.sh FILE
#
# Fails when gpg cannot read FILE, or it holds no key or more than one.
set -eu
[ $# -eq 1 ] || { echo "usage: scripts/release/key-fingerprint.sh FILE" >&2; exit 2; }
command -v gpg > /dev/null || { echo "key-fingerprint: gpg is missing (scripts/common/install-deps.sh publish)" >&2; exit 1; }
home=$(mktemp -d /tmp/tolvane-gpg.XXXXXX)
trap 'GNUPGHOME=$home gpgconf --kill gpg-agent 2>/dev/null; rm -rf "$home"' EXIT
# The primary keys' fingerprints: a key's fpr line comes right after its pub or sec line.
found=$(gpg --homedir "$home" --batch --with-colons --show-keys "$1" 2> "$home/log" |
  awk -F: '$1 == "pub" || $1 == "sec" { primary = 1; next } $1 == "fpr" && primary { print $10 } { primary = 0 }') ||
  { cat "$home/log" >&2; exit 1; }
[ "$(printf '%s' "$found" | grep -c .)" = 1 ] ||
  { echo "key-fingerprint: $1 holds $(printf '%s' "$found" | grep -c .) keys, not one" >&2; cat "$home/log" >&2; exit 1; }
printf '%s\n' "$found"
