#!/usr/bin/env bash
# Runs the cross-built Windows tests under Wine, then a live smoke run against the Linux
# simulator on 127.0.0.1: the Windows example host and the group host, 3 s each, must log in,
# receive video and log out.
#
#   scripts/test-windows.sh WINDOWS_BUILD_DIR SIMULATOR [JOBS]
set -euo pipefail

build=$(realpath "$1")
simulator=$(realpath "$2")
jobs=${3:-$(nproc)}

# A prefix of the build's own, and one Wine server for every test: a server started by the
# first test would inherit its output and keep CTest waiting until it times out.
export WINEPREFIX=$build/wine
export WINEDEBUG=-all
scratch=$(mktemp -d)
simulatorPid=""
cleanUp() {
  [ -z "$simulatorPid" ] || kill "$simulatorPid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanUp EXIT
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
wine wineboot -i >/dev/null 2>&1 </dev/null

# Starts that Wine failed before the program ran were tried again (tests/support/run_under_wine.sh);
# they are listed, as they are Wine's faults and not the tests'.
retries=$build/wine-retries.log
rm -f "$retries"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
if [ -s "$retries" ]; then
  echo "Wine failed $(wc -l <"$retries") start(s), each passed when started again:"
  cat "$retries"
fi

# The live smoke run: one session, then two in a session group, which waits with WSAPoll.
NETSESSION_DEVSIM_PASSWORD=smoke "$simulator" --bind 127.0.0.1 --port 0 --account smoke \
  >"$scratch/port" 2>"$scratch/simulator.log" &
simulatorPid=$!
for _ in $(seq 50); do
  [ -s "$scratch/port" ] && break
  sleep 0.1
done
port=$(head -n 1 "$scratch/port")
[ -n "$port" ] || { cat "$scratch/simulator.log"; echo "the simulator did not start" >&2; exit 1; }

failures=()
# Runs a Windows host for 3 s; what it printed goes to $scratch/NAME.log.
runHost() {
  local name=$1
  shift
  local status=0
  NETSESSION_PASSWORD=smoke timeout 30 wine "$build/bin/$name.exe" "$@" >"$scratch/$name.log" 2>&1 ||
    status=$?
  [ "$status" -eq 0 ] || failures+=("$name exited with $status")
}
runHost example_host 127.0.0.1 "$port" smoke 3
# One device by name: the group looks it up on a thread of its own and wakes WSAPoll with
# the answer.
runHost group_host smoke 3 "127.0.0.1:$port" "localhost:$port"
kill "$simulatorPid"
wait "$simulatorPid" || true
simulatorPid=""

grep -q "^VIDEO" "$scratch/example_host.log" || failures+=("example_host received no video")
grep -Eq "loggedIn=2 videoFrames=[1-9]" "$scratch/group_host.log" ||
  failures+=("group_host did not log in twice and receive video")
[ "$(grep -c "login ok for user 'smoke'" "$scratch/simulator.log")" -eq 3 ] ||
  failures+=("the simulator saw other than 3 logins")
[ "$(grep -c ": logout$" "$scratch/simulator.log")" -eq 3 ] ||
  failures+=("the simulator saw other than 3 logouts")
if [ ${#failures[@]} -gt 0 ]; then
  for name in example_host group_host; do
    echo "--- $name"
    tail -n 20 "$scratch/$name.log"
  done
  echo "--- simulator"
  cat "$scratch/simulator.log"
  printf 'Windows smoke run failed: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "Windows smoke run: 3 sessions logged in, received video and logged out"
