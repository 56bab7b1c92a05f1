#!/bin/sh
# The container engine as the image check's recipes meet it: on PATH as
# docker (and, for the rootless user, as podman too), so that the guide's
# blocks run as written while this adds what the guide leaves to the
# machine. `run` gets the host's network, where the loopback services
# listen, and the test CA's store; `docker compose` is Debian's
# docker-compose, with a compose file of the check's own that adds the same
# beside the folder's; anything else goes to the engine unchanged.
#
#   STAND_IN_ENGINE   what docker stands for: docker, or podman for the user
#   STAND_IN_TRUST    the trust store mounted over the image's
#   STAND_IN_COMPOSE  the compose file added to the folder's own (docker)
set -eu
engine=${STAND_IN_ENGINE:?the engine docker stands for}
trust=${STAND_IN_TRUST:?the trust store the containers get}
case "${1:-}" in
  run)
    shift
    exec "/usr/bin/$engine" run --network host -v "$trust:/etc/ssl/certs:ro" "$@" ;;
  compose)
    [ "$engine" = docker ] || { echo "engine-stand-in: no compose for $engine" >&2; exit 1; }
    shift
    COMPOSE_FILE="docker-compose.yml:${STAND_IN_COMPOSE:?the compose file of the check}" exec docker-compose "$@" ;;
  *)
    exec "/usr/bin/$engine" "$@" ;;
esac
