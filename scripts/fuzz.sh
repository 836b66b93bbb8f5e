#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with clang in build/fuzz and runs
# each for a short while (seconds as the first argument, default 30). Seeds
# come from fuzz/corpus/<name>/ when that folder exists.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
jobs=${ZQL_JOBS:-$(nproc)}
cmake -S . -B build/fuzz -G Ninja -DZQL_FUZZ=ON -DZQL_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/fuzz -j "$jobs"
shopt -s nullglob
for bin in build/fuzz/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/fuzz_}
  corpus=$(mktemp -d)
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$corpus/"; fi
  echo "== fuzz_$name for ${secs}s"
  "$bin" -max_total_time="$secs" -max_len=4096 -print_final_stats=0 \
    -artifact_prefix=build/fuzz/ "$corpus" 2>&1 | tail -n 3
  rc=${PIPESTATUS[0]}
  rm -rf "$corpus"
  if [ "$rc" -ne 0 ]; then echo "fuzz_$name failed ($rc)"; exit "$rc"; fi
done
