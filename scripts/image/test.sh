#!/usr/bin/env bash
# Checks the container image archive that `make image` wrote:
# - the OCI archive holds the table's platforms and each Docker archive its
#   own, each configured as that platform, its executable its architecture's
#   static file, byte for byte (contents.py);
# - a second build, elsewhere, gives the same digests and Docker archives;
# - each platform's image runs under podman (from both archives; under qemu
#   but amd64's), and the amd64 image under Debian's Docker 20.10 (from its
#   Docker archive, in a daemon of the test's own), against an address service
#   and a provider on loopback, the test CA mounted over the image's store:
#   read-only root, every capability dropped, no new privileges, as its own
#   user; it must print the provider's answer;
# - `podman stop` and `docker stop` end it within 2 s with status 0, in the
#   pause and while the address service holds the connection unanswered;
# - README.md's container recipes, as written, under that Docker with Debian's
#   docker-compose: the settings folder, `docker load` and `docker run`, the
#   compose file and `docker-compose up`, each followed by its update to the
#   next version (this image again, retagged) and the uninstall.
# Run as root; nothing leaves the machine and nothing is pulled.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
version=$(sh scripts/common/version.sh)
next=$(sh scripts/common/version.sh next)
archive="$top/build/image/tolvane-$version-oci.tar"
provider_host=dyn.image.example
# shellcheck source=scripts/common/loopback-services.sh
. scripts/common/loopback-services.sh
# shellcheck source=scripts/image/podman.sh
. scripts/image/podman.sh
# shellcheck source=scripts/image/docker-daemon.sh
. scripts/image/docker-daemon.sh
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh

if [ "${1:-}" != inside ]; then
  [ "$(id -u)" = 0 ] || { echo "test-image: run as root" >&2; exit 1; }
  [ -f "$archive" ] || { echo "test-image: no $archive (make image)" >&2; exit 1; }
  loopback_work test-image

  holds=()
  for arch in $(arch_names); do
    holds+=("$(arch_field "$arch" 5)=build/static/tolvane-$version-linux-$arch")
    python3 scripts/image/contents.py "$version" "build/image/tolvane-$version-image-$arch.tar" "${holds[-1]}"
  done
  python3 scripts/image/contents.py "$version" "$archive" "${holds[@]}"
  echo "test-image: the OCI archive holds the table's platforms, and each Docker archive its own, each labelled" \
    "version $version, its one executable its architecture's static file, byte for byte"
  python3 scripts/image/facts.py "$archive" | sort > "$work/facts.first"
  again=$(mktemp -d /tmp/tolvane-image.XXXXXX)
  TOLVANE_IMAGE_DIR="$again" bash scripts/image/build.sh > "$again/log" 2>&1 || { cat "$again/log" >&2; exit 1; }
  python3 scripts/image/facts.py "$again/tolvane-$version-oci.tar" | sort > "$work/facts.again"
  for arch in $(arch_names); do
    sha256sum < "build/image/tolvane-$version-image-$arch.tar" | sed "s/-\$/$arch docker archive/" >> "$work/facts.first"
    sha256sum < "$again/tolvane-$version-image-$arch.tar" | sed "s/-\$/$arch docker archive/" >> "$work/facts.again"
  done
  rm -rf "$again"
  if ! cmp -s "$work/facts.first" "$work/facts.again"; then
    echo "test-image: a second build gave other digests:" >&2
    diff "$work/facts.first" "$work/facts.again" >&2 || true
    exit 1
  fi
  echo "test-image: a second build gives the same digests and the same Docker archives"
  # The other architectures' images run under qemu through binfmt_misc, the
  # interpreter opened here (F) so that no image holds it: Debian's entries,
  # and one for i386, which Debian leaves to the kernel (this one has none).
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e $binfmt/register ] || mount -t binfmt_misc binfmt_misc $binfmt
  [ -e $binfmt/qemu-i386 ] || printf ':qemu-i386:M::%s:%s:/usr/bin/qemu-i386-static:F' \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00' \
    '\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' > $binfmt/register
  for qemu in $(for arch in $(arch_names); do arch_field "$arch" 4; done | sed -n 's/-static:.*//p' | sort -u); do
    [ -e "$binfmt/$qemu" ] || update-binfmts --enable "$qemu"
  done
  loopback_prepare "$work" "$provider_host" image
  # Readable by the image's user only through its group, as the README says.
  chown root:10001 "$work/etc-tolvane/prefs.conf"
  chmod 640 "$work/etc-tolvane/prefs.conf"
  # The second build replaced the stored image; the one tested is pulled.
  podman rmi -f "localhost/tolvane:$version" >/dev/null 2>&1 || true
  status=0
  loopback_run "$0" "$top/build/image/tolvane-$version-image-amd64.tar" || status=$?
  if [ "$status" = 0 ]; then
    sh scripts/release/tested.sh "$archive" "image check"
    for arch in $(arch_names); do sh scripts/release/tested.sh "build/image/tolvane-$version-image-$arch.tar" "image check"; done
  fi
  exit $status
