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

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

fail() {
  echo "add_picture_window: $*" >&2
  exit 1
}

# wait_for FILE TEXT [COUNT]: until TEXT is in FILE COUNT times (default once); thirty seconds.
wait_for() {
  local count=${3:-1}
  for _ in $(seq 1 600); do
    [ "$(grep -c -- "$2" "$1" 2>/dev/null || true)" -ge "$count" ] && return 0
    sleep 0.05
  done
  fail "'$2' not $count times in $1 after thirty seconds"
}

# window_named TITLE: the id of the visible window whose title is TITLE, within ten seconds.
window_named() {
  timeout 10 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1 ||
    fail "no window named '$1' after ten seconds"
}

# box_pixel FILE: the colour of a pixel inside the picture box, as ImageMagick writes it.
box_pixel() {
  convert "$1" -format '%[pixel:p{392,208}]' info:
}

# click WINDOW X Y: a left click at X, Y inside WINDOW, with the pointer there first, as focus
# follows the pointer without a window manager.
click() {
  xdotool mousemove --window "$1" --sync "$2" "$3"
  xdotool click 1
}

ip link set lo up

"$server" --port 211 --log-level debug --database "sqlite:$database" >"$logs/server.out" 2>"$logs/server.log" &
pids+=($!)
wait_for "$logs/server.out" "^listening on"

# Xvfb writes its display number to fd 3 once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$logs/display" 2>"$logs/xvfb.log" &
pids+=($!)
wait_for "$logs/display" "[0-9]"
export DISPLAY=":$(head -n 1 "$logs/display")"

"$client" >"$logs/client.log" 2>&1 &
pids+=($!)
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
