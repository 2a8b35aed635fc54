#!/usr/bin/env bash
# Runs the session group's example hosts for a few seconds against the simulator program:
# group_host with several sessions, uv_group when it is built, and group_host with a wrong
# password, which must fail.
#
# Set by tests/group/CMakeLists.txt: SOURCE_DIR, DEVSIM, GROUP_HOST, UV_GROUP (empty when not
# built).
set -euo pipefail

# shellcheck source=../shell/simulator_run.sh
source "$SOURCE_DIR/tests/shell/simulator_run.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/netsession-group-examples.XXXXXX")
cleanup() {
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT

user=viewer
password=group-examples
start_simulator "$DEVSIM" "$user" "$password"
device=127.0.0.1:$port

expect_run 0 '^summary sessions=4 loggedIn=4 videoFrames=[1-9]' "$work/group_host.log" \
  env NETSESSION_PASSWORD="$password" timeout 20 "$GROUP_HOST" "$user" 2 \
  "$device" "$device" "$device" "$device"
expect_run 1 '^LOGIN_DENIED device=' "$work/denied.log" \
  env NETSESSION_PASSWORD=wrong timeout 20 "$GROUP_HOST" "$user" 1 "$device"
if [ -n "$UV_GROUP" ]; then
  expect_run 0 '^status loggedIn=6/6 videoFrames=[1-9]' "$work/uv_group.log" \
    env NETSESSION_PASSWORD="$password" timeout 20 "$UV_GROUP" "$user" 2 "$device" 6
fi
echo "the group's example hosts ran"
