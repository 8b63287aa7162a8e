#!/usr/bin/env bash
# docs/make_screenshots.sh [BUILD]   (default build/release)
# Photographs the real window for README.md into docs/screenshots/: the table with several
# pictures, a picture with transparency in the picture box, and a thumbnail tooltip. Run it
# again whenever the window changes, and check in what it writes.
#
# Needs the build's tovimar, tovimar-server, tovimar-cli and readme_fixtures targets, Xvfb,
# xdotool and ImageMagick. The window talks to port 211, so the work runs in a private network
# namespace of its own (unshare -rn), where that port is free. Every wait is bounded.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
out=$PWD/docs/screenshots

if [ "${TOVIMAR_IN_NAMESPACE:-}" != 1 ]; then
  cmake --build "$build" --target tovimar tovimar-server tovimar-cli readme_fixtures
  exec env TOVIMAR_IN_NAMESPACE=1 unshare -rn "$0" "$build"
fi

work=$(mktemp -d)
X_SESSION_NAME=make_screenshots
source scripts/lib/x_session.sh
trap 'stop_started; rm -rf "$work"' EXIT

# shoot NAME WIDTH HEIGHT: the top left of the screen, where the window sits, as NAME.png.
shoot() {
  import -display "$DISPLAY" -window root -crop "$2x$3+0+0" +repage "$out/$1.png"
}

ip link set lo up
fixtures=$build/docs/fixtures

"$build/server/tovimar-server" --port 211 --database "sqlite:$work/tovimar.db" \
  >"$work/server.out" 2>"$work/server.log" &
started $!
wait_for "$work/server.out" "^listening on"
"$build/cli/tovimar-cli" --port 211 add "$fixtures"/landscape-{1,2,3}.png \
  "$fixtures/disc-with-alpha.png" >/dev/null

start_display "$work" -wr

"$build/app/tovimar" >"$work/client.log" 2>&1 &
started $!
wait_for "$work/server.log" "client 2 connected"
main=$(window_named Tovimar)
xdotool windowmove --sync "$main" 0 0
sleep 2
mkdir -p "$out"
shoot window-table 962 411

# The fourth record (the disc) made current in the grid, then the show button.
click "$main" 870 85
click "$main" 128 124
xdotool mousemove --sync 1270 790
sleep 2
shoot window-transparency 962 411

# The pointer resting on the disc's Picture cell until its tooltip shows.
xdotool mousemove --window "$main" --sync 880 77
sleep 3
shoot window-tooltip 1100 411
echo "make_screenshots: wrote $out/window-table.png, window-transparency.png, window-tooltip.png"
