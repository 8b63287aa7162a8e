#!/usr/bin/env bash
# screenshot_window.sh SERVER CLIENT DATABASE PNG LOGDIR
# Meant to run alone in a network namespace (unshare -rn), where port 211 is free for a test:
# starts tovimar-server on port 211 over DATABASE, a virtual X display, and the tovimar window
# on it; once the window has fetched the table and had time to paint, saves the screen as PNG.
# Everything it started is stopped on the way out. Logs go to LOGDIR.
set -euo pipefail
server=$1 client=$2 database=$3 png=$4 logs=$5

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# wait_for FILE TEXT: up to ten seconds.
wait_for() {
  for _ in $(seq 1 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "screenshot_window: no '$2' in $1 after ten seconds" >&2
  return 1
}

ip link set lo up

"$server" --port 211 --log-level debug --database "sqlite:$database" >"$logs/server.out" 2>"$logs/server.log" &
pids+=($!)
wait_for "$logs/server.out" "^listening on"

# Xvfb writes its display number to fd 3 once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$logs/display" 2>"$logs/xvfb.log" &
pids+=($!)
wait_for "$logs/display" "[0-9]"
display=":$(head -n 1 "$logs/display")"

DISPLAY=$display "$client" >"$logs/client.log" 2>&1 &
pids+=($!)
wait_for "$logs/server.log" "AS_GetRecords("
# The fetch is done; the window is shown and painted next.
sleep 2
import -display "$display" -window root "$png"
