# Shared by the scripts that drive the real window on a virtual X display:
# tests/app/screenshot_window.sh, tests/app/add_picture_window.sh, docs/make_screenshots.sh.
# Source it; set X_SESSION_NAME first, the name that prefixes its failure messages. Every wait
# is bounded. Processes started with `started` are stopped by stop_started, which each script
# calls from its own EXIT trap.

pids=()

# started PID: stop_started stops it.
started() {
  pids+=("$1")
}

stop_started() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

fail() {
  echo "${X_SESSION_NAME:-x_session}: $*" >&2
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

# start_display LOGDIR [XVFB ARGS...]: a virtual screen of 1280 × 800, exported as DISPLAY.
start_display() {
  local logs=$1
  shift
  # Xvfb writes its display number to fd 3 once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp "$@" 3>"$logs/display" 2>"$logs/xvfb.log" &
  started $!
  wait_for "$logs/display" "[0-9]"
  export DISPLAY=":$(head -n 1 "$logs/display")"
}

# window_named TITLE: the id of the visible window whose title is TITLE, within ten seconds.
window_named() {
  timeout 10 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1 ||
    fail "no window named '$1' after ten seconds"
}

# click WINDOW X Y: a left click at X, Y inside WINDOW, with the pointer there first, as focus
# follows the pointer without a window manager.
click() {
  xdotool mousemove --window "$1" --sync "$2" "$3"
  xdotool click 1
}
