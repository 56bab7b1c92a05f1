#!/bin/sh
# Makes a signing key that nobody keeps, for a run that must sign as a
# release does without the release key: CI's publication of each run, and
# the checks that serve a repository of their own. The same kind of key as
# the release key (BUILDING.md): ed25519, signing only, here valid one day.
#
#   scripts/release/throwaway-key.sh FILE   the secret key, armored, mode 600
set -eu
[ $# -eq 1 ] || { echo "usage: scripts/release/throwaway-key.sh FILE" >&2; exit 2; }
home=$(mktemp -d /tmp/tolvane-gpg.XXXXXX)
trap 'GNUPGHOME=$home gpgconf --kill gpg-agent 2>/dev/null; rm -rf "$home"' EXIT
export GNUPGHOME="$home"
gpg --batch --quiet --passphrase '' --quick-gen-key \
  'tolvane release, throwaway <release@tolvane.example>' ed25519 sign 1d 2> "$home/log" ||
  { cat "$home/log" >&2; exit 1; }
(umask 077 && gpg --batch --armor --export-secret-keys > "$1")
[ -s "$1" ] || { echo "throwaway-key: no key was written to $1" >&2; exit 1; }
