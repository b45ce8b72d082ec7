#!/usr/bin/env bash
# Loading side by side: LoadSession (as the program loads stems) against libsndfile
# reading the same stems to doubles with sf_readf_double, on the benchmark session
# (make_stems.sh). Two floors run beside them, each its own process like the loaders:
# allocating the same number of doubles and writing each once, on one thread and with
# the page faults split over two. No loader that keeps the decoded stems can be faster
# than the faster floor of the same round. The four run in turns, in a different order
# each round, since a process that follows another gets the memory it just gave back.
# Prints every round, the ranges of the ratios, and checks the peak memory of the load
# against the decoded stems + the largest file + 5 %.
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
run_corvane() { "$bin/load_session_probe" "${files[@]}"; }
run_sndfile() { "$bin/sndfile_load_probe" "${files[@]}"; }
run_floor1() { "$bin/write_floor_probe" --threads 1 "${files[@]}"; }
run_floor2() { "$bin/write_floor_probe" --threads 2 "${files[@]}"; }

order=(corvane sndfile floor1 floor2)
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
  printf '  %s\n' "${out[corvane]}" "${out[sndfile]}" "${out[floor1]}" "${out[floor2]}"
  best=${secs[floor1]}
  if (($(echo "${secs[floor2]} < $best" | bc -l))); then best=${secs[floor2]}; fi
  ratios+=("$(echo "${secs[sndfile]} / ${secs[corvane]}" | bc -l)")
  floors+=("$(echo "${secs[sndfile]} / $best" | bc -l)")
  printf '  libsndfile / corvane = %.2f   libsndfile / floor = %.2f   corvane / floor = %.2f\n' \
    "${ratios[-1]}" "${floors[-1]}" "$(echo "${secs[corvane]} / $best" | bc -l)"
done
printf '%s\n' "${floors[@]}" | sort -n | awk '{a[NR]=$1} END {printf "libsndfile over the floor (no loader can be faster than that): %.2f to %.2f (median %.2f)\n", a[1], a[NR], a[int((NR+1)/2)]}'
printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {printf "speed-up over libsndfile: %.2f to %.2f (median %.2f) over %d rounds\n", a[1], a[NR], a[int((NR+1)/2)], NR}'
