# Shell helpers for tests that run programs against the simulator program; sourced, not run.
# The sourcing script sets `work` (a scratch directory) before it starts a simulator, and
# calls stop_simulator when it ends.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

devsim_pid=""

# start_simulator PROGRAM USER PASSWORD: starts the simulator program on an ephemeral
# loopback port with one account and sets `port` once it listens.
start_simulator() {
  NETSESSION_DEVSIM_PASSWORD=$3 "$1" --port 0 --account "$2" \
    >"$work/devsim.out" 2>"$work/devsim.err" &
  devsim_pid=$!
  port=""
  for _ in $(seq 100); do
    port=$(grep -m1 -E '^[0-9]+$' "$work/devsim.out" || true)
    [ -n "$port" ] && return 0
    kill -0 "$devsim_pid" 2>/dev/null || { cat "$work/devsim.err" >&2; fail "the simulator ended"; }
    sleep 0.1
  done
  fail "the simulator printed no port within 10 s"
}

stop_simulator() {
  if [ -n "$devsim_pid" ]; then
    kill "$devsim_pid" 2>/dev/null || true
    wait "$devsim_pid" 2>/dev/null || true
  fi
}

# expect_run STATUS PATTERN LOG COMMAND...: COMMAND exits with STATUS and prints a line
# matching the extended regular expression PATTERN.
expect_run() {
  local want=$1 pattern=$2 log=$3 got=0
  shift 3
  "$@" >"$log" 2>&1 || got=$?
  if [ "$got" -ne "$want" ] || ! grep -qE "$pattern" "$log"; then
    cat "$log" >&2
    fail "$* exited with $got (expected $want, and a line matching '$pattern')"
  fi
}
