#!/usr/bin/env bash
# Starts the loopback test server, runs a program with the server's
# host:port as its last argument, then stops the server.
#   with_testsrv.sh <zql_testsrv_run> <program> [arguments...]
set -euo pipefail
srv=$1
shift
coproc SRV { exec "$srv" --idle-ms 20000; }
pid=$SRV_PID
trap 'kill "$pid" 2>/dev/null || true' EXIT
if ! read -r -t 30 host port <&"${SRV[0]}"; then
  echo "the test server printed no address"
  exit 1
fi
"$@" "$host:$port"
