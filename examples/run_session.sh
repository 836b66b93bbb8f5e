#!/usr/bin/env bash
# Starts the loopback test server, runs one session example against the
# address it prints, and checks that both end well: the example with 0 and
# its logout done, the server by itself once idle.
#   run_session.sh <zql_testsrv_run> <example> [server options]
set -euo pipefail
server=$1 example=$2
shift 2
out=$(mktemp -d)
trap 'rm -rf "$out"; [ -n "${srv_pid:-}" ] && kill "$srv_pid" 2>/dev/null || true' EXIT
coproc srv { exec "$server" --idle-ms 1500 "$@"; }
srv_pid=$srv_PID
read -r -t 10 host port <&"${srv[0]}" || { echo "the server printed no address"; exit 1; }
echo "server at $host:$port"
rc=0
"$example" "$host:$port" >"$out/stdout" 2>"$out/stderr" || rc=$?
cat "$out/stdout" "$out/stderr"
[ "$rc" -eq 0 ] || { echo "the example ended with $rc"; exit 1; }
grep -q '^logout *ok$' "$out/stdout" || { echo "no logout"; exit 1; }
src=0
wait "$srv_pid" || src=$?
srv_pid=
[ "$src" -eq 0 ] || { echo "the server ended with $src"; exit 1; }
echo "session example passed"
