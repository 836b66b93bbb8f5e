#!/usr/bin/env bash
# Runs the query tool's demonstration with prebuilt binaries and compares
# what it prints, statement times left out, with demo_expected.txt.
#   run_demo_test.sh <zql_testsrv_run> <zql_query>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
bash "$here/demo.sh" "$1" "$2" >"$out" 2>&1
sed '/^Time: [0-9.]* ms$/d' "$out" | diff -u "$here/demo_expected.txt" - || {
  echo "the demonstration's output differs from demo_expected.txt"
  exit 1
}
echo "query demonstration passed"
