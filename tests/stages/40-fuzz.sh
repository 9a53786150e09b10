#!/usr/bin/env bash
# Fuzzes the whole conversion in memory with libFuzzer under AddressSanitizer
# and UndefinedBehaviorSanitizer for a bounded time (FUZZ_SECONDS, default
# 120), starting from the seed corpus and the regression cases. Any crash,
# leak, sanitizer report or broken invariant fails the stage; the input that
# caused it is left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-120}
if ! command -v clang++ >/dev/null; then
  echo "clang++ not found (Debian clang and libclang-rt-14-dev): fuzzing skipped"
  exit 0
fi
out=build-fuzz
mkdir -p "$out/corpus" "$out/artifacts"
clang++ -std=c++20 -O1 -g -fno-exceptions -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I. acquire/*.cpp compact/*.cpp tests/fuzz/fuzz_conversion.cpp \
  -o "$out/fuzz_conversion"
log="$out/fuzz.log"
status=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$out/fuzz_conversion" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -dict=tests/fuzz/svg.dict -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
  "$out/corpus" tests/fuzz/seeds tests/fuzz/regressions >"$log" 2>&1 || status=$?
grep -E 'ERROR|invariant broken|runtime error|SUMMARY|Test unit written|stat::' "$log" || true
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
echo "executions fuzzed: ${executions:-unknown} in ${seconds} s (corpus $(ls "$out/corpus" | wc -l) inputs)"
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  echo "fuzzing found a fault (exit $status): see $log and $out/artifacts/"
  exit 1
fi

# The shortest exact path data, fuzzed on its own (FUZZ_PATH_SECONDS, default 60).
path_seconds=${FUZZ_PATH_SECONDS:-60}
mkdir -p "$out/path_corpus"
clang++ -std=c++20 -O1 -g -fno-exceptions -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I. compact/decimal.cpp compact/path_data.cpp tests/fuzz/fuzz_path_data.cpp \
  -o "$out/fuzz_path_data"
log="$out/fuzz_path.log"
status=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$out/fuzz_path_data" -max_total_time="$path_seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict=tests/fuzz/path.dict -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
  "$out/path_corpus" tests/fuzz/path_seeds tests/fuzz/path_regressions >"$log" 2>&1 || status=$?
grep -E 'ERROR|invariant broken|runtime error|SUMMARY|Test unit written' "$log" || true
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
echo "path data executions fuzzed: ${executions:-unknown} in ${path_seconds} s (corpus $(ls "$out/path_corpus" | wc -l) inputs)"
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  echo "fuzzing the path data found a fault (exit $status): see $log and $out/artifacts/"
  exit 1
fi
