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
#   user; it must print the provider's answer; the amd64 image under podman
#   with ipVersion 6 and both on a dual-stack loopback must update over IPv6
#   alone and over each family;
# - scripts/release/push-image.sh pushes the OCI archive to Debian's
#   docker-registry, on loopback under the name of packaging/release-address
#   with a certificate of a CA of its own, which only the engines' certs.d
#   folders trust: the registry then has the four tags, each naming the
#   archive's own index, its six platforms; Docker and podman pull the
#   the guide's reference, each as amd64, arm64 and arm/v7, and run it as above;
# - `podman stop` and `docker stop` end it within 2 s with status 0, in the
#   pause and while the address service holds the connection unanswered;
# - the guide's container recipes, as written, under that Docker with Debian's
#   docker-compose standing for `docker compose`: the settings folder, the
#   archive's `docker load` for a machine without a network, `docker pull` and
#   `docker run`, the compose file and `docker compose up`, each followed by
#   its update once the next release is pushed (this index again, each image
#   labelled the next version), the NAS pages' compose files with a NAS's
#   settings (refused while the folder is closed to others), and the
#   uninstall; no block opens an editor, and only the first names the folder;
# - the guide's rootless podman blocks, as a user the test makes (with
#   subordinate ids of its own, removed after): the settings' group is the one
#   /etc/subgid maps 10001 to, a file of the host's group 10001 is refused,
#   and the pulled image answers as that id; then the uninstall.
# Run as root; nothing leaves the machine: the registry is the test's own.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
version=$(sh scripts/common/version.sh)
next=$(sh scripts/common/version.sh next)
# A shipped file's path, and its name alone, as the table names them: NAME
# [ARCH [VERSION]].
shipped() { sh "$top/scripts/release/shipped.sh" path "$@"; }
shipped_name() { sh "$top/scripts/release/shipped.sh" name "$@"; }
archive=$top/$(shipped oci)
provider_host=dyn.image.example
# The registry users pull from, and the tag the guide names: the major
# version, which follows every compatible release.
registry_host=$(cat packaging/release-address)
repository=$registry_host/tolvane
reference=$repository:${version%%.*}
# shellcheck source=scripts/common/loopback-services.sh
. scripts/common/loopback-services.sh
# shellcheck source=scripts/image/podman.sh
. scripts/image/podman.sh
# shellcheck source=scripts/image/docker-daemon.sh
. scripts/image/docker-daemon.sh
# shellcheck source=scripts/common/architectures.sh
. scripts/common/architectures.sh

# index_digest ARCHIVE: the digest of the index an OCI archive holds, as its
# index.json names it; read by archive.py, not the tools under test.
index_digest() {
  python3 scripts/image/archive.py index-digest "$1"
}

# next_release OUT: the tested image of each platform with one change, the
# label of the next version, in an index that the OCI archive OUT names
# tolvane:NEXT, as make image names a release's. Buildah works in a store of
# its own, removed after, so nothing of it is found by the pulls below.
next_release() {
  local store list arch container image
  store=$(mktemp -d /tmp/tolvane-next.XXXXXX)
  nb() { buildah --root "$store/root" --runroot "$store/run" --storage-driver vfs "$@"; }
  list=localhost/tolvane:$next
  nb manifest create "$list" > /dev/null
  for arch in $(arch_names); do
    container=$(nb from --quiet --pull=always --platform "$(arch_field "$arch" 5)" \
      "docker-archive:$(shipped image "$arch")")
    nb config --label "org.opencontainers.image.version=$next" "$container"
    image=$(nb commit --quiet --rm "$container")
    nb manifest add "$list" "containers-storage:$image" > /dev/null
  done
  nb manifest push --all --quiet "$list" "oci-archive:$1:tolvane:$next"
  rm -rf "$store"
}

