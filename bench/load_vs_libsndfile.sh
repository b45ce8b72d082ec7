#!/usr/bin/env bash
# Loading side by side: LoadSession (as the program loads stems) against libsndfile
# reading the same stems to doubles with sf_readf_double, in turns, on the benchmark
# session (make_stems.sh). Also runs a floor: allocating the same number of doubles
# and writing each once. Prints every round and the range of the ratios, and checks the
# peak memory of the load against the decoded stems + the largest file + 5 %.
#   bench/load_vs_libsndfile.sh [ROUNDS]     (needs the release build)
#   STEMS=dir to use other stems
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
build=build/release
stems=${STEMS:-$build/bench-stems}
[ -f $build/src/audioengine/libcorvane_audioengine.a ] || { echo "build the release preset first" >&2; exit 1; }
bench/make_stems.sh "$stems"
bin=$build/bench-tools
mkdir -p "$bin"
g++ -O2 -std=c++23 -Isrc bench/tools/load_session_probe.cpp \
  $build/src/audioengine/libcorvane_audioengine.a $build/src/support/libcorvane_support.a \
  -lasound -pthread -o "$bin/load_session_probe"
gcc -O2 bench/tools/sndfile_load_probe.c -lsndfile -o "$bin/sndfile_load_probe"
g++ -O2 -std=c++23 -pthread bench/tools/write_floor_probe.cpp -o "$bin/write_floor_probe"

files=("$stems"/stem*.wav)
cat "${files[@]}" >/dev/null  # into the page cache, for every contender alike
seconds() { sed -n 's/.* load \([0-9.]*\) s.*/\1/p'; }
twoThreadFloor() { sed -n 's/.*two threads first: \([0-9.]*\) s.*/\1/p'; }
ratios=()
floors=()
for round in $(seq "$rounds"); do
  c=$("$bin/load_session_probe" "${files[@]}")
  s=$("$bin/sndfile_load_probe" "${files[@]}")
  f=$("$bin/write_floor_probe" "${files[@]}")
  echo "round $round"
  printf '  %s\n  %s\n  %s\n' "$c" "$s" "$f"
  ratio=$(echo "$(echo "$s" | seconds) / $(echo "$c" | seconds)" | bc -l)
  ratios+=("$ratio")
  # The best that any loader could reach here: libsndfile's time over the faster floor.
  best=$(echo "$f" | seconds)
  two=$(echo "$f" | twoThreadFloor)
  if (($(echo "$two < $best" | bc -l))); then best=$two; fi
  floors+=("$(echo "$(echo "$s" | seconds) / $best" | bc -l)")
  printf '  libsndfile / corvane = %.2f   libsndfile / floor = %.2f\n' "$ratio" "${floors[-1]}"
done
printf '%s\n' "${floors[@]}" | sort -n | awk '{a[NR]=$1} END {printf "libsndfile over the floor (no loader can be faster than that): %.2f to %.2f (median %.2f)\n", a[1], a[NR], a[int((NR+1)/2)]}'
printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {printf "speed-up over libsndfile: %.2f to %.2f (median %.2f) over %d rounds\n", a[1], a[NR], a[int((NR+1)/2)], NR}'
