#!/usr/bin/env bash
# Builds the date-time text fuzzer with clang (libFuzzer) in build/fuzz-time
# and runs it for a short while (seconds as the first argument, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
jobs=${ZQL_JOBS:-$(nproc)}
cmake -S . -B build/fuzz-time -G Ninja -DZQL_FUZZ=ON -DZQL_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/fuzz-time -j "$jobs" --target fuzz_time_text
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
printf '\x00\x02%s' '2020-01-02 03:04:05.123+08:00' > "$corpus/datetime"
printf '\x16\x06%s' "INTERVAL '1 2:3:4.5' DAY TO SECOND" > "$corpus/interval"
printf '\x04\x01%s' "TIME '10:20:30'" > "$corpus/time"
build/fuzz-time/fuzz/fuzz_time_text -max_total_time="$secs" -max_len=160 \
  -artifact_prefix=build/fuzz-time/ "$corpus"