if [ "${1:-}" != inside ]; then
  [ "$(id -u)" = 0 ] || { echo "test-image: run as root" >&2; exit 1; }
  [ -f "$archive" ] || { echo "test-image: no $archive (make image)" >&2; exit 1; }
  loopback_work test-image
  # The next release, which the guide's update steps pull.
  next_archive=$work/$(shipped_name oci - "$next")

  holds=()
  for arch in $(arch_names); do
    holds+=("$(arch_field "$arch" 5)=$(shipped static "$arch")")
    python3 scripts/image/contents.py "$version" "$(shipped image "$arch")" "${holds[-1]}"
  done
  python3 scripts/image/contents.py "$version" "$archive" "${holds[@]}"
  echo "test-image: the OCI archive holds the table's platforms, and each Docker archive its own, each labelled" \
    "version $version, its one executable its architecture's static file, byte for byte"
  python3 scripts/image/facts.py "$archive" | sort > "$work/facts.first"
  again=$(mktemp -d /tmp/tolvane-image.XXXXXX)
  TOLVANE_IMAGE_DIR="$again" bash scripts/image/build.sh > "$again/log" 2>&1 || { cat "$again/log" >&2; exit 1; }
  python3 scripts/image/facts.py "$again/$(basename "$archive")" | sort > "$work/facts.again"
  for arch in $(arch_names); do
    sha256sum < "$(shipped image "$arch")" | sed "s/-\$/$arch docker archive/" >> "$work/facts.first"
    sha256sum < "$again/$(shipped_name image "$arch")" | sed "s/-\$/$arch docker archive/" >> "$work/facts.again"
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
  i386_qemu=$(arch_qemu i386 | cut -d' ' -f1)
  [ -e "$binfmt/${i386_qemu%-static}" ] || printf ':%s:M::%s:%s:/usr/bin/%s:F' "${i386_qemu%-static}" \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00' \
    '\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' \
    "$i386_qemu" > $binfmt/register
  for qemu in $(for arch in $(arch_names); do arch_qemu "$arch" | sed -n 's/-static .*//p'; done | sort -u); do
    [ -e "$binfmt/$qemu" ] || update-binfmts --enable "$qemu"
  done
  pulled=$(bash scripts/guide/recipe.sh docker-pull)
  [ "$pulled" = "docker pull $reference" ] ||
    { echo "test-image: the guide's docker-pull block is '$pulled', not 'docker pull $reference'" >&2; exit 1; }
  next_release "$next_archive"
  python3 scripts/image/contents.py "$next" "$next_archive" "${holds[@]}"
  [ "$(index_digest "$next_archive")" != "$(index_digest "$archive")" ] ||
    { echo "test-image: the next release's index is the tested one" >&2; exit 1; }
  echo "test-image: the next release, for the update steps: the same platforms and executables, labelled $next"
  loopback_prepare "$work" "$provider_host" image "echo6=$echo6_host"
  loopback_dual_stack "$work" "$provider_host"
  # The registry's CA is not the services' and not in the trust store that
  # the namespace mounts: only the engines' certs.d folders name it, copies
  # of the machine's /etc/docker and /etc/containers mounted over them there.
  sh scripts/common/make-test-pki.sh "$work/registry-pki" registry-ca -- "registry=$registry_host"
  echo "127.0.0.3 $registry_host" >> "$work/hosts"
  for etc in /etc/docker /etc/containers; do
    [ -d "$etc" ] || { echo "test-image: no $etc to mount a copy over (docker.io and podman make them)" >&2; exit 1; }
    cp -a "$etc" "$work/etc-${etc#/etc/}"
    mkdir -p "$work/etc-${etc#/etc/}/certs.d/$registry_host"
    cp "$work/registry-pki/registry-ca.pem" "$work/etc-${etc#/etc/}/certs.d/$registry_host/ca.crt"
  done
  # Readable by the image's user only through its group, as the guide says.
  chown root:10001 "$work/etc-tolvane/prefs.conf"
  chmod 640 "$work/etc-tolvane/prefs.conf"
  # The second build replaced the stored image; the one tested is pulled.
  podman rmi -f "localhost/tolvane:$version" >/dev/null 2>&1 || true
  status=0
  # shellcheck disable=SC2031  # top is this script's; a sourced subshell sets its own
  loopback_run "$0" "$top/$(shipped image amd64)" || status=$?
  for etc in /etc/docker /etc/containers; do
    [ ! -e "$etc/certs.d/$registry_host" ] ||
      { echo "test-image: $etc/certs.d/$registry_host is on the machine: the namespace's copy leaked" >&2; status=1; }
  done
  if [ "$status" = 0 ]; then
    sh scripts/release/tested.sh "$archive" "image check"
    for arch in $(arch_names); do sh scripts/release/tested.sh "$(shipped image "$arch")" "image check"; done
  fi
  exit $status
fi

# --- Inside the namespace -------------------------------------------------
docker_archive=$2
image=""
loopback_work inside
next_archive=$work/$(shipped_name oci - "$next")
log="$work/requests.log"
loopback_enter "$work" "$log"
containers=""
holder=""
registry=""
rootless_user="" rootless_home="" rootless_made=""
# The rootless check's user goes with its processes (its podman's pause
# process holds its namespaces), its subordinate ids and its home.
rootless_cleanup() {
  local pause pids try
  if [ -n "$rootless_made" ]; then
    # Each step says when it fails; the check after the cleanup fails the
    # run if anything of the user is left.
    as_user podman rm -a -f -t 0 > /dev/null || echo "test-image: the user's podman rm failed" >&2
    # podman's pause process holds the user namespace; there only once podman ran.
    pause=""
    [ ! -f "$rootless_home/run/libpod/tmp/pause.pid" ] || pause=$(cat "$rootless_home/run/libpod/tmp/pause.pid")
    [ -z "$pause" ] || kill "$pause" || echo "test-image: could not end podman's pause process $pause" >&2
    for try in $(seq 50); do
      # All processes, then the user's: ps -u fails when it finds none.
      pids=$(ps -e -o pid=,user:32= | awk -v u="$rootless_user" '$2 == u { print $1 }' | xargs)
      [ -z "$pids" ] && break
      # shellcheck disable=SC2086
      [ "$try" != 25 ] || kill $pids || echo "test-image: could not end $pids of $rootless_user" >&2
      sleep 0.1
    done
    usermod --del-subuids "$rootless_first-$((rootless_first + 65535))" \
      --del-subgids "$rootless_first-$((rootless_first + 65535))" "$rootless_user" ||
      echo "test-image: could not remove the subordinate ids of $rootless_user" >&2
    userdel "$rootless_user" || echo "test-image: could not remove the user $rootless_user" >&2
    rootless_made=""
  fi
  [ -z "$rootless_home" ] || rm -rf "$rootless_home"
}
trap 'rootless_cleanup; podman rm -f -t 0 $containers >/dev/null 2>&1 || true; podman rmi -f $image >/dev/null 2>&1 || true; docker_fixture_stop; kill $loopback_servers $holder $registry 2>/dev/null || true; rm -f "$podman_conf"' EXIT
mount --bind "$work/etc-docker" /etc/docker
mount --bind "$work/etc-containers" /etc/containers

