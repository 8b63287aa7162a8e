#!/usr/bin/env bash
# screenshot_window.sh SERVER CLIENT DATABASE PNG LOGDIR
# Meant to run alone in a network namespace (unshare -rn), where port 211 is free for a test:
# starts tovimar-server on port 211 over DATABASE, a virtual X display, and the tovimar window
# on it; once the window has fetched the table and had time to paint, saves the screen as PNG.
# Everything it started is stopped on the way out. Logs go to LOGDIR.
set -euo pipefail
server=$1 client=$2 database=$3 png=$4 logs=$5

X_SESSION_NAME=screenshot_window
source "$(dirname "$0")/../../scripts/lib/x_session.sh"
trap stop_started EXIT

ip link set lo up

"$server" --port 211 --log-level debug --database "sqlite:$database" >"$logs/server.out" 2>"$logs/server.log" &
started $!
wait_for "$logs/server.out" "^listening on"
start_display "$logs"

"$client" >"$logs/client.log" 2>&1 &
started $!
wait_for "$logs/server.log" "AS_GetRecords("
# The fetch is done; the window is shown and painted next.
sleep 2
import -display "$DISPLAY" -window root "$png"
