#!/usr/bin/env bash
# CPU of real-time playback through ALSA into the PulseAudio null sink: corvane-mix play
# of 8 stems at 48 kHz with every band of every stem active and every other stem panned
# (the engine measures every track's level and the master's as it mixes, as for the
# window's meters), the same at speed 0.75 and key -2 (through the stretcher), and aplay
# playing the pre-rendered mix of the same session (the floor for pushing that audio
# through ALSA), in the same run. Each player is measured over the same window of playing
# (after a settling second), from its /proc/PID/stat user + system time; the figure is the
# share of one core. The players take turns in another order each round.
#   bench/playback_cpu.sh [ROUNDS] [SECONDS]     (needs the release build)
#   STEMS=dir to use other stems; without CORVANE_TEST_SINK a private rig is started
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
seconds=${2:-20}
build=build/release
mix=$build/src/cli/corvane-mix
[ -x "$mix" ] || { echo "build the release preset first" >&2; exit 1; }
stems=${STEMS:-$build/bench-stems}
bench/make_stems.sh "$stems"
work=$(mktemp -d)
if [ -z "${CORVANE_TEST_SINK:-}" ]; then
  source scripts/sound-rig.sh
  trap 'sound_rig_stop; rm -rf "$work"' EXIT
  sound_rig_start >/dev/null
else
  trap 'rm -rf "$work"' EXIT
fi

files=("$stems"/stem*.wav)
n=${#files[@]}
settings="["
for i in $(seq 0 $((n - 1))); do
  [ "$i" -gt 0 ] && settings+=","
  settings+="{\"gain\": 0.$((4 + i % 5)), \"pan\": -0.$((3 * (i % 2))), \"low\": {\"freq\": $((80 + 20 * i)), \"gainDB\": $((2 + i % 4))},"
  settings+=" \"mid\": {\"freq\": $((700 + 150 * i)), \"gainDB\": -$((1 + i % 3)), \"q\": 1.1},"
  settings+=" \"high\": {\"freq\": $((6000 + 500 * i)), \"gainDB\": $((1 + i % 2))}}"
done
settings+="]"
echo "$settings" >"$work/settings.json"
"$mix" render --settings "$work/settings.json" -o "$work/mix.wav" "${files[@]}"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Starts the command, waits until its stream is on the sink and a second more, measures
# `seconds`, stops it by its pid and prints the share of one core in percent.
measure() {
  "$@" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 600); do
    [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && break
    sleep 0.1
  done
  sleep 1
  local t0 c0 t1 c1
  t0=$(date +%s.%N); c0=$(cpu_ticks "$pid")
  sleep "$seconds"
  t1=$(date +%s.%N); c1=$(cpu_ticks "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "scale=2; 100 * ($c1 - $c0) / $ticks / ($t1 - $t0)" | bc -l
}

corvane=()
stretched=()
floor=()
order=(corvane stretched floor)
for round in $(seq "$rounds"); do
  declare -A share=()
  for name in "${order[@]}"; do
    case $name in
      corvane) share[$name]=$(measure "$mix" play --settings "$work/settings.json" "${files[@]}") ;;
      stretched) share[$name]=$(measure "$mix" play --settings "$work/settings.json" --speed 0.75 \
        --key -2 "${files[@]}") ;;
      floor) share[$name]=$(measure aplay -q "$work/mix.wav") ;;
    esac
  done
  order=("${order[@]:1}" "${order[0]}")
  corvane+=("${share[corvane]}"); stretched+=("${share[stretched]}"); floor+=("${share[floor]}")
  printf 'round %d: corvane-mix play %6s %% of a core, at 0.75 and -2 %6s %%, aplay (floor) %6s %%\n' \
    "$round" "${share[corvane]}" "${share[stretched]}" "${share[floor]}"
done
range() { printf '%s\n' "$@" | sort -n | sed -n '1p;$p' | paste -sd' ' | awk '{print $1 " to " $2}'; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "corvane-mix play:              $(range "${corvane[@]}") % of one core, median $(median "${corvane[@]}") over ${seconds} s (target: at most 3 %)"
echo "corvane-mix play at 0.75, -2:  $(range "${stretched[@]}") % of one core, median $(median "${stretched[@]}") (target: at most 3.5 %)"
echo "aplay floor:                   $(range "${floor[@]}") % of one core, median $(median "${floor[@]}")"