run_options=(--read-only --cap-drop ALL --security-opt no-new-privileges --network host
  -v "$work/trust:/etc/ssl/certs:ro" -v "$work/etc-tolvane/prefs.conf:/etc/tolvane/prefs.conf:ro")

# start ENGINE IMAGE [OPTION...]: a container of IMAGE, its id in $container.
start() {
  container=$("$1" run -d "${run_options[@]}" "${@:3}" "$2")
  [ "$1" = podman ] && containers="$containers $container"
  return 0
}

# logged ENGINE N: the container has printed N lines or more, all of them
# in $work/logged.
logged() {
  "$1" logs "$container" > "$work/logged" 2>&1
  loopback_has_lines "$work/logged" "$2"
}

# first_cycle ENGINE [WHAT]: the container of WHAT (the amd64 image) prints
# the provider's answer, as user 10001, with no capability, on a read-only root.
first_cycle() {
  local engine=$1 printed user capabilities read_only came=yes
  loopback_wait 10 "the first cycle of the ${2:-amd64 image} under $engine" logged "$engine" 2 || came=""
  printed=$(cat "$work/logged")
  if [ -z "$came" ] || [ "$printed" != "$loopback_first_lines" ]; then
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
  read_only=$("$engine" inspect --format '{{.HostConfig.ReadonlyRootfs}}' "$container")
  case "$user" in
    *10001*) ;;
    *) echo "test-image: under $engine the program runs as '$user', not 10001" >&2; return 1 ;;
  esac
  [ "$capabilities" = "[]" ] || { echo "test-image: under $engine capabilities $capabilities" >&2; return 1; }
  [ "$read_only" = true ] || { echo "test-image: under $engine the root is not read-only" >&2; return 1; }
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
  if [ "$took" -ge 2000 ] || [ "$status" != 0 ]; then
    echo "test-image: it must end within 2 s with status 0" >&2
    return 1
  fi
}

# Debian's docker-registry on 127.0.0.3:443, under the project's registry
# name, its files in the work directory.
mkdir -p "$work/registry/store"
cat > "$work/registry/config.yml" <<CONF
version: 0.1
log:
  level: warn
  accesslog:
    disabled: true
storage:
  filesystem:
    rootdirectory: $work/registry/store
http:
  addr: 127.0.0.3:443
  tls:
    certificate: $work/registry-pki/registry.pem
    key: $work/registry-pki/registry.key
CONF
docker-registry serve "$work/registry/config.yml" > "$work/registry/log" 2>&1 &
registry=$!
loopback_listening 127.0.0.3 "docker-registry" "$work/registry/log"

# registry_has FOLLOWING [NEXT]: the registry's tags are the tested version's,
# NEXT's version's when given, and those that follow releases (X.Y, X and
# latest), and no other; each names, byte for byte, the index of its archive:
# the tested one, NEXT, FOLLOWING.
registry_has() {
  local pairs=("$version=$archive" "${version%.*}=$1" "${version%%.*}=$1" "latest=$1") pair tag wanted got tags
  [ -z "${2:-}" ] || pairs+=("$next=$2")
  tags=$(skopeo list-tags "docker://$repository" | python3 -c 'import json, sys; print(*sorted(json.load(sys.stdin)["Tags"]))')
  wanted=$(for pair in "${pairs[@]}"; do echo "${pair%%=*}"; done | LC_ALL=C sort | xargs)
  [ "$tags" = "$wanted" ] || { echo "test-image: the registry has the tags '$tags', not '$wanted'" >&2; return 1; }
  for pair in "${pairs[@]}"; do
    tag=${pair%%=*}
    wanted=$(index_digest "${pair#*=}")
    skopeo inspect --raw "docker://$repository:$tag" > "$work/registry/raw"
    got=sha256:$(sha256sum < "$work/registry/raw" | cut -c1-64)
    [ "$got" = "$wanted" ] || { echo "test-image: $repository:$tag is $got, not $wanted" >&2; return 1; }
  done
}

# push ARCHIVE VERSION: the release's push, its line kept for the log.
push() {
  pushed=$(sh scripts/release/push-image.sh "$1" "$repository" "$2")
}

