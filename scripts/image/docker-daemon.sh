# shellcheck shell=bash
# Sourced by scripts/image/test.sh: Debian's own Docker (docker.io, the 20.10 that
# many NAS boxes still ship) as a test fixture. docker_fixture_start DIR
# starts a containerd and a dockerd of their own, on sockets and in
# directories under DIR, with no iptables, no bridge and the vfs storage
# driver, so nothing of the machine's is touched; docker_cli runs Debian's
# client against them; docker_fixture_stop removes every container, ends
# both daemons and removes DIR, and the run directories that the daemons
# make under /run when they were not there before.
docker_fixture_start() {
  docker_dir=$1
  docker_made_runs=""
  local run
  for run in /run/docker /run/containerd; do [ -e "$run" ] || docker_made_runs="$docker_made_runs $run"; done
  mkdir -p "$docker_dir"
  cat > "$docker_dir/containerd.toml" <<CONF
version = 2
root = "$docker_dir/containerd"
state = "$docker_dir/containerd-state"
[grpc]
  address = "$docker_dir/containerd.sock"
[ttrpc]
  address = "$docker_dir/containerd.sock.ttrpc"
[debug]
  address = "$docker_dir/containerd-debug.sock"
CONF
  echo '{}' > "$docker_dir/daemon.json"
  containerd --config "$docker_dir/containerd.toml" > "$docker_dir/containerd.log" 2>&1 &
  docker_containerd=$!
  for _ in $(seq 100); do [ -S "$docker_dir/containerd.sock" ] && break; sleep 0.1; done
  dockerd --containerd "$docker_dir/containerd.sock" --data-root "$docker_dir/data" --exec-root "$docker_dir/exec" \
    --pidfile "$docker_dir/dockerd.pid" -H "unix://$docker_dir/docker.sock" --config-file "$docker_dir/daemon.json" \
    --iptables=false --ip6tables=false --bridge=none --storage-driver=vfs > "$docker_dir/dockerd.log" 2>&1 &
  docker_daemon=$!
  for _ in $(seq 300); do docker_cli info > /dev/null 2>&1 && return 0; sleep 0.1; done
  echo "docker-daemon: dockerd did not start:" >&2
  tail -n 20 "$docker_dir/dockerd.log" >&2
  return 1
}

docker_cli() { /usr/bin/docker -H "unix://$docker_dir/docker.sock" "$@"; }

docker_fixture_stop() {
  [ -n "${docker_dir:-}" ] || return 0
  local containers
  containers=$(docker_cli ps -aq 2>/dev/null || true)
  # shellcheck disable=SC2086
  [ -z "$containers" ] || docker_cli rm -f $containers > /dev/null 2>&1 || true
  kill "$docker_daemon" 2>/dev/null && wait "$docker_daemon" 2>/dev/null
  kill "$docker_containerd" 2>/dev/null && wait "$docker_containerd" 2>/dev/null
  grep -o " $docker_dir/[^ ]*" /proc/mounts | sort -r | while read -r m; do umount -l "$m" 2>/dev/null; done
  rm -rf "$docker_dir"
  # shellcheck disable=SC2086
  [ -z "$docker_made_runs" ] || rm -rf $docker_made_runs
  docker_dir=""
}
