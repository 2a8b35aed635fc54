#!/usr/bin/env bash
# A short run of every benchmark program for CI: they build, log in, check every payload and
# print their tables. No figure is judged. Quiet unless something fails, when the log is shown.
# Usage: bench/smoke.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
log="$build/bench-smoke.log"
mkdir -p "$build"

run() {
  timeout 120 "$@" >> "$log" 2>&1
}

# The Python host beside the C host, when the Python module is built.
python_costs() {
  local python
  python=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
  [ -d "$build/bindings/python/netsession" ] || return 0
  run env PYTHONPATH="$build/bindings/python" "$python" bench/python_costs.py --build "$build" \
    --repetitions 1 --seconds 0.5 --warmup 0.2 --sessions 10 --blast-sizes 1024
}

: > "$log"
if ! { run cmake -S . -B "$build" -DNETSESSION_BENCH=ON &&
       run cmake --build "$build" --target throughput loop_shapes microbench session_memory \
             many_sessions &&
       run "$build/bench/microbench" --benchmark_min_time=0.01 &&
       run "$build/bench/session_memory" --sessions 100 &&
       run "$build/bench/throughput" --quick --sessions 1,64 &&
       run "$build/bench/throughput" --quick --payloads 1024 --sessions 1000 &&
       run "$build/bench/loop_shapes" --quick --sessions 1,64 &&
       run "$build/bench/many_sessions" --quick &&
       run cmake --build "$build" &&
       run "$build/bench/cpp_interface" --quick --sessions 1 &&
       run "$build/bench/recorder_floor" --devices 20 --rounds 1 --seconds 2 &&
       run "$build/bench/retention_cost" --devices 100 --rounds 1 &&
       run bench/devsim_cost.sh "$build/tools/devsim/netsession-devsim" \
         "$build/tools/devsim/netsession-devsim" "$build/examples/group_host" 20 8 2 &&
       python_costs; }; then
  cat "$log"
  echo "bench smoke run failed" >&2
  exit 1
fi
