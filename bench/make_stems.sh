#!/usr/bin/env bash
# Writes the benchmark session: 8 stems of 3 minutes, 48 kHz, 24-bit stereo, different
# content each, with sox as plain PCM WAV (-t wavpcm; the reader refuses the extensible
# format). Files already there are kept.
#   make_stems.sh DIR
set -euo pipefail
dir=${1:?usage: make_stems.sh DIR}
mkdir -p "$dir"
make_one() {
  local i=$1 out="$dir/stem$1.wav"
  [ -s "$out" ] && return 0
  sox -D -n -r 48000 -c 2 -b 24 -t wavpcm "$out.part" \
    synth 180 pinknoise synth 180 sine mix $((100 + i * 150)) gain -8 2>/dev/null
  mv "$out.part" "$out"
}
# Two at a time: the machine's two cores are shared.
for i in 0 2 4 6; do
  make_one $i &
  make_one $((i + 1)) &
  wait
done