push "$archive" "$version"
registry_has "$archive"
skopeo inspect --raw "docker://$reference" > "$work/registry/raw"
platforms=$(python3 -c '
import json, sys
index = json.load(open(sys.argv[1]))
assert index["mediaType"] == "application/vnd.oci.image.index.v1+json", index["mediaType"]
print(*sorted("/".join(filter(None, (m["platform"]["os"], m["platform"]["architecture"], m["platform"].get("variant"))))
              for m in index["manifests"]))' "$work/registry/raw")
wanted=$(for arch in $(arch_names); do arch_field "$arch" 5; done | LC_ALL=C sort | xargs)
[ "$platforms" = "$wanted" ] || { echo "test-image: $reference holds '$platforms', not '$wanted'" >&2; exit 1; }
# The trust store does not know the registry's CA: the pulls below rely on certs.d.
mkdir "$work/registry/no-certs"
if skopeo inspect --raw --cert-dir "$work/registry/no-certs" "docker://$reference" > /dev/null 2>&1; then
  echo "test-image: the registry is trusted without the certs.d folders" >&2
  exit 1
fi
echo "$pushed"
echo "test-image: skopeo list-tags: $(skopeo list-tags "docker://$repository" | python3 -c 'import json, sys; print(*json.load(sys.stdin)["Tags"])');" \
  "each tag the tested archive's index $(index_digest "$archive"), byte for byte; $reference holds $platforms"

# manifest_of PLATFORM: the digest of PLATFORM's manifest in the tested index.
manifest_of() {
  awk -v p="$1" '$1 == p { print $2 }' "$work/facts.first"
}

# Each platform's image under podman, pulled anew from its Docker archive and
# the OCI archive, and three from the registry by the the guide's reference
# (amd64's last, for the checks below); then Debian's Docker, from the
# registry.
for arch in $(arch_names | tac); do
  platform=$(arch_field "$arch" 5)
  # On the core of the board it is for: the qemu that binfmt_misc starts
  # takes it from QEMU_CPU.
  cpu=$(arch_qemu_cpu "$arch")
  cpu_env=()
  [ -z "$cpu" ] || cpu_env=(--env "QEMU_CPU=$cpu")
  sources=("docker-archive:$top/$(shipped image "$arch")" "oci-archive:$archive")
  case "$arch" in amd64 | arm64 | armhf) sources+=("$reference") ;; esac
  for from in "${sources[@]}"; do
    [ -z "$image" ] || podman rmi -f "$image" >/dev/null
    if [ "$from" = "$reference" ]; then
      options=()
      [ "$arch" = amd64 ] || options=(--platform "$platform")
      image=$(podman pull -q "${options[@]}" "$from")
      podman image inspect --format '{{range .RepoDigests}}{{println .}}{{end}}' "$image" |
        grep -qx "$repository@$(manifest_of "$platform")" ||
        { echo "test-image: podman pulled for $platform no manifest $(manifest_of "$platform") of the tested index" >&2; exit 1; }
      what="$arch image pulled as $platform from $from"
    else
      image=$(podman pull -q --platform "$platform" "$from")
      what="$arch image from the ${from%%:*}"
    fi
    start podman "$image" "${cpu_env[@]}"
    first_cycle podman "$what"
    stops_at_once podman "in the pause"
  done
done
# The settings key ipVersion on the dual-stack loopback, under podman, the
# amd64 image pulled last: with 6 it updates over IPv6 alone, with both over
# each family (without the key, over IPv4, as above).
ipv6_options=()
for option in "${run_options[@]}"; do
  case "$option" in *:/etc/tolvane/prefs.conf:ro) option="$work/prefs-ipv6.conf:/etc/tolvane/prefs.conf:ro" ;; esac
  ipv6_options+=("$option")
done
for entry in "${loopback_ipv6_cases[@]:1}"; do
  loopback_ipv6_settings "$entry" "$work/etc-tolvane/prefs.conf" "$work/prefs-ipv6.conf"
  chown root:10001 "$work/prefs-ipv6.conf"
  chmod 640 "$work/prefs-ipv6.conf"
  : > "$log"
  container=$(podman run -d "${ipv6_options[@]}" "$image")
  containers="$containers $container"
  what="test-image: under podman the amd64 image, $loopback_key"
  loopback_wait 10 "the first cycle of $what" logged podman "$loopback_lines" ||
    { cat "$work/logged" >&2; exit 1; }
  loopback_judge "$what" "$loopback_expected" "$work/logged" "$loopback_requests"
  sed 's/^/  | /' "$work/logged"
  sed 's/^/  > /' "$log"
  stops_at_once podman "in the pause"
done
loopback_lines=2

