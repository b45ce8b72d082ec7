#!/usr/bin/env bash
# Offline render side by side: corvane-mix render against sox and ffmpeg doing the same
# work in one run each: per stem a low shelf, a peak and a high shelf and a gain, the sum,
# the -6 dB master gain, 16-bit output. 8 stems of 3 minutes, 48 kHz, 24-bit
# (make_stems.sh). The three run in turns, in a different order each round; every round
# prints wall and CPU seconds, and the summary gives the ranges of the ratios. A floor
# runs beside them: allocating the decoded stems' doubles and writing each once, with the
# page faults split over two threads, which any render through the program's loader does
# at the least; sox's time over it is the largest speed-up such a render could reach.
#   bench/render_vs_sox_ffmpeg.sh [ROUNDS]     (needs the release build)
#   STEMS=dir to use other stems
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
build=build/release
mix=$build/src/cli/corvane-mix
[ -x "$mix" ] || { echo "build the release preset first" >&2; exit 1; }
stems=${STEMS:-$build/bench-stems}
bench/make_stems.sh "$stems"
bench/tools/build_probes.sh
floor_probe=$build/bench-tools/write_floor_probe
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

# Runs a contender; prints "wall cpu" (CPU = user + system, children included).
timed() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S" -o "$work/$name.time" "$@" >/dev/null 2>"$work/$name.err" ||
    { echo "$name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
  awk '{printf "%.2f %.2f\n", $1, $2 + $3}' "$work/$name.time"
}
run_corvane() { timed corvane "$mix" render --settings "$work/settings.json" -o "$work/corvane.wav" "${files[@]}"; }
# -D: no dither, which corvane-mix does not do either.
run_sox() { timed sox sox -D -m "${sox_inputs[@]}" -b 16 "$work/sox.wav" vol 0.5; }
run_floor() { timed floor "$floor_probe" --threads 2 "${files[@]}"; }
run_ffmpeg() { timed ffmpeg ffmpeg -v error -y -nostdin "${ffmpeg_inputs[@]}" -filter_complex "$graph" -c:a pcm_s16le "$work/ffmpeg.wav"; }

order=(corvane sox ffmpeg floor)
: >"$work/summary"
for round in $(seq "$rounds"); do
  declare -A wall=() cpu=()
  for name in "${order[@]}"; do
    read -r w c < <(run_$name)
    wall[$name]=$w
    cpu[$name]=$c
  done
  order=("${order[@]:1}" "${order[0]}")
  peer=sox
  if (($(echo "${wall[ffmpeg]} < ${wall[sox]}" | bc -l))); then peer=ffmpeg; fi
  speedup=$(echo "${wall[$peer]} / ${wall[corvane]}" | bc -l)
  printf 'round %d: wall  corvane %.2f s  sox %.2f s  ffmpeg %.2f s  floor %.2f s   cpu  corvane %.2f s  sox %.2f s  ffmpeg %.2f s\n' \
    "$round" "${wall[corvane]}" "${wall[sox]}" "${wall[ffmpeg]}" "${wall[floor]}" "${cpu[corvane]}" "${cpu[sox]}" "${cpu[ffmpeg]}"
  bound=$(echo "${wall[$peer]} / ${wall[floor]}" | bc -l)
  printf '         faster peer %s: corvane is %.1f times faster in wall time (the floor %.1f); CPU ratio sox/corvane %.1f, ffmpeg/corvane %.1f\n' \
    "$peer" "$speedup" "$bound" "$(echo "${cpu[sox]} / ${cpu[corvane]}" | bc -l)" "$(echo "${cpu[ffmpeg]} / ${cpu[corvane]}" | bc -l)"
  echo "$speedup $(echo "${cpu[sox]} / ${cpu[corvane]}" | bc -l) $(echo "${cpu[ffmpeg]} / ${cpu[corvane]}" | bc -l) $bound" >>"$work/summary"
done
sort -n "$work/summary" | awk '{w[NR]=$1; s[NR]=$2; f[NR]=$3; b[NR]=$4} END {
  printf "wall-time speed-up over the faster peer: %.1f to %.1f (median %.1f) over %d rounds\n", w[1], w[NR], w[int((NR+1)/2)], NR
  bmin=b[1]; bmax=b[1]; for (i=1;i<=NR;i++) { if (b[i]<bmin) bmin=b[i]; if (b[i]>bmax) bmax=b[i] }
  printf "the floor (holding the decoded stems, nothing else) over the faster peer: %.1f to %.1f\n", bmin, bmax
  smin=s[1]; fmin=f[1]; for (i=1;i<=NR;i++) { if (s[i]<smin) smin=s[i]; if (f[i]<fmin) fmin=f[i] }
  printf "CPU time: sox uses at least %.1f times, ffmpeg at least %.1f times what corvane-mix uses\n", smin, fmin }'