fi

# --- Inside the namespace -------------------------------------------------
docker_archive=$2
image=""
loopback_work inside
log="$work/requests.log"
loopback_enter "$work" "$log"
containers=""
holder=""
trap 'podman rm -f -t 0 $containers >/dev/null 2>&1 || true; podman rmi -f $image >/dev/null 2>&1 || true; docker_fixture_stop; kill $loopback_servers $holder 2>/dev/null || true; rm -f "$podman_conf"' EXIT

run_options=(--read-only --cap-drop ALL --security-opt no-new-privileges --network host
  -v "$work/trust:/etc/ssl/certs:ro" -v "$work/etc-tolvane/prefs.conf:/etc/tolvane/prefs.conf:ro")

# start ENGINE IMAGE: a container of IMAGE, its id in $container.
start() {
  container=$("$1" run -d "${run_options[@]}" "$2")
  [ "$1" = podman ] && containers="$containers $container"
  return 0
}

# first_cycle ENGINE [WHAT]: the container of WHAT (the amd64 image) prints
# the provider's answer, as user 10001, with no capability, on a read-only root.
first_cycle() {
  local engine=$1 printed user capabilities readonly
  for _ in $(seq 100); do
    [ "$("$engine" logs "$container" 2>&1 | wc -l)" -ge 2 ] && break
    sleep 0.1
  done
  printed=$("$engine" logs "$container" 2>&1)
  if [ "$printed" != "$loopback_first_lines" ]; then
    echo "test-image: under $engine the ${2:-amd64 image} printed:" >&2
    echo "${printed:-(nothing)}" >&2
    return 1
  fi
  grep -qx 'provider /nic/update?hostname=home.example' "$log" ||
    { echo "test-image: under $engine the provider got no update" >&2; return 1; }
  : > "$log"
  if [ "$engine" = podman ]; then
    user=$(podman top "$container" huser user | tail -n 1)
    capabilities=$(podman inspect --format '{{.EffectiveCaps}}' "$container")
  else
    user=$(docker_cli top "$container" -o pid,uid | awk 'NR > 1 { print $2 }' | tail -n 1)
    capabilities=$(docker_cli inspect --format '{{.HostConfig.CapDrop}}' "$container")
    [ "$capabilities" = "[ALL]" ] && capabilities="[]"
  fi
  readonly=$("$engine" inspect --format '{{.HostConfig.ReadonlyRootfs}}' "$container")
  case "$user" in
    *10001*) ;;
    *) echo "test-image: under $engine the program runs as '$user', not 10001" >&2; return 1 ;;
  esac
  [ "$capabilities" = "[]" ] || { echo "test-image: under $engine capabilities $capabilities" >&2; return 1; }
  [ "$readonly" = true ] || { echo "test-image: under $engine the root is not read-only" >&2; return 1; }
  echo "test-image: under ${engine%_cli} the ${2:-amd64 image}, read-only, no capabilities, as user 10001, printed the provider's answer"
}

# stops_at_once ENGINE WHERE: ENGINE's stop, with its default grace period,
# ends the container within 2 s and with status 0.
stops_at_once() {
  local engine=$1 where=$2 started took status
  started=$(date +%s%N)
  "$engine" stop "$container" > /dev/null
  took=$((($(date +%s%N) - started) / 1000000))
  status=$("$engine" inspect --format '{{.State.ExitCode}}' "$container")
  echo "test-image: ${engine%_cli} stop $where: ended after $took ms with status $status"
  [ "$took" -lt 2000 ] && [ "$status" = 0 ] ||
    { echo "test-image: it must end within 2 s with status 0" >&2; return 1; }
}

