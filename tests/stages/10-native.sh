#!/usr/bin/env bash
# Native build (Release) and every CTest suite registered in it; then the
# figures that the suites print (pages checked, allocation sites, sizes) and
# every test skipped, with its reason.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/skips.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
[ -f build/tests/CTestTestfile.cmake ] || stage_cannot_run "GoogleTest is not installed (Debian libgtest-dev): no tests built"
# Whole outputs kept for the JUnit report, which the skips are read from.
ctest --test-dir build --output-on-failure -j"$(nproc)" --output-junit "$PWD/build/ctest-junit.xml" \
  --test-output-size-passed 1048576 --test-output-size-failed 1048576 || code=$?
grep -h -E 'pages checked|real pages:|allocation (sites|failure runs)|I/O fault cases|peak memory' \
  build/Testing/Temporary/LastTest.log | sed 's/^[0-9]*: //' | sort -u || true
note_skips_in build/ctest-junit.xml
exit "${code:-0}"
