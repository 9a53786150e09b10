#!/usr/bin/env bash
# Fuzzes the whole conversion in memory (FUZZ_SECONDS, default 120), then the
# shortest exact path data on its own (FUZZ_PATH_SECONDS, default 60), with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, each
# starting from its seed corpus and its regression cases. Any crash,
# leak, sanitizer report or broken invariant fails the stage; the input that
# caused it is left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/skips.sh
seconds=${FUZZ_SECONDS:-120}
command -v clang++ >/dev/null || stage_cannot_run "clang++ is not installed (Debian clang libclang-rt-14-dev)"
out=build-fuzz
mkdir -p "$out/artifacts"

# Builds the target NAME from the sources given after SECONDS, MAX_LEN and
# DICT, fuzzes it for SECONDS from its own growing corpus and the folders
# tests/fuzz/SEEDS and tests/fuzz/REGRESSIONS, and fails on any finding.
fuzz() {
  local name=$1 seconds=$2 max_len=$3 dict=$4 seeds=$5 regressions=$6
  shift 6
  mkdir -p "$out/$name-corpus"
  clang++ -std=c++20 -O1 -g -fno-exceptions -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I. "$@" -o "$out/$name"
  local log="$out/$name.log" status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -dict="$dict" -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
    "$out/$name-corpus" "tests/fuzz/$seeds" "tests/fuzz/$regressions" >"$log" 2>&1 || status=$?
  grep -E 'ERROR|invariant broken|runtime error|SUMMARY|Test unit written|stat::' "$log" || true
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "$name: ${executions:-unknown} executions fuzzed in ${seconds} s (corpus $(ls "$out/$name-corpus" | wc -l) inputs)"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzzing $name found a fault (exit $status): see $log and $out/artifacts/"
    exit 1
  fi
}

fuzz fuzz_conversion "$seconds" 65536 tests/fuzz/svg.dict seeds regressions \
  acquire/*.cpp compact/*.cpp tests/fuzz/fuzz_conversion.cpp
# The shortest exact path data on its own (FUZZ_PATH_SECONDS, default 60).
fuzz fuzz_path_data "${FUZZ_PATH_SECONDS:-60}" 4096 tests/fuzz/path.dict path_seeds path_regressions \
  compact/decimal.cpp compact/path_data.cpp tests/fuzz/fuzz_path_data.cpp