# Each platform's image under podman, pulled anew from its Docker archive and
# the OCI archive (amd64's last, for the checks below); then Debian's Docker.
for arch in $(arch_names | tac); do
  for from in "docker-archive:${docker_archive%-amd64.tar}-$arch.tar" "oci-archive:$archive"; do
    [ -z "$image" ] || podman rmi -f "$image" >/dev/null
    image=$(podman pull -q --platform "$(arch_field "$arch" 5)" "$from")
    start podman "$image"
    first_cycle podman "$arch image from the ${from%%:*}"
    stops_at_once podman "in the pause"
  done
done
docker_fixture_start "$work/docker"
loaded=$(docker_cli load -i "$docker_archive")
[ "$loaded" = "Loaded image: tolvane:$version" ] || { echo "test-image: docker load said: $loaded" >&2; exit 1; }
echo "test-image: Docker $(docker_cli version --format '{{.Server.Version}}') loaded $(basename "$docker_archive")"
start docker_cli "tolvane:$version"
first_cycle docker_cli
stops_at_once docker_cli "in the pause"
# As Docker before 20.10.10 (Synology DSM 7.1 ships 20.10.3) runs it: clone3
# refused with EPERM, not ENOSYS, so glibc's pthread_create fails rather than
# fall back to clone. The program starts no thread, so its cycle is the same.
echo '{"defaultAction":"SCMP_ACT_ALLOW","syscalls":[{"names":["clone3"],"action":"SCMP_ACT_ERRNO","errnoRet":1}]}' \
  > "$work/no-clone3.json"
plain_options=("${run_options[@]}")
run_options+=(--security-opt "seccomp=$work/no-clone3.json")
start docker_cli "tolvane:$version"
first_cycle docker_cli
echo "test-image: the same with clone3 refused with EPERM by a seccomp profile, as Docker before 20.10.10 refuses it"
stops_at_once docker_cli "in the pause, clone3 refused"
run_options=("${plain_options[@]}")

# The address service accepts the connection and never answers.
kill "$loopback_servers" && wait "$loopback_servers" 2>/dev/null || true
python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 443))
s.listen(16)
open(sys.argv[1], "w").close()
held = []
while True:
    held.append(s.accept()[0])
    with open(sys.argv[1], "a") as f:
        f.write("accepted\n")
' "$work/accepted" &
holder=$!
for _ in $(seq 50); do [ -e "$work/accepted" ] && break; sleep 0.1; done
for engine in podman docker_cli; do
  : > "$work/accepted"
  start "$engine" "$([ "$engine" = podman ] && echo "$image" || echo "tolvane:$version")"
  for _ in $(seq 100); do [ -s "$work/accepted" ] && break; sleep 0.1; done
  [ -s "$work/accepted" ] || { echo "test-image: under $engine the address service was never asked" >&2; exit 1; }
  stops_at_once "$engine" "in an unanswered request"
done

# --- The user's guide's container recipes, as written ------------------------
# Stand-ins for what the guide leaves to the machine: `editor FILE` writes the
# loopback services' settings, `docker run` and docker-compose get the host's
# network (where the services listen) and the test CA's store; /srv is its own.
kill "$holder"
wait "$holder" 2>/dev/null || true  # ended by the signal, as asked
holder=""
loopback_start_servers "$work" "$log"
recipes="$work/recipes"
mkdir -p "$recipes/srv" "$recipes/download"
mount --bind "$recipes/srv" /srv
cp "$docker_archive" packaging/prefs.conf.example "$recipes/download/"
skopeo copy -q "docker-archive:$docker_archive" \
  "docker-archive:$recipes/download/tolvane-$next-image-amd64.tar:tolvane:$next"
printf 'services:\n  tolvane:\n    network_mode: host\n    volumes:\n      - %s:/etc/ssl/certs:ro\n' "$work/trust" \
  > "$recipes/download/docker-compose.override.yml"
editor() { cat "$work/etc-tolvane/prefs.conf" > "$1"; }
docker() {
  if [ "$1" = run ]; then
    shift
    docker_cli run --network host -v "$work/trust:/etc/ssl/certs:ro" "$@"
  else
    docker_cli "$@"
  fi
}
export -f editor docker docker_cli
export work docker_dir DOCKER_HOST="unix://$docker_dir/docker.sock"

