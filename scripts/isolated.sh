#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up,
# so no test can reach past this machine (a name lookup, a stray address).
# Where namespaces cannot be made the command runs as it is.
set -euo pipefail
if unshare --net true 2>/dev/null; then
  exec unshare --net bash -c 'ip link set lo up && exec "$@"' isolated "$@"
fi
echo "isolated.sh: no network namespace; running in the host's network" >&2
exec "$@"
