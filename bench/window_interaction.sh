#!/usr/bin/env bash
# The mixer page in the real window on a virtual display with a private sound server (see
# bench/window_interaction.py): CPU of every process while 8 stems of 3 minutes play,
# shown, hidden and idle; the window's X damage while they play (what each rendering update
# repaints); Play-to-sound and gain-release-to-level latencies beside
# corvane-mix play.
#   bench/window_interaction.sh [cpu SECONDS|damage SECONDS|floor SECONDS|
#                                compare SECONDS ROUNDS|latency ROUNDS|all]
#   (needs the release build)
#   CORVANE_BUILD   another build folder holding src/app/corvane and src/cli/corvane-mix,
#                   taken as it is (for A/B runs against a kept executable)
#   SECTIONS        cpu and damage open the stems from a mix with this many sections
#                   (0: the same mix without any), to set 99 sections beside none
#   PRACTICE        on: that mix loops the song's first 5 s with the count-in and the
#                   speed trainer on (a move every pass); off: the same loop without them
#   CORVANE_BUILD_B with compare: a second such folder, measured in turns with the first
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${CORVANE_BUILD:-}" ]; then
  cmake --build --preset release --target corvane corvane-mix -j2 >/dev/null
  export CORVANE_BUILD=$PWD/build/release
fi
[[ "${1:-all}" != floor && "${1:-all}" != compare ]] || cmake --build --preset release --target poll_floor_probe -j2 >/dev/null
export BENCH_TOOLS=$PWD/build/release/bench-tools
export STEMS=${STEMS:-$PWD/build/release/bench-stems}
bench/make_stems.sh "$STEMS"
source scripts/sound-rig.sh
trap sound_rig_stop EXIT
sound_rig_start >/dev/null
export CORVANE_E2E_SINK=corvane_bench
pactl load-module module-null-sink sink_name=$CORVANE_E2E_SINK rate=48000 norewinds=1 >/dev/null
pactl set-default-sink $CORVANE_E2E_SINK
export PYTHONDONTWRITEBYTECODE=1
export PYTHONPATH="$PWD/tests/e2e/lib${PYTHONPATH:+:$PYTHONPATH}"
xvfb-run -a -s "-screen 0 1920x1280x24" dbus-run-session -- \
  /usr/bin/python3 bench/window_interaction.py "$@" 2> >(grep -v '^dbus-daemon' >&2)