docker_fixture_start "$work/docker"
docker_version=$(docker_cli version --format '{{.Server.Version}}')
for arch in armhf arm64 amd64; do
  platform=$(arch_field "$arch" 5)
  options=()
  [ "$arch" = amd64 ] || options=(--platform "$platform")
  cpu=$(arch_qemu_cpu "$arch")
  cpu_env=()
  [ -z "$cpu" ] || cpu_env=(--env "QEMU_CPU=$cpu")
  docker_cli pull "${options[@]}" "$reference" > "$work/docker-pull"
  grep -qx "Digest: $(index_digest "$archive")" "$work/docker-pull" ||
    { echo "test-image: docker pull of $reference got:" >&2; cat "$work/docker-pull" >&2; exit 1; }
  pulled=$(docker_cli image inspect --format '{{.Os}}/{{.Architecture}}{{if .Variant}}/{{.Variant}}{{end}}' "$reference")
  [ "$pulled" = "$platform" ] || { echo "test-image: Docker pulled $pulled for $platform" >&2; exit 1; }
  start docker_cli "$reference" "${options[@]}" "${cpu_env[@]}"
  first_cycle docker_cli "$arch image pulled as $platform from $reference by Docker $docker_version"
  stops_at_once docker_cli "in the pause"
done
# As Docker before 20.10.10 (Synology DSM 7.1 ships 20.10.3) runs it: clone3
# refused with EPERM, not ENOSYS, so glibc's pthread_create fails rather than
# fall back to clone. The program starts no thread, so its cycle is the same.
echo '{"defaultAction":"SCMP_ACT_ALLOW","syscalls":[{"names":["clone3"],"action":"SCMP_ACT_ERRNO","errnoRet":1}]}' \
  > "$work/no-clone3.json"
plain_options=("${run_options[@]}")
run_options+=(--security-opt "seccomp=$work/no-clone3.json")
start docker_cli "$reference"
first_cycle docker_cli
echo "test-image: the same with clone3 refused with EPERM by a seccomp profile, as Docker before 20.10.10 refuses it"
stops_at_once docker_cli "in the pause, clone3 refused"
run_options=("${plain_options[@]}")

# The address service accepts the connection and never answers.
if kill "$loopback_servers"; then wait "$loopback_servers" 2>/dev/null || true; fi
# The checks' servers' silent service, its "web accepted" in the log.
loopback_serve "$work/accepted" "$work/silent.out" "silent,name=web,address=127.0.0.1" || exit 1
holder=$loopback_pid
for engine in podman docker_cli; do
  : > "$work/accepted"
  start "$engine" "$([ "$engine" = podman ] && echo "$image" || echo "$reference")"
  loopback_wait 10 "the connection of the image under $engine to the address service" grep -qx 'web accepted' "$work/accepted" ||
    { echo "test-image: under $engine the address service was never asked" >&2; exit 1; }
  stops_at_once "$engine" "in an unanswered request"
done

# --- The user's guide's container recipes, as written ------------------------
# Stand-ins for what the guide leaves to the machine and the user: filling in
# the settings writes the loopback services' ones into the file, its owner,
# group and mode kept (as nano and vi keep them); `docker run` and
# docker-compose get the host's network (where the services listen) and the
# test CA's store, the latter from a file of the test's own, so that the
# user's folder holds only what the guide puts there; Debian's docker-compose
# stands for `docker compose`; /srv is its own.
kill "$holder"
wait "$holder" 2>/dev/null || true  # ended by the signal, as asked
holder=""
loopback_start_servers "$work" "$log"
recipes="$work/recipes"
folder=/srv/tolvane
mkdir -p "$recipes/srv" "$recipes/download"
mount --bind "$recipes/srv" /srv
cp "$docker_archive" packaging/prefs.conf.example "$recipes/download/"
printf 'services:\n  tolvane:\n    network_mode: host\n    volumes:\n      - %s:/etc/ssl/certs:ro\n' "$work/trust" \
  > "$work/compose-override.yml"
fill_in() { cat "$work/etc-tolvane/prefs.conf" > "$1"; }
docker() {
  case "$1" in
    run) shift; docker_cli run --network host -v "$work/trust:/etc/ssl/certs:ro" "$@" ;;
    compose) shift; COMPOSE_FILE="docker-compose.yml:$work/compose-override.yml" docker-compose "$@" ;;
    *) docker_cli "$@" ;;
  esac
}
export -f docker docker_cli
export work docker_dir DOCKER_HOST="unix://$docker_dir/docker.sock"

# The blocks as a user pastes them: none opens an editor (which not every
# system has, and which would hold the commands after it), and none but the
# first names the folder, so another folder is written in one place.
for name in container-settings docker-run compose-file docker-update compose-update container-uninstall \
  podman-rootless-settings podman-rootless-run; do
  block=$(bash scripts/guide/recipe.sh "$name")
  if grep -Eq '(^|[;&|(] *)(editor|nano|vi|vim|sensible-editor)( |$)' <<< "$block"; then
    echo "test-image: the guide's block $name opens an editor:" >&2
    echo "$block" >&2
    exit 1
  fi
  if [ "$name" != container-settings ] && grep -q "$folder" <<< "$block"; then
    echo "test-image: the guide's block $name names $folder; it runs in the folder and calls it \$PWD or ." >&2
    exit 1
  fi
done

# recipe NAME [DIR]: runs the guide's block NAME in DIR, the settings folder
# by default; what it printed is in $out.
recipe() {
  bash scripts/guide/recipe.sh "$1" run "${2:-$folder}" "$work/recipe-$1"
  out=$(cat "$work/recipe-$1.out")
}

