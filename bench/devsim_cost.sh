#!/usr/bin/env bash
# The device simulator's CPU, two builds side by side: each serves DEVICES sessions of a group
# host of its own at the default stream, out of step (--stagger), both at once so that they
# share the machine's load. Runs alternate which one starts first. Prints each run's CPU seconds
# (user and system) over the same window and the candidate's cost as a ratio of the baseline's;
# the one started first tends to take more, so an even number of runs cancels that out.
#
# Usage: bench/devsim_cost.sh BASELINE_DEVSIM CANDIDATE_DEVSIM GROUP_HOST
#          [DEVICES=1000] [SECONDS=25] [RUNS=6]
# GROUP_HOST is examples/group_host of any build. The window starts 5 s in, after the logins.
set -euo pipefail
if [ $# -lt 3 ]; then
  sed -n '2,10p' "$0" >&2
  exit 2
fi
baseline=$1 candidate=$2 host=$3 devices=${4:-1000} seconds=${5:-25} runs=${6:-6}
warmup=5
window=$((seconds - warmup - 2))
if [ "$window" -lt 1 ]; then
  echo "SECONDS must be at least $((warmup + 3))" >&2
  exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/devsim-cost.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a simulator and its host; sets `simulator` to the simulator's pid and adds the host's
# to `hosts`.
start() {
  local name=$1 binary=$2
  NETSESSION_DEVSIM_PASSWORD=pw "$binary" --account u --stagger --quiet --port 0 \
    >"$work/$name.port" 2>"$work/$name.log" &
  simulator=$!
  pids+=("$simulator")
  for _ in $(seq 100); do
    [ -s "$work/$name.port" ] && break
    sleep 0.1
  done
  local port
  port=$(head -n 1 "$work/$name.port")
  [ -n "$port" ] || { cat "$work/$name.log" >&2; echo "$binary did not start" >&2; exit 1; }
  local addresses=()
  for _ in $(seq "$devices"); do addresses+=("127.0.0.1:$port"); done
  NETSESSION_PASSWORD=pw "$host" u "$seconds" "${addresses[@]}" >"$work/$name.host" 2>&1 &
  pids+=("$!")
  hosts+=("$!")
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

hz=$(getconf CLK_TCK)
ratios=()
for run in $(seq "$runs"); do
  if [ $((run % 2)) -eq 1 ]; then order=(baseline candidate); else order=(candidate baseline); fi
  declare -A simulators=()
  hosts=()
  for name in "${order[@]}"; do
    if [ "$name" = baseline ]; then start "$name" "$baseline"; else start "$name" "$candidate"; fi
    simulators[$name]=$simulator
  done
  sleep "$warmup"
  b0=$(cpu_ticks "${simulators[baseline]}") c0=$(cpu_ticks "${simulators[candidate]}")
  sleep "$window"
  b1=$(cpu_ticks "${simulators[baseline]}") c1=$(cpu_ticks "${simulators[candidate]}")
  wait "${hosts[@]}" 2>/dev/null || true
  kill "${simulators[baseline]}" "${simulators[candidate]}" 2>/dev/null || true
  wait 2>/dev/null || true
  pids=()
  ratio=$(awk -v b=$((b1 - b0)) -v c=$((c1 - c0)) 'BEGIN { printf "%.3f", (b > 0 ? c / b : 0) }')
  ratios+=("$ratio")
  awk -v b=$((b1 - b0)) -v c=$((c1 - c0)) -v hz="$hz" -v w="$window" -v first="${order[0]}" \
    -v r="$ratio" 'BEGIN { printf "run: baseline %.2f s, candidate %.2f s of CPU in %d s (%s first): %s\n", b / hz, c / hz, w, first, r }'
  unset simulators
done
printf '%s\n' "${ratios[@]}" | awk -v d="$devices" '
  $1 > 0 { sum += log($1); n++ }
  END {
    if (n == 0) { print "no CPU time measured"; exit 1 }
    printf "candidate/baseline at %d devices: %.3f (geometric mean of %d runs)\n", d, exp(sum / n), n
  }'
