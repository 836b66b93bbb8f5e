#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with clang in build/fuzz and runs
# each for a short while (seconds as the first argument, default 30) from its
# seeds in fuzz/corpus/<name>/; a target without that folder is an error.
# Every sanitizer report ends the target's run and fails the script: a failing
# target's whole log is printed, a passing one's last lines. The logs stay in
# build/fuzz/logs/. Targets run ZQL_FUZZ_PAR at a time (default half the
# cores). ZQL_WERROR=ON in the environment (CI) makes warnings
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
# Targets are single-threaded and each has its own time budget, so several
# run at once (half the cores: the other half keeps their timing honest).
par=${ZQL_FUZZ_PAR:-$(((jobs + 1) / 2))}

# Runs one target; its exit code is written to $logs/fuzz_<name>.rc.
run_one() {
  local bin=$1 name=$2
  local corpus log rc=0
  corpus=$(mktemp -d)
  cp -r "fuzz/corpus/$name/." "$corpus/"
  log="$logs/fuzz_$name.log"
  "$bin" -max_total_time="$secs" -max_len=4096 -print_final_stats=0 \
    -artifact_prefix="build/fuzz/$name-" "$corpus" >"$log" 2>&1 || rc=$?
  rm -rf "$corpus"
  # A report that a sanitizer printed without stopping still fails the run.
  if [ "$rc" -eq 0 ] && grep -qE 'runtime error:|ERROR: [A-Za-z]+Sanitizer' "$log"; then rc=1; fi
  echo "$rc" >"$logs/fuzz_$name.rc"
}

shopt -s nullglob
names=()
for bin in build/fuzz/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/fuzz_}
  if [ ! -f "fuzz/$name.cpp" ]; then continue; fi  # a target whose source is gone
  rm -f "$logs/fuzz_$name.rc"
  while [ "$(jobs -rp | wc -l)" -ge "$par" ]; do wait -n || true; done
  echo "== fuzz_$name for ${secs}s"
  run_one "$bin" "$name" &
  names+=("$name")
done
wait
if [ ${#names[@]} -eq 0 ]; then
  echo "no fuzz target was built"
  exit 1
fi
failed=0
for name in "${names[@]}"; do
  log="$logs/fuzz_$name.log"
  rc=$(cat "$logs/fuzz_$name.rc" 2>/dev/null || echo 1)
  if [ "$rc" -ne 0 ]; then
    echo "fuzz_$name failed ($rc); its whole log ($log):"
    cat "$log"
    failed=$rc
  else
    echo "-- fuzz_$name"
    tail -n 3 "$log"
  fi
done
[ "$failed" -eq 0 ] || exit "$failed"
echo "${#names[@]} fuzz targets ran without a report"
