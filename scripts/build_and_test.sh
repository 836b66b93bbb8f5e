#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test with ctest. ZQL_WERROR=ON
# in the environment (CI) makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
jobs=$(nproc)
cmake -S . -B build/asan -G Ninja -DZQL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DZQL_WERROR="${ZQL_WERROR:-OFF}"
cmake --build build/asan -j "$jobs"
# Tests talk to loopback only; a namespace of their own keeps it so.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  bash scripts/isolated.sh ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600
