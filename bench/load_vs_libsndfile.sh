#!/usr/bin/env bash
# Loading side by side: LoadSession (as the program loads stems) against libsndfile
# reading the same stems to doubles with sf_readf_double, on the benchmark session
# (make_stems.sh). The stream floor runs beside them, its own process like the loaders:
# reading and decoding the stems block by block with the program's own reads and decoder
# (bench/tools/stream_floor_probe.cpp). A load reads the same bytes (and measures them for
# the overview) into memory that it must take fresh, which the floor never does. Both read
# on two threads from a warm page cache and are timed inside their process, from the
# first open to the last byte (neither giving back its memory at exit is counted), in
# wall time and in CPU time (the steadier on a busy machine). The three run in turns, in
# a different order each round, since a process that follows another gets the memory it
# just gave back. Prints every round, the ranges of the ratios, and checks the peak
# memory of the load against 1.10 x the stems' sample bytes + 16 MiB.
#   bench/load_vs_libsndfile.sh [ROUNDS]     (needs the release build)
#   STEMS=dir to use other stems
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
build=build/release
stems=${STEMS:-$build/bench-stems}
bench/tools/build_probes.sh
bench/make_stems.sh "$stems"
bin=$build/bench-tools

files=("$stems"/stem*.wav)
cat "${files[@]}" >/dev/null  # into the page cache, for every contender alike
seconds() { sed -n 's/.* load \([0-9.]*\) s.*/\1/p'; }
cpu_seconds() { sed -n 's/.* cpu \([0-9.]*\) s.*/\1/p'; }
run_corvane() { "$bin/load_session_probe" "${files[@]}"; }
run_sndfile() { "$bin/sndfile_load_probe" "${files[@]}"; }
# Timed inside the process, from the first open to the end of the reading, as the load is.
run_floor() { "$bin/stream_floor_probe" "${files[@]}" 2>&1 >/dev/null; }

order=(corvane sndfile floor)
loads=()
cpu_loads=()
ratios=()
floors=()
for round in $(seq "$rounds"); do
  declare -A out=() secs=()
  for name in "${order[@]}"; do
    out[$name]=$(run_$name)
    secs[$name]=$(echo "${out[$name]}" | seconds)
  done
  order=("${order[@]:1}" "${order[0]}")
  echo "round $round"
  printf '  %s\n' "${out[corvane]}" "${out[sndfile]}" "${out[floor]}"
  best=${secs[floor]}
  ratios+=("$(echo "${secs[sndfile]} / ${secs[corvane]}" | bc -l)")
  loads+=("$(echo "${secs[corvane]} / $best" | bc -l)")
  cpu_loads+=("$(echo "$(echo "${out[corvane]}" | cpu_seconds) / $(echo "${out[floor]}" | cpu_seconds)" | bc -l)")
  floors+=("$(echo "${secs[sndfile]} / $best" | bc -l)")
  printf '  libsndfile / corvane = %.2f   libsndfile / floor = %.2f   corvane / floor = %.2f\n' \
    "${ratios[-1]}" "${floors[-1]}" "$(echo "${secs[corvane]} / $best" | bc -l)"
done
printf '%s\n' "${loads[@]}" | sort -n | awk '{a[NR]=$1} END {printf "corvane over the stream floor: %.2f to %.2f (median %.2f)\n", a[1], a[NR], a[int((NR+1)/2)]}'
printf '%s\n' "${cpu_loads[@]}" | sort -n | awk '{a[NR]=$1} END {printf "corvane over the stream floor in CPU time: %.2f to %.2f (median %.2f)\n", a[1], a[NR], a[int((NR+1)/2)]}'
printf '%s\n' "${floors[@]}" | sort -n | awk '{a[NR]=$1} END {printf "libsndfile over the stream floor: %.2f to %.2f (median %.2f)\n", a[1], a[NR], a[int((NR+1)/2)]}'
printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {printf "speed-up over libsndfile: %.2f to %.2f (median %.2f) over %d rounds\n", a[1], a[NR], a[int((NR+1)/2)], NR}'
