#!/bin/sh
# Stands in for a test whose tool is missing here, so that its absence
# shows: the test is skipped with the reason (exit 77), or fails under
# CI=true, where every tool that a test needs must be there.
#   cannot-run.sh WHY
if [ "${CI:-}" = true ]; then
  echo "FAIL: $1 (under CI=true it must be there)"
  exit 1
fi
echo "SKIPPED: $1"
exit 77
