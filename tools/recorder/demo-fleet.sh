#!/usr/bin/env bash
# make demo-fleet: a fleet that heals, on this machine. A three-member etcd cluster, three
# recorders (rec-0, rec-1, rec-2) with a lease of 2 s and a simulator standing in for 30
# devices, all on 127.0.0.1. Then, a few seconds apart: rec-1 killed with kill -9, rec-1
# started again, one etcd member killed. Each step prints who records how many devices; the
# status pages show the members and who records what while it runs. Everything stays in
# BUILD/demo-fleet for a look afterwards.
set -euo pipefail

build=${1:-build}
step=${DEMO_STEP_SECONDS:-8}
devsim=$build/tools/devsim/netsession-devsim
recorder=$build/tools/recorder/netsession-recorder
work=$build/demo-fleet
etcd=$(command -v etcd || true)
if [ -z "$etcd" ]; then
  echo "etcd is not installed (Debian: etcd-server; ./scripts/install-deps.sh installs it)" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# kill -9, quietly: the shell would print "Killed" for its child.
kill9() {
  for pid in "$@"; do
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# A free loopback port, by binding to port 0 and letting it go.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A throwaway password, only for this demo's simulator.
password=$(head -c 9 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
printf '%s\n' "$password" > "$work/password"
chmod 600 "$work/password"

declare -a client_ports peer_ports etcd_pids recorder_pids status_ports
cluster=""
for i in 0 1 2; do
  client_ports[i]=$(free_port)
  peer_ports[i]=$(free_port)
  cluster+="${cluster:+,}m$i=http://127.0.0.1:${peer_ports[i]}"
done
start_etcd() {
  local i=$1
  "$etcd" --name "m$i" --data-dir "$work/etcd-$i" \
    --listen-client-urls "http://127.0.0.1:${client_ports[i]}" \
    --advertise-client-urls "http://127.0.0.1:${client_ports[i]}" \
    --listen-peer-urls "http://127.0.0.1:${peer_ports[i]}" \
    --initial-advertise-peer-urls "http://127.0.0.1:${peer_ports[i]}" \
    --initial-cluster "$cluster" --initial-cluster-token "demo-fleet-$$" \
    --heartbeat-interval 50 --election-timeout 500 --logger zap --log-level warn \
    2> "$work/etcd-$i.log" &
  etcd_pids[i]=$!
  pids+=("$!")
}
for i in 0 1 2; do start_etcd "$i"; done

NETSESSION_DEVSIM_PASSWORD=$password "$devsim" --account demo --fps 25 --frames-per-group 25 \
  > "$work/devsim.port" 2> "$work/devsim.log" &
pids+=("$!")
for _ in $(seq 50); do
  [ -s "$work/devsim.port" ] && break
  sleep 0.1
done
port=$(head -n 1 "$work/devsim.port")

endpoints=""
for i in 0 1 2; do endpoints+="\"http://127.0.0.1:${client_ports[i]}\", "; done
for i in 0 1 2; do
  status_ports[i]=$(free_port)
  mkdir -p "$work/rec-$i"
  {
    echo "output_dir = \"$work/rec-$i\""
    echo "listen = \"127.0.0.1:${status_ports[i]}\""
    echo '[segments]'
    echo 'max_seconds = 2'
    echo 'hard_cap_seconds = 6'
    echo '[fleet]'
    echo "endpoints = [$endpoints]"
    echo "member = \"rec-$i\""
    echo 'lease_seconds = 2'
    for d in $(seq -w 1 30); do
      echo '[[device]]'
      echo "name = \"camera-$d\""
      echo 'host = "127.0.0.1"'
      echo "port = $port"
      echo 'user = "demo"'
      echo "password_file = \"$work/password\""
    done
  } > "$work/rec-$i.toml"
done
start_recorder() {
  local i=$1
  "$recorder" --config "$work/rec-$i.toml" 2>> "$work/rec-$i.log" &
  recorder_pids[i]=$!
  pids+=("$!")
}
for i in 0 1 2; do start_recorder "$i"; done

# Who records how many devices, as rec-0's status page says (rec-0 is never killed).
split() {
  python3 - "${status_ports[0]}" <<'PY'
import collections, json, sys, urllib.request
try:
    with urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/api/devices", timeout=2) as r:
        fleet = json.load(r)["fleet"]
except Exception as error:
    print(f"  (no answer from rec-0: {error})")
    sys.exit(0)
counts = collections.Counter(d["member"] or "nobody" for d in fleet["devices"])
members = ", ".join(m["name"] for m in fleet["members"])
etcd = "etcd answers" if fleet["etcdReachable"] else "etcd unreachable"
print(f"  members: {members}; {etcd}; " +
      ", ".join(f"{m} records {n}" for m, n in sorted(counts.items())))
PY
}

echo "Status pages: http://127.0.0.1:${status_ports[0]}/  http://127.0.0.1:${status_ports[1]}/" \
     " http://127.0.0.1:${status_ports[2]}/"
sleep "$step"
echo "After the start:"; split
kill9 "${recorder_pids[1]}"
echo "kill -9 rec-1; its devices go to the others once its lease of 2 s has ended"
sleep "$step"
split
start_recorder 1
echo "rec-1 started again; its devices come back to it"
sleep "$step"
split
kill9 "${etcd_pids[0]}"
echo "kill -9 of etcd member m0; nothing moves"
sleep "$step"
split
kill9 "${etcd_pids[1]}" "${etcd_pids[2]}"
echo "the rest of etcd stopped; every recorder records on what it had (its status page says so)"
sleep "$step"
curl -s "http://127.0.0.1:${status_ports[0]}/metrics" | grep '^netsession_recorder_fleet' || true
echo "rec-0's /readyz: $(curl -s "http://127.0.0.1:${status_ports[0]}/readyz" | head -c 300)"
for i in 0 1 2; do kill -TERM "${recorder_pids[i]}" 2>/dev/null || true; done
for i in 0 1 2; do wait "${recorder_pids[i]}" 2>/dev/null || true; done
echo "Stopped. Logs and segments: $work"
