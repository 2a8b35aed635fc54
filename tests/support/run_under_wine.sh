#!/usr/bin/env bash
# Runs one cross-built test program under Wine for CTest, in the build's own prefix:
#
#   run_under_wine.sh WINE PREFIX RETRY_LOG PROGRAM [ARGUMENTS...]
#
# Now and then Wine fails to start a program at all: it exits at once, non-zero, before the
# program has written a byte, so the test "fails" in a few milliseconds with no output. Such a
# start is tried once more, and noted in RETRY_LOG for the run's summary; a program that wrote
# anything, or failed twice, keeps its result.
set -uo pipefail

wine=$1
export WINEPREFIX=$2 WINEDEBUG=-all
retryLog=$3
shift 3

output=$(mktemp)
trap 'rm -f "$output"' EXIT
for attempt in 1 2; do
  "$wine" "$@" 2>&1 | tee "$output"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] || [ -s "$output" ] || [ "$attempt" -eq 2 ]; then
    exit "$status"
  fi
  echo "Wine exited with $status before $(basename "$1") ${*:2} wrote anything; started again" |
    tee -a "$retryLog" >&2
done