# recipe NAME: runs the guide's block NAME; what it printed is in $out.
recipe() {
  bash scripts/guide/recipe.sh README.md "$1" run "$recipes/download" "$work/recipe-$1"
  out=$(cat "$work/recipe-$1.out")
}

# answered IMAGE: the container tolvane runs IMAGE and has printed the
# provider's answer, and the guide's check block shows it.
answered() {
  local expected
  expected=$loopback_first_lines
  for _ in $(seq 100); do
    [ "$(docker_cli logs tolvane 2>&1 || true)" = "$expected" ] && break
    sleep 0.1
  done
  [ "$(docker_cli inspect --format '{{.Config.Image}}' tolvane)" = "$1" ] ||
    { echo "test-image: the container does not run $1" >&2; return 1; }
  recipe container-check
  [ "$out" = "$expected" ] || { echo "test-image: container-check printed:" >&2; echo "$out" >&2; return 1; }
  grep -qx 'provider /nic/update?hostname=home.example' "$log" ||
    { echo "test-image: the provider got no update from $1" >&2; return 1; }
  : > "$log"
}

gone() {
  local ids
  ids=$(docker_cli image ls -q "$1")
  [ -z "$ids" ] || { echo "test-image: $1 is still there" >&2; return 1; }
}

# As a user's Docker, one that has never seen tolvane: the checks' leftovers go.
# shellcheck disable=SC2046
docker_cli rm -f $(docker_cli ps -aq) > /dev/null
docker_cli image rm "tolvane:$version" > /dev/null
[ -z "$(docker_cli image ls -q tolvane)" ] || { echo "test-image: could not remove the image of the checks above" >&2; exit 1; }

recipe container-settings
[ "$(stat -c '%u:%g %a' /srv/tolvane/prefs.conf)" = "0:10001 640" ] ||
  { echo "test-image: container-settings made $(stat -c '%u:%g %a' /srv/tolvane/prefs.conf)" >&2; exit 1; }
recipe docker-load
[ "$out" = "Loaded image: tolvane:$version" ] || { echo "test-image: docker-load printed: $out" >&2; exit 1; }
recipe docker-run
answered "tolvane:$version"
echo "test-image: README, docker run: the settings folder mounted, the provider's answer in docker logs"
recipe docker-update
answered "tolvane:$next"
gone "tolvane:$version"
echo "test-image: README, docker run updated to tolvane:$next, which answered; tolvane:$version removed"

# Compose in place of docker run, from the old version again.
docker_cli rm -f tolvane > /dev/null
recipe docker-load
bash scripts/guide/recipe.sh README.md compose-file > "$recipes/download/docker-compose.yml"
recipe compose-up
answered "tolvane:$version"
echo "test-image: README, docker-compose $(docker-compose version --short 2>/dev/null): up, the provider's answer in docker logs"
recipe compose-update
answered "tolvane:$next"
gone "tolvane:$version"
echo "test-image: README, compose updated to tolvane:$next, which answered; tolvane:$version removed"

# As a NAS's container manager runs the same file (the guide's Synology and
# QNAP steps): the settings uploaded by a NAS user and readable by everybody.
(cd "$recipes/download" && docker-compose down -t 0) > /dev/null 2>&1 ||
  { echo "test-image: docker-compose down failed" >&2; exit 1; }
chown 1026:100 /srv/tolvane /srv/tolvane/prefs.conf
chmod 755 /srv/tolvane
chmod 644 /srv/tolvane/prefs.conf
(cd "$recipes/download" && docker-compose up -d) > /dev/null 2>&1 ||
  { echo "test-image: docker-compose up failed with the NAS's settings file" >&2; exit 1; }
answered "tolvane:$next"
echo "test-image: README, a NAS's container manager: the compose file with a settings file of another user, readable by all, answered"

recipe container-uninstall
[ -z "$(docker_cli ps -aq)" ] || { echo "test-image: container-uninstall left a container" >&2; exit 1; }
[ -z "$(docker_cli image ls -q tolvane)" ] || { echo "test-image: container-uninstall left an image" >&2; exit 1; }
[ ! -e /srv/tolvane ] || { echo "test-image: container-uninstall left /srv/tolvane" >&2; exit 1; }
echo "test-image: README, uninstall: no container, no image, no settings left"
