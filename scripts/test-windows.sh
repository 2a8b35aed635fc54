#!/usr/bin/env bash
# Runs the cross-built Windows tests under Wine, then a live smoke run: the Windows example
# host against the Linux simulator on 127.0.0.1 for 3 s, which must log in, receive video
# and log out.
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

ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The live smoke run.
NETSESSION_DEVSIM_PASSWORD=smoke "$simulator" --bind 127.0.0.1 --port 0 --account smoke \
  >"$scratch/port" 2>"$scratch/simulator.log" &
simulatorPid=$!
for _ in $(seq 50); do
  [ -s "$scratch/port" ] && break
  sleep 0.1
done
port=$(head -n 1 "$scratch/port")
[ -n "$port" ] || { cat "$scratch/simulator.log"; echo "the simulator did not start" >&2; exit 1; }

status=0
NETSESSION_PASSWORD=smoke timeout 30 wine "$build/bin/example_host.exe" 127.0.0.1 "$port" smoke 3 \
  >"$scratch/host.log" 2>&1 || status=$?
kill "$simulatorPid"
wait "$simulatorPid" || true
simulatorPid=""

failures=()
[ "$status" -eq 0 ] || failures+=("the host exited with $status")
grep -q "^VIDEO" "$scratch/host.log" || failures+=("the host received no video")
grep -q "login ok for user 'smoke'" "$scratch/simulator.log" || failures+=("no login")
grep -q ": logout$" "$scratch/simulator.log" || failures+=("no logout")
if [ ${#failures[@]} -gt 0 ]; then
  echo "--- host"; tail -n 20 "$scratch/host.log"
  echo "--- simulator"; cat "$scratch/simulator.log"
  printf 'Windows smoke run failed: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "Windows smoke run: logged in, $(grep -c '^VIDEO' "$scratch/host.log") video frames, logged out"