# answered IMAGE VERSION: the container tolvane runs IMAGE, labelled VERSION,
# and has printed the provider's answer, and the guide's check block shows it;
# its image's id is in $running.
answered() {
  local expected ran
  expected=$loopback_first_lines
  for _ in $(seq 100); do
    [ "$(docker_cli logs tolvane 2>&1 || true)" = "$expected" ] && break
    sleep 0.1
  done
  ran=$(docker_cli inspect --format '{{.Config.Image}} {{index .Config.Labels "org.opencontainers.image.version"}}' tolvane)
  [ "$ran" = "$1 $2" ] || { echo "test-image: the container runs $ran, not $1 $2" >&2; return 1; }
  running=$(docker_cli inspect --format '{{.Image}}' tolvane)
  recipe container-check
  [ "$out" = "$expected" ] || { echo "test-image: container-check printed:" >&2; echo "$out" >&2; return 1; }
  grep -qx 'provider /nic/update?hostname=home.example' "$log" ||
    { echo "test-image: the provider got no update from $1" >&2; return 1; }
  : > "$log"
}

# gone ID: Docker no longer has the image ID.
gone() {
  local ids
  ids=$(docker_cli image ls -aq --no-trunc)
  ! grep -qx "$1" <<< "$ids" || { echo "test-image: the image $1 is still there" >&2; return 1; }
}

# modes WHAT WANTED: the owner, group and mode of the settings folder and file
# are WANTED ("UID:GID MODE UID:GID MODE").
modes() {
  local got
  got=$(stat -c '%u:%g %a' "$2/settings" "$2/settings/prefs.conf" | xargs)
  [ "$got" = "$3" ] || { echo "test-image: $1 left $2/settings and its prefs.conf as '$got', not '$3'" >&2; return 1; }
}

# As a user's Docker, one that has never seen tolvane: the checks' leftovers go.
# shellcheck disable=SC2046
docker_cli rm -f $(docker_cli ps -aq) > /dev/null
docker_cli image prune -a -f > /dev/null
[ -z "$(docker_cli image ls -aq)" ] || { echo "test-image: could not remove the images of the checks above" >&2; exit 1; }

recipe container-settings "$recipes/download"
modes container-settings "$folder" "0:0 755 0:10001 640"
cmp -s packaging/prefs.conf.example "$folder/settings/prefs.conf" ||
  { echo "test-image: container-settings did not copy prefs.conf.example" >&2; exit 1; }
fill_in "$folder/settings/prefs.conf"
modes "filling in the settings" "$folder" "0:0 755 0:10001 640"

# Without a network: the archive loaded, and the guide's docker run with the
# name it printed in place of the registry's, as the guide says.
recipe docker-load "$recipes/download"
[ "$out" = "Loaded image: tolvane:$version" ] || { echo "test-image: docker-load printed: $out" >&2; exit 1; }
bash scripts/guide/recipe.sh docker-run > "$work/offline-run.sh"
sed -i "s|^  $reference\$|  tolvane:$version|" "$work/offline-run.sh"
grep -qx "  tolvane:$version" "$work/offline-run.sh" ||
  { echo "test-image: the guide's docker-run block does not end with $reference" >&2; exit 1; }
(cd "$folder" && bash -e "$work/offline-run.sh") > /dev/null
answered "tolvane:$version" "$version"
docker_cli rm -f tolvane > /dev/null
docker_cli image rm "tolvane:$version" > /dev/null
echo "test-image: the guide, without a network: docker load of $(basename "$docker_archive"), then docker run of" \
  "tolvane:$version, which answered"

recipe docker-pull "$recipes/download"
[ "$(echo "$out" | tail -n 1)" = "$reference" ] || { echo "test-image: docker-pull printed: $out" >&2; exit 1; }
recipe docker-run
answered "$reference" "$version"
echo "test-image: the guide, docker pull and docker run: $reference, version $version, the settings folder mounted" \
  "as \$PWD/settings, the provider's answer in docker logs"
old=$running
push "$next_archive" "$next"
echo "$pushed"
registry_has "$next_archive" "$next_archive"
echo "test-image: the next release pushed: $next, ${version%.*}, ${version%%.*} and latest name its index, $version still the tested one"
recipe docker-update
answered "$reference" "$next"
gone "$old"
echo "test-image: the guide, docker run updated: $reference is now version $next, which answered; the old image removed"

# Compose in place of docker run, from the tested release again: its push
# moves the tags back.
docker_cli rm -f tolvane > /dev/null
docker_cli image rm "$reference" > /dev/null
push "$archive" "$version"
registry_has "$archive" "$next_archive"
bash scripts/guide/recipe.sh compose-file > "$folder/docker-compose.yml"
recipe compose-up
answered "$reference" "$version"
echo "test-image: the guide, docker compose (docker-compose $(docker-compose version --short 2>/dev/null)): up pulled" \
  "$reference, version $version, ./settings mounted, the provider's answer in docker logs"
old=$running
push "$next_archive" "$next"
recipe compose-update
answered "$reference" "$next"
gone "$old"
echo "test-image: the guide, compose updated: pull and up ran version $next, which answered; the old image removed"

