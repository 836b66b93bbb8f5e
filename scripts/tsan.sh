#!/usr/bin/env bash
# Builds with ThreadSanitizer into build/tsan and runs the thread tests:
# every test whose suite name starts with "Tsan". Optional arguments name the
# build targets (default: everything).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZQL_JOBS:-$(nproc)}
cmake -S . -B build/tsan -G Ninja -DZQL_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$#" -gt 0 ]; then
  cmake --build build/tsan -j "$jobs" --target "$@"
else
  cmake --build build/tsan -j "$jobs"
fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan -R '^Tsan' --no-tests=error --output-on-failure --timeout 600
