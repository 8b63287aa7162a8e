#!/usr/bin/env bash
# add_picture_window.sh SERVER CLIENT DATABASE PICTURE PNG LOGDIR
# Meant to run alone in a network namespace (unshare -rn), where port 211 is free for a test:
# starts tovimar-server on port 211 over DATABASE, a virtual X display and the tovimar window
# on it, then works the window as a person would with xdotool: "AddPicture", PICTURE's path
# typed into the open-file dialog, and once the table is back, the show button. Saves the
# screen as PNG when the picture box has changed. Every wait is bounded; everything it started
# is stopped on the way out. Logs go to LOGDIR.
set -euo pipefail
server=$1 client=$2 database=$3 picture=$4 png=$5 logs=$6

X_SESSION_NAME=add_picture_window
source "$(dirname "$0")/../../scripts/lib/x_session.sh"
trap stop_started EXIT

# box_pixel FILE: the colour of a pixel inside the picture box, as ImageMagick writes it.
box_pixel() {
  convert "$1" -format '%[pixel:p{392,208}]' info:
}

ip link set lo up

"$server" --port 211 --log-level debug --database "sqlite:$database" >"$logs/server.out" 2>"$logs/server.log" &
started $!
wait_for "$logs/server.out" "^listening on"
start_display "$logs"

"$client" >"$logs/client.log" 2>&1 &
started $!
wait_for "$logs/server.log" "AS_GetRecords("
main=$(window_named Tovimar)

# AddPicture (Button1), then the path typed into the dialog's file name box, which has the
# keyboard focus once the pointer is over the dialog.
click "$main" 128 36
dialog=$(window_named Open)
# A dialog is mapped before its file name field takes keys; a sanitizer build is slow to get
# there, and keys typed before then are lost.
sleep 1
xdotool mousemove --window "$dialog" --sync 20 20
xdotool type --delay 10 "$picture"
xdotool key Return

# The add is done when the table has been fetched anew after the apply.
wait_for "$logs/server.log" "AS_ApplyUpdates("
wait_for "$logs/server.log" "AS_GetRecords(" 2

# The show button (Button3); the pointer then leaves the window's face alone.
import -display "$DISPLAY" -window root "$logs/before.png"
before=$(box_pixel "$logs/before.png")
click "$main" 128 124
xdotool mousemove --sync 1270 790
for _ in $(seq 1 40); do
  import -display "$DISPLAY" -window root "$png"
  [ "$(box_pixel "$png")" != "$before" ] && break
  sleep 0.25
done
[ "$(box_pixel "$png")" != "$before" ] || fail "the picture box did not change after ten seconds"
# Painted in one go, but a moment more costs nothing.
sleep 0.5
import -display "$DISPLAY" -window root "$png"
