#!/usr/bin/env bash
# Checks the container image archive that `make image` wrote:
# - skopeo shows exactly the four platforms, each configured to run as the
#   unprivileged user 10001, not root;
# - a second build, elsewhere, gives the same digests;
# - the amd64 image runs under podman against an address service and a
#   provider on loopback, with the loopback test CA mounted over the image's
#   store: read-only root, every capability dropped, no new privileges, as
#   its own user; it must print the provider's answer.
# Run as root; nothing leaves the machine and nothing is pulled.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
version=$(sed -n 's/^project(tolvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
archive="$top/build/image/tolvane-$version-oci.tar"
work="$top/build/test-image"
provider_host=dyn.image.example
# shellcheck source=scripts/loopback-services.sh
. scripts/loopback-services.sh
# shellcheck source=scripts/podman-env.sh
. scripts/podman-env.sh

if [ "${1:-}" != inside ]; then
  [ "$(id -u)" = 0 ] || { echo "test-image: run as root" >&2; exit 1; }
  [ -f "$archive" ] || { echo "test-image: no $archive (make image)" >&2; exit 1; }

  platforms=$(skopeo inspect --raw "oci-archive:$archive" | python3 -c '
import json, sys
for m in json.load(sys.stdin)["manifests"]:
    p = m["platform"]
    print("/".join(x for x in (p["os"], p["architecture"], p.get("variant")) if x))' | sort | tr '\n' ' ')
  [ "$platforms" = "linux/amd64 linux/arm/v6 linux/arm/v7 linux/arm64 " ] ||
    { echo "test-image: platforms are $platforms" >&2; exit 1; }
  for p in "amd64" "arm64" "arm v7" "arm v6"; do
    set -- $p
    user=$(skopeo --override-arch "$1" ${2:+--override-variant "$2"} inspect --config "oci-archive:$archive" |
      python3 -c 'import json, sys; print(json.load(sys.stdin)["config"].get("User", ""))')
    case "$user" in
      "" | 0 | 0:* | root | root:*) echo "test-image: linux/$1${2:+/$2} runs as root ('$user')" >&2; exit 1 ;;
    esac
  done
  echo "test-image: skopeo shows $platforms, each run as user 10001"

  python3 scripts/image-facts.py "$archive" | sort > "$work.first"
  again=$(mktemp -d /tmp/tolvane-image.XXXXXX)
  TOLVANE_IMAGE_DIR="$again" bash scripts/build-image.sh > "$again/log" 2>&1 || { cat "$again/log" >&2; exit 1; }
  python3 scripts/image-facts.py "$again/tolvane-$version-oci.tar" | sort > "$work.again"
  rm -rf "$again"
  if ! cmp -s "$work.first" "$work.again"; then
    echo "test-image: a second build gave other digests:" >&2
    diff "$work.first" "$work.again" >&2 || true
    exit 1
  fi
  echo "test-image: a second build gives the same digests"
  # The second build replaced the stored image; bring back the one tested.
  rm -rf "$work" && mkdir -p "$work"
  loopback_prepare "$work" "$provider_host" image
  # Readable by the image's user only through its group, as the README says.
  chown root:10001 "$work/etc-tolvane/prefs.conf"
  chmod 640 "$work/etc-tolvane/prefs.conf"
  podman rmi -f "localhost/tolvane:$version" >/dev/null 2>&1 || true
  image=$(podman pull -q --arch amd64 "oci-archive:$archive")
  status=0
  loopback_run "$0" "$image" || status=$?
  podman rmi -f "$image" >/dev/null 2>&1 || true
  exit $status
fi

# --- Inside the namespace -------------------------------------------------
image=$2
log="$work/requests.log"
loopback_enter "$work" "$log"
container=""
trap 'podman rm -f -t 0 $container >/dev/null 2>&1 || true; kill $loopback_servers 2>/dev/null || true; rm -f "$podman_conf"' EXIT

# The test CA's store over the image's own; the settings file read-only.
container=$(podman run -d --read-only --cap-drop ALL --security-opt no-new-privileges --network host \
  -v "$work/trust:/etc/ssl/certs:ro" -v "$work/etc-tolvane/prefs.conf:/etc/tolvane/prefs.conf:ro" "$image")
for _ in $(seq 100); do
  [ "$(podman logs "$container" 2>&1 | wc -l)" -ge 2 ] && break
  sleep 0.1
done
printed=$(podman logs "$container" 2>&1)
user=$(podman top "$container" huser user | tail -n 1)
capabilities=$(podman inspect --format '{{.EffectiveCaps}}' "$container")
readonly=$(podman inspect --format '{{.HostConfig.ReadonlyRootfs}}' "$container")
expected=$(printf "No Parameter\nb'good 203.0.113.7'")
if [ "$printed" != "$expected" ]; then
  echo "test-image: the container printed:" >&2
  echo "$printed" >&2
  exit 1
fi
grep -qx 'provider /nic/update?hostname=home.example' "$log" || { echo "test-image: the provider got no update" >&2; exit 1; }
case "$user" in
  *10001*) ;;
  *) echo "test-image: the program runs as '$user', not 10001" >&2; exit 1 ;;
esac
[ "$capabilities" = "[]" ] || { echo "test-image: capabilities $capabilities" >&2; exit 1; }
[ "$readonly" = true ] || { echo "test-image: the root is not read-only" >&2; exit 1; }
echo "test-image: the amd64 image, read-only, no capabilities, as user 10001, printed the provider's answer"
