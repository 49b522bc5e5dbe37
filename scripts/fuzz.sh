#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build/fuzz and runs each for
# SECONDS (default 120) from the seeds in tests/fuzz/corpus, with inputs large enough to
# reach the nesting limits of the configuration and state parsers. Not part of the test
# command: run it by hand or in a nightly job. Prints the number of executions of each.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
seconds="${1:-120}"

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON \
  -DVELMORA_BENCH=OFF -DVELMORA_HOSTTEST=OFF -DVELMORA_SANITIZE=address,undefined
cmake --build build/fuzz --target velmora_fuzz_zone_reader fuzz_ui_config fuzz_state

run() # name binary seeds max_len [options...]
{
  local name="$1" binary="$2" seeds="$3" maxLen="$4"
  shift 4
  local corpus="build/fuzz/corpus-$name"
  mkdir -p "$corpus" "build/fuzz/artifacts-$name"
  cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  "$binary" "$corpus" -max_len="$maxLen" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts-$name/" "$@" 2>&1 | tee "build/fuzz/$name.log" | grep -E "stat::number_of_executed_units|ERROR|crash-" || true
}

zone=$(find build/fuzz -name velmora_fuzz_zone_reader -type f -perm -u+x | head -1)
run ui_config build/fuzz/tests/fuzz/fuzz_ui_config tests/fuzz/corpus/ui_config 1048576
run state build/fuzz/tests/fuzz/fuzz_state tests/fuzz/corpus/state 1048576 -dict=tests/fuzz/state.dict
run wav "$zone" tests/fuzz/corpus/wav 65536 -dict=tests/fuzz/wav.dict
