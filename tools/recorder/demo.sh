#!/usr/bin/env bash
# make demo-recorder: a simulator standing in for 20 devices, and the recorder recording them
# for 10 seconds; the status page's address is printed at the start. The segments stay in
# BUILD/demo-recorder for a look afterwards.
set -euo pipefail

build=${1:-build}
seconds=${DEMO_SECONDS:-10}
devsim=$build/tools/devsim/netsession-devsim
recorder=$build/tools/recorder/netsession-recorder
recording=$build/tools/recording/netsession-recording
work=$build/demo-recorder
rm -rf "$work"
mkdir -p "$work/segments"

# A throwaway password, only for this demo's simulator.
password=$(head -c 9 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
printf '%s\n' "$password" > "$work/password"
chmod 600 "$work/password"

NETSESSION_DEVSIM_PASSWORD=$password "$devsim" --account demo --fps 25 --frames-per-group 25 \
  > "$work/devsim.port" 2> "$work/devsim.log" &
devsim_pid=$!
trap 'kill "$devsim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -s "$work/devsim.port" ] && break
  sleep 0.1
done
port=$(head -n 1 "$work/devsim.port")

{
  echo "output_dir = \"$work/segments\""
  echo 'listen = "127.0.0.1:0"'
  echo '[segments]'
  echo 'max_seconds = 3'
  echo 'hard_cap_seconds = 6'
  for i in $(seq -w 1 20); do
    echo '[[device]]'
    echo "name = \"camera-$i\""
    echo 'host = "127.0.0.1"'
    echo "port = $port"
    echo 'user = "demo"'
    echo "password_file = \"$work/password\""
  done
} > "$work/recorder.toml"

echo "Recording 20 simulated devices for $seconds s into $work/segments"
"$recorder" --config "$work/recorder.toml" 2> >(tee "$work/recorder.log" |
  sed -un 's|.*status page at \(http://[^ ]*\)|Status page: \1  (open it while the demo runs)|p' >&2) &
recorder_pid=$!
sleep "$seconds"
kill -TERM "$recorder_pid"
wait "$recorder_pid"
sleep 0.2

segments=$(find "$work/segments" -name '*.nsrec' | wc -l)
echo "Closed $segments segments; the first device's index:"
cat "$work/segments/camera-01/index.jsonl"
[ -x "$recording" ] && "$recording" verify -q "$work/segments" && echo "Every segment verifies."
