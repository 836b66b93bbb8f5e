#!/usr/bin/env bash
# Builds with ThreadSanitizer into build/tsan and runs every test but those
# that misuse a lock on purpose (TSan reports the misuse itself before the
# halt under test); test_zql_threads shares handles between threads against
# the loopback test server. Optional arguments name the build targets (default:
# everything). Thread leaks are not reported: death-test children end with
# _exit while helper threads of the test may still be winding down.
# ZQL_WERROR=ON in the environment (CI) makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZQL_JOBS:-$(nproc)}
cmake -S . -B build/tsan -G Ninja -DZQL_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZQL_WERROR="${ZQL_WERROR:-OFF}"
if [ "$#" -gt 0 ]; then
  cmake --build build/tsan -j "$jobs" --target "$@"
else
  cmake --build build/tsan -j "$jobs"
fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_thread_leaks=0" \
  bash scripts/isolated.sh ctest --test-dir build/tsan -j "$jobs" -E 'Misuse' --no-tests=error --output-on-failure --timeout 600
