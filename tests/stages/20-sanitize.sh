#!/usr/bin/env bash
# The whole unit suite again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (leaks included); any report fails a test. The
# pages of extreme size run too, the first one at 400 MB instead of 1 GB to
# keep the stage short (the optimised build converts the full 1 GB). The
# screenshots in a browser are left to the native stage: their conversions
# are those of the fidelity tests, which run here too.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/skips.sh
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSINTESI_SANITIZE=ON -DSINTESI_BENCH=OFF >/dev/null
cmake --build build-sanitize -j"$(nproc)"
[ -f build-sanitize/tests/CTestTestfile.cmake ] || stage_cannot_run "GoogleTest is not installed (Debian libgtest-dev): no tests built"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export SINTESI_LARGE_BYTES=400000000
ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" -LE 'gui|browser' \
  --output-junit "$PWD/build-sanitize/ctest-junit.xml" \
  --test-output-size-passed 1048576 --test-output-size-failed 1048576 || code=$?
note_skips_in build-sanitize/ctest-junit.xml
exit "${code:-0}"
