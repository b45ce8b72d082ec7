#!/usr/bin/env bash
# The window's benchmarks on a virtual display with a session bus and a private sound
# server (see bench/window_bench.py): start-up beside a bare WebKitGTK window, the bridge's
# GetState round trip beside an echo, and the memory of all the program's processes idle
# with 8 stems of 3 minutes loaded.
#   bench/window_bench.sh [startup|bridge|memory|all] [ROUNDS]   (needs the release build)
#   STEMS=dir to use other stems (default: bench/make_stems.sh's 8 stems)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
cmake --build --preset release --target corvane bare_webview first_paint_probe bridge_bench -j2 >/dev/null
export STEMS=${STEMS:-$PWD/$build/bench-stems}
[ "${1:-all}" = startup ] || bench/make_stems.sh "$STEMS"
source scripts/sound-rig.sh
trap sound_rig_stop EXIT
sound_rig_start >/dev/null
export CORVANE_BUILD=$PWD/$build PYTHONDONTWRITEBYTECODE=1
export PYTHONPATH="$PWD/tests/e2e/lib${PYTHONPATH:+:$PYTHONPATH}"
xvfb-run -a -s "-screen 0 1920x1280x24" dbus-run-session -- \
  /usr/bin/python3 bench/window_bench.py "$@" 2> >(grep -v '^dbus-daemon' >&2)
