#!/usr/bin/env bash
# The query tool's demonstration: builds the loopback test server and
# zql_query, starts the server with an in-memory SQLite database, loads
# examples/demo.sql into it and runs examples/demo_queries.sql, each
# result printed as a table. The server is stopped by its pid at the end.
#   bash examples/demo.sh                       install what is missing, build in
#                                               build/demo, then run
#   bash examples/demo.sh <zql_testsrv_run> <zql_query>   run prebuilt ones
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ge 2 ]; then
  server=$1 tool=$2
else
  build=$here/../build/demo
  bash "$here/../scripts/install_deps.sh"
  cmake -S "$here/.." -B "$build" -G Ninja -DZQL_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target zql_testsrv_run zql_query >/dev/null
  server=$build/tools/testsrv/zql_testsrv_run tool=$build/examples/zql_query
fi
srv_pid=
trap '[ -n "$srv_pid" ] && kill "$srv_pid" 2>/dev/null || true' EXIT
coproc srv { exec "$server" --engine --idle-ms 5000; }
srv_pid=$srv_PID
read -r -t 10 host port <&"${srv[0]}" || { echo "the server printed no address" >&2; exit 1; }
# The test server takes any password; a real server's comes from ZQL_PASSWORD.
export ZQL_PASSWORD=demo
"$tool" -S "$host:$port" -u SYSDBA -f "$here/demo.sql" >/dev/null
rc=0
"$tool" -S "$host:$port" -u SYSDBA -f "$here/demo_queries.sql" || rc=$?
# The last query fails on purpose (an unknown table): status 1.
[ "$rc" -eq 1 ] || { echo "zql_query ended with $rc, expected 1" >&2; exit 1; }
