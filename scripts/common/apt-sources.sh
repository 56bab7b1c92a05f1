#!/bin/sh
# Prints the apt source lines of one Debian release's main, updates and
# security suites, on the mirrors this machine's apt uses (Debian's own where
# it names none), for fetch scripts that give them to apt for one step only.
#
#   scripts/common/apt-sources.sh deb|deb-src RELEASE
set -eu
type=$1 release=$2
uris=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs: *//p'
  sed -n 's/^[[:space:]]*deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]\{1,\}\)\{0,1\}\([^[:space:]]*\).*/\2/p' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
main=$(echo "$uris" | grep -m1 '/debian/*$' || echo http://deb.debian.org/debian)
security=$(echo "$uris" | grep -m1 '/debian-security/*$' || echo http://deb.debian.org/debian-security)
printf '%s [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
  "$type" "$main" "$release" "$type" "$main" "$release-updates" "$type" "$security" "$release-security"
