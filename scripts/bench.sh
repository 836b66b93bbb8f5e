#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each one. With --brief each runs
# once for a moment, so that CI keeps them working (ZQL_BENCH_BRIEF=1 in
# their environment). ZQL_WERROR=ON in the
# environment (CI) makes warnings errors. ZQL_BENCH_TESTS=ON builds the test
# programs too (not run), so that CI's Release build with warnings as errors
# is this one and build_types.sh need not build Release again.
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=""
if [ "${1:-}" = "--brief" ]; then
  min_time="--benchmark_min_time=0.01"
  # Benchmarks whose set-up alone takes seconds (a million rows) read this
  # and build a smaller case.
  export ZQL_BENCH_BRIEF=1
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQL_BENCH=ON -DZQL_TESTS="${ZQL_BENCH_TESTS:-OFF}" \
  -DZQL_WERROR="${ZQL_WERROR:-OFF}"
cmake --build build/release -j "$(nproc)"
shopt -s nullglob
for b in build/release/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" $min_time
done