# As a NAS's container manager runs the guide's compose files (Synology's,
# with ./settings, and QNAP's, with the settings folder's full path, here
# the test's folder in its place): the folder and file uploaded by a NAS
# user, the file readable by everybody. First with the folder closed to
# others, as a folder that only administrators open may be: 10001 cannot
# reach the file. Then open to all.
nas_up() {
  (cd "$folder" && docker compose down -t 0 && docker compose up -d) > "$work/nas-compose" 2>&1 ||
    { echo "test-image: docker-compose failed with the NAS's settings:" >&2; cat "$work/nas-compose" >&2; return 1; }
}
nas_path=/share/Container/tolvane/settings
# nas_logged N: the NAS's container has printed N lines (in $work/logged).
nas_logged() {
  docker_cli logs tolvane > "$work/logged" 2>&1
  loopback_has_lines "$work/logged" "$1"
}
for name in nas-compose-file nas-compose-qnap; do
  bash scripts/guide/recipe.sh "$name" > "$work/$name.yml"
  if [ "$name" = nas-compose-qnap ]; then
    [ "$(grep -c "^      - $nas_path:/etc/tolvane:ro\$" "$work/$name.yml")" = 1 ] ||
      { echo "test-image: the guide's $name does not mount $nas_path:" >&2; cat "$work/$name.yml" >&2; exit 1; }
    sed -i "s|^      - $nas_path:|      - $folder/settings:|" "$work/$name.yml"
  fi
  cp "$work/$name.yml" "$folder/docker-compose.yml"
  chown 1026:100 "$folder/settings" "$folder/settings/prefs.conf"
  chmod 750 "$folder/settings"
  chmod 644 "$folder/settings/prefs.conf"
  nas_up
  loopback_wait 10 "the first cycle of the guide's $name" nas_logged 2 || exit 1
  closed=$(sed -n 2p "$work/logged")
  [ "$closed" = "Settings file /etc/tolvane/prefs.conf cannot be read (Permission denied), so key urlUpdate is missing." ] ||
    { echo "test-image: $name, with the NAS's folder closed to others, the container printed '$closed'" >&2; exit 1; }
  chmod 755 "$folder/settings"
  nas_up
  answered "$reference" "$next"
  echo "test-image: the guide's $name, as a NAS's container manager runs it, with the settings of another user:" \
    "with the folder closed to others '$closed', with the folder and file readable by all, the provider's answer"
done

recipe container-uninstall
[ -z "$(docker_cli ps -aq)" ] || { echo "test-image: container-uninstall left a container" >&2; exit 1; }
[ -z "$(docker_cli image ls -aq)" ] || { echo "test-image: container-uninstall left an image" >&2; exit 1; }
[ ! -e "$folder" ] || { echo "test-image: container-uninstall left $folder: $(ls -A "$folder")" >&2; exit 1; }
echo "test-image: the guide, uninstall: no container, no image, no settings, no folder left"

# --- Rootless podman, the guide's blocks as a user runs them -----------------
# A user of the test's own, with subordinate ids of its own (removed at the
# end), runs the guide's rootless blocks in its home, with the stand-ins
# above: podman run gets the host's network and the test CA's store, a copy
# in the user's home, and the uninstall block's docker is podman. Its podman
# pulls from the registry above, as the guide's reference says.
rootless_user=tolvane-rl$$
rootless_home=$(mktemp -d /tmp/tolvane-rootless.XXXXXX)
rootless_first=$(awk -F: 'BEGIN { m = 100000 } $2 + $3 > m { m = $2 + $3 } END { print m }' /etc/subuid /etc/subgid)
useradd --system --no-create-home --home-dir "$rootless_home" --shell /bin/bash "$rootless_user"
rootless_made=yes
usermod --add-subuids "$rootless_first-$((rootless_first + 65535))" \
  --add-subgids "$rootless_first-$((rootless_first + 65535))" "$rootless_user"
