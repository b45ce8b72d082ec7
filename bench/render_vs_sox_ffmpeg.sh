#!/usr/bin/env bash
# Offline render side by side: corvane-mix render against sox and ffmpeg doing the same
# work in one run each: per stem a low shelf, a peak and a high shelf and a gain, the sum,
# the -6 dB master gain, 16-bit output. 8 stems of 3 minutes, 48 kHz, 24-bit
# (make_stems.sh). The three run in turns, in a different order each round; every round
# prints wall and CPU seconds and corvane-mix's peak resident memory, and the summary
# gives the ranges and medians of the ratios. A floor runs beside them: reading and
# decoding the stems block by block with the render's own code on two threads, nothing
# else (bench/tools/stream_floor_probe.cpp); no streaming render can be faster (its ratio
# is given in wall time and in CPU time, the steadier on a busy machine). The
# render's peak memory must stay within 64 MiB whatever the stems' length (see also
# bench/render_memory.sh for stems of 30 minutes).
# With SPEED set (for example SPEED=0.75), two more contenders run in the same turns: the
# render at that speed (its key kept) and sox doing the same chain with its own tempo
# effect after it, in one run; the summary gives their ratio and the render's cost beside
# the render at speed 1.
#   bench/render_vs_sox_ffmpeg.sh [ROUNDS]     (needs the release build)
#   STEMS=dir to use other stems
#   MIX=path to time another corvane-mix (a kept copy of an earlier build) on the same input
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
build=build/release
mix=${MIX:-$build/src/cli/corvane-mix}
[ -x "$mix" ] || { echo "build the release preset first" >&2; exit 1; }
stems=${STEMS:-$build/bench-stems}
bench/make_stems.sh "$stems"
bench/tools/build_probes.sh
floor_probe=$build/bench-tools/stream_floor_probe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=("$stems"/stem*.wav)
n=${#files[@]}
# The same settings for all three: every band active, a different gain per stem.
settings="["
sox_inputs=()
ffmpeg_inputs=()
graph=""
sum=""
for i in $(seq 0 $((n - 1))); do
  gain=$(echo "0.4 + 0.1 * $i" | bc -l | sed 's/^\./0./')
  low_f=$((80 + 20 * i)); low_g=$(((i % 4) + 2))
  mid_f=$((500 + 300 * i)); mid_g=-$(((i % 3) + 2)); mid_q=$(echo "0.8 + 0.1 * $i" | bc -l | sed 's/^\./0./')
  high_f=$((6000 + 1000 * i)); high_g=$(((i % 3) + 1))
  [ "$i" -gt 0 ] && settings+=","
  settings+="{\"gain\":$gain,\"low\":{\"freq\":$low_f,\"gainDB\":$low_g,\"q\":0.7},"
  settings+="\"mid\":{\"freq\":$mid_f,\"gainDB\":$mid_g,\"q\":$mid_q},"
  settings+="\"high\":{\"freq\":$high_f,\"gainDB\":$high_g,\"q\":0.7}}"
  sox_inputs+=(-v "$gain" "|sox ${files[$i]} -p bass $low_g $low_f 0.7s equalizer $mid_f ${mid_q}q $mid_g treble $high_g $high_f 0.7s")
  ffmpeg_inputs+=(-i "${files[$i]}")
  graph+="[$i:a]lowshelf=f=$low_f:g=$low_g:t=s:w=0.7,equalizer=f=$mid_f:t=q:w=$mid_q:g=$mid_g,"
  graph+="highshelf=f=$high_f:g=$high_g:t=s:w=0.7,volume=$gain[a$i];"
  sum+="[a$i]"
done
settings+="]"
graph+="${sum}amix=inputs=$n:normalize=0,volume=0.5"
echo "$settings" >"$work/settings.json"

cat "${files[@]}" >/dev/null  # into the page cache, for every contender alike

# Runs a contender; prints "wall cpu peak" (CPU = user + system, children included; the
# peak resident memory in KiB of the largest process).
timed() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" "$@" >/dev/null 2>"$work/$name.err" ||
    { echo "$name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
  awk '{printf "%.2f %.2f %d\n", $1, $2 + $3, $4}' "$work/$name.time"
}
run_corvane() { timed corvane "$mix" render --settings "$work/settings.json" -o "$work/corvane.wav" "${files[@]}"; }
# -D: no dither, which corvane-mix does not do either.
run_sox() { timed sox sox -D -m "${sox_inputs[@]}" -b 16 "$work/sox.wav" vol 0.5; }
run_floor() { timed floor "$floor_probe" "${files[@]}"; }
run_ffmpeg() { timed ffmpeg ffmpeg -v error -y -nostdin "${ffmpeg_inputs[@]}" -filter_complex "$graph" -c:a pcm_s16le "$work/ffmpeg.wav"; }
speed=${SPEED:-}
run_corvane_speed() { timed corvane_speed "$mix" render --settings "$work/settings.json" --speed "$speed" -o "$work/corvane-speed.wav" "${files[@]}"; }
run_sox_speed() { timed sox_speed sox -D -m "${sox_inputs[@]}" -b 16 "$work/sox-speed.wav" vol 0.5 tempo "$speed"; }

echo "load at the start: $(uptime)"
order=(corvane sox ffmpeg floor)
[ -n "$speed" ] && order+=(corvane_speed sox_speed)
: >"$work/speed-summary"
: >"$work/summary"
for round in $(seq "$rounds"); do
  declare -A wall=() cpu=() peak=()
  for name in "${order[@]}"; do
    read -r w c m < <(run_$name)
    wall[$name]=$w
    cpu[$name]=$c
    peak[$name]=$m
  done
  order=("${order[@]:1}" "${order[0]}")
  if [ -n "$speed" ]; then
    printf 'round %d at speed %s: wall  corvane %.2f s  sox %.2f s   cpu  corvane %.2f s  sox %.2f s\n' \
      "$round" "$speed" "${wall[corvane_speed]}" "${wall[sox_speed]}" "${cpu[corvane_speed]}" "${cpu[sox_speed]}"
    echo "$(echo "${wall[sox_speed]} / ${wall[corvane_speed]}" | bc -l) $(echo "${cpu[sox_speed]} / ${cpu[corvane_speed]}" | bc -l) $(echo "${wall[corvane_speed]} / ${wall[corvane]}" | bc -l) $(echo "${cpu[corvane_speed]} / ${cpu[corvane]}" | bc -l)" >>"$work/speed-summary"
  fi
  printf 'round %d: wall  corvane %.2f s  sox %.2f s  ffmpeg %.2f s  floor %.2f s   cpu  corvane %.2f s  sox %.2f s  ffmpeg %.2f s  floor %.2f s   corvane peak %.1f MiB\n' \
    "$round" "${wall[corvane]}" "${wall[sox]}" "${wall[ffmpeg]}" "${wall[floor]}" "${cpu[corvane]}" "${cpu[sox]}" "${cpu[ffmpeg]}" "${cpu[floor]}" "$(echo "${peak[corvane]} / 1024" | bc -l)"
  echo "$(echo "${wall[sox]} / ${wall[corvane]}" | bc -l) $(echo "${cpu[sox]} / ${cpu[corvane]}" | bc -l) $(echo "${wall[ffmpeg]} / ${wall[corvane]}" | bc -l) $(echo "${cpu[ffmpeg]} / ${cpu[corvane]}" | bc -l) $(echo "${wall[corvane]} / ${wall[floor]}" | bc -l) ${peak[corvane]} $(echo "${cpu[corvane]} / ${cpu[floor]}" | bc -l)" >>"$work/summary"
done
echo "load at the end: $(uptime)"
# Range and median of column $1 of the summary.
stat() { cut -d' ' -f"$1" "$work/summary" | sort -n | awk '{a[NR]=$1} END {printf "%.1f to %.1f (median %.1f)", a[1], a[NR], a[int((NR+1)/2)]}'; }
echo "over $rounds rounds:"
echo "  wall time: sox/corvane $(stat 1), ffmpeg/corvane $(stat 3)   (wanted: sox/corvane at least 6)"
echo "  CPU time:  sox/corvane $(stat 2), ffmpeg/corvane $(stat 4)   (wanted: sox/corvane at least 5)"
echo "  corvane over the floor (reading and decoding alone): $(stat 5) wall, $(stat 7) CPU"
if [ -n "$speed" ]; then
  speed_stat() { cut -d' ' -f"$1" "$work/speed-summary" | sort -n | awk '{a[NR]=$1} END {printf "%.2f to %.2f (median %.2f)", a[1], a[NR], a[int((NR+1)/2)]}'; }
  echo "  at speed $speed: sox (with tempo $speed)/corvane $(speed_stat 1) wall, $(speed_stat 2) CPU   (wanted: at least 5)"
  echo "  at speed $speed: corvane over its own render at speed 1 $(speed_stat 3) wall, $(speed_stat 4) CPU"
fi
echo "  corvane peak resident memory: $(cut -d' ' -f6 "$work/summary" | sort -n | tail -1 | awk '{printf "%.1f MiB", $1 / 1024}') at most   (wanted: at most 64 MiB)"
