#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with clang in build/fuzz and runs
# each for a short while (seconds as the first argument, default 30) from its
# seeds in fuzz/corpus/<name>/; a target without that folder is an error.
# Every sanitizer report ends the target's run and fails the script: a failing
# target's whole log is printed, a passing one's last lines. The logs stay in
# build/fuzz/logs/. ZQL_WERROR=ON in the environment (CI) makes warnings
# errors.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
jobs=${ZQL_JOBS:-$(nproc)}

missing=0
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  if [ ! -d "fuzz/corpus/$name" ] || [ -z "$(ls -A "fuzz/corpus/$name")" ]; then
    echo "fuzz_$name has no seeds: fuzz/corpus/$name/ is missing or empty"
    missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1

# The caller's options first, so that the fatal ones below win.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}halt_on_error=1:abort_on_error=1:detect_leaks=1"

cmake -S . -B build/fuzz -G Ninja -DZQL_FUZZ=ON -DZQL_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZQL_WERROR="${ZQL_WERROR:-OFF}"
cmake --build build/fuzz -j "$jobs"
logs=build/fuzz/logs
mkdir -p "$logs"
shopt -s nullglob
ran=0
for bin in build/fuzz/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/fuzz_}
  if [ ! -f "fuzz/$name.cpp" ]; then continue; fi  # a target whose source is gone
  corpus=$(mktemp -d)
  cp -r "fuzz/corpus/$name/." "$corpus/"
  log="$logs/fuzz_$name.log"
  echo "== fuzz_$name for ${secs}s"
  rc=0
  "$bin" -max_total_time="$secs" -max_len=4096 -print_final_stats=0 \
    -artifact_prefix=build/fuzz/ "$corpus" >"$log" 2>&1 || rc=$?
  rm -rf "$corpus"
  # A report that a sanitizer printed without stopping still fails the run.
  if [ "$rc" -eq 0 ] && grep -qE 'runtime error:|ERROR: [A-Za-z]+Sanitizer' "$log"; then rc=1; fi
  if [ "$rc" -ne 0 ]; then
    echo "fuzz_$name failed ($rc); its whole log ($log):"
    cat "$log"
    exit "$rc"
  fi
  tail -n 3 "$log"
  ran=$((ran + 1))
done
if [ "$ran" -eq 0 ]; then
  echo "no fuzz target was built"
  exit 1
fi
echo "$ran fuzz targets ran without a report"
