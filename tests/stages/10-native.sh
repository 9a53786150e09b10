#!/usr/bin/env bash
# Native build (Release) and every CTest suite registered in it; then the
# figures that the suites print (pages checked, allocation sites, sizes).
set -euo pipefail
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
grep -h -E 'pages checked|real pages:|allocation (sites|failure runs)|I/O fault cases|peak memory' \
  build/Testing/Temporary/LastTest.log | sed 's/^[0-9]*: //' | sort -u || true