mkdir -m 700 "$rootless_home/run"
mkdir "$rootless_home/download"
cp packaging/prefs.conf.example "$rootless_home/download/"
# The guide and its runner as copies the user can read wherever the tree is.
mkdir -p "$rootless_home/guide/docs" "$rootless_home/guide/scripts/guide"
cp README.md "$rootless_home/guide/"
cp docs/*.md "$rootless_home/guide/docs/"
cp scripts/guide/recipe.sh "$rootless_home/guide/scripts/guide/"
cp -a "$work/trust" "$rootless_home/trust"
cp "$podman_conf" "$rootless_home/containers.conf"
chown -R "$rootless_user:" "$rootless_home/run" "$rootless_home/download" "$rootless_home/containers.conf"
chown "$rootless_user:" "$rootless_home"
rootless_uid=$(id -u "$rootless_user")
# What the container's 10001 is on the host, from the ranges just given:
# 0 is the user itself, 1 the first subordinate id.
rootless_10001=$((rootless_first + 10000))

# as_user COMMAND...: COMMAND as the test's user, in its home, in a login's
# environment of its own, with the stand-ins.
# shellcheck disable=SC2317  # the stand-ins run in the user's shell, through export -f
as_user() {
  (
    podman() {
      if [ "$1" = run ]; then
        shift
        command podman run --network host -v "$rootless_home/trust:/etc/ssl/certs:ro" "$@"
      else
        command podman "$@"
      fi
    }
    docker() { podman "$@"; }
    export -f podman docker
    cd "$rootless_home"
    runuser -u "$rootless_user" -- env HOME="$rootless_home" XDG_RUNTIME_DIR="$rootless_home/run" \
      CONTAINERS_CONF="$rootless_home/containers.conf" rootless_home="$rootless_home" "$@"
  )
}

# user_recipe NAME DIR: the guide's block NAME as the test's user, in DIR.
user_recipe() {
  as_user bash guide/scripts/guide/recipe.sh "$1" run "$2" "$rootless_home/recipe-$1"
  out=$(cat "$rootless_home/recipe-$1.out")
}

# user_logs: the container tolvane's lines, once it has printed two or 10 s
# have passed.
user_logs() {
  for _ in $(seq 100); do
    [ "$(as_user podman logs tolvane 2>&1 | wc -l)" -ge 2 ] && break
    sleep 0.1
  done
  as_user podman logs tolvane 2>&1
}

# The test user's podman works at all: else the failure is the machine's.
if ! as_user podman unshare cat /proc/self/gid_map > "$work/rootless-map" 2>&1; then
  echo "test-image: rootless podman cannot start here (uidmap, /etc/subuid and /etc/subgid, user namespaces):" >&2
  cat "$work/rootless-map" >&2
  exit 1
fi
user_recipe podman-rootless-settings "$rootless_home/download"
modes podman-rootless-settings "$rootless_home/tolvane" "$rootless_uid:$rootless_10001 750 $rootless_uid:$rootless_10001 640"
fill_in "$rootless_home/tolvane/settings/prefs.conf"
modes "filling in the settings" "$rootless_home/tolvane" "$rootless_uid:$rootless_10001 750 $rootless_uid:$rootless_10001 640"

# As the rootful block leaves the file, group 10001 on the host: closed to
# the rootless container, which is why the guide gives it a block of its own.
chgrp 10001 "$rootless_home/tolvane/settings/prefs.conf"
user_recipe podman-rootless-run "$rootless_home/tolvane"
closed=$(user_logs | sed -n 2p)
[ "$closed" = "Settings file /etc/tolvane/prefs.conf cannot be read (Permission denied), so key urlUpdate is missing." ] ||
  { echo "test-image: rootless, the file of the host's group 10001 gave '$closed'" >&2; exit 1; }
as_user podman rm -f -t 0 tolvane > /dev/null
as_user podman image rm "$reference" > /dev/null
chgrp "$rootless_10001" "$rootless_home/tolvane/settings/prefs.conf"
: > "$log"

user_recipe podman-rootless-run "$rootless_home/tolvane"
printed=$(user_logs)
[ "$printed" = "$loopback_first_lines" ] ||
  { echo "test-image: rootless podman's container printed:" >&2; echo "${printed:-(nothing)}" >&2; exit 1; }
grep -qx 'provider /nic/update?hostname=home.example' "$log" ||
  { echo "test-image: rootless podman's container sent no update" >&2; exit 1; }
user=$(as_user podman top tolvane huser user | tail -n 1 | xargs)
[ "$user" = "$rootless_10001 tolvane" ] ||
  { echo "test-image: rootless, the program runs as '$user' on the host, not $rootless_10001 (10001 inside)" >&2; exit 1; }
facts=$(as_user podman inspect --format '{{.EffectiveCaps}} {{.HostConfig.ReadonlyRootfs}}' tolvane)
[ "$facts" = "[] true" ] || { echo "test-image: rootless, capabilities and read-only root: $facts" >&2; exit 1; }
echo "test-image: the guide, rootless podman as user $rootless_uid: the settings $rootless_uid:$rootless_10001 750/640" \
  "(10001 inside, by /etc/subgid), host group 10001 refused ('$closed'); pulled $reference, read-only, no" \
  "capabilities, as host user $rootless_10001, printed the provider's answer"

user_recipe container-uninstall "$rootless_home/tolvane"
[ -z "$(as_user podman ps -aq)" ] || { echo "test-image: rootless, container-uninstall left a container" >&2; exit 1; }
[ -z "$(as_user podman image ls -aq)" ] || { echo "test-image: rootless, container-uninstall left an image" >&2; exit 1; }
[ ! -e "$rootless_home/tolvane" ] ||
  { echo "test-image: rootless, container-uninstall left ~/tolvane: $(ls -A "$rootless_home/tolvane")" >&2; exit 1; }
echo "test-image: the guide, rootless uninstall (podman for docker): no container, no image, no ~/tolvane left"
rootless_cleanup
if id "$rootless_user" > /dev/null 2>&1 || grep -q "^$rootless_user:" /etc/subuid /etc/subgid || [ -e "$rootless_home" ]; then
  echo "test-image: the rootless check's user $rootless_user, its subordinate ids or its home are still there" >&2
  exit 1
fi
