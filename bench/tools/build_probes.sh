#!/usr/bin/env bash
# Builds the side-by-side probes into build/release/bench-tools (needs the release build):
# load_session_probe (LoadSession), sndfile_load_probe (libsndfile) and stream_floor_probe
# (reading and decoding stems as the streaming render does).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/release
[ -f $build/src/audioengine/libcorvane_audioengine.a ] || { echo "build the release preset first" >&2; exit 1; }
bin=$build/bench-tools
mkdir -p "$bin"
g++ -O2 -std=c++23 -Isrc bench/tools/load_session_probe.cpp \
  $build/src/audioengine/libcorvane_audioengine.a $build/src/support/libcorvane_support.a \
  -lasound -pthread -o "$bin/load_session_probe"
g++ -O2 -std=c++23 -Isrc bench/tools/stream_floor_probe.cpp \
  $build/src/audioengine/libcorvane_audioengine.a $build/src/support/libcorvane_support.a \
  -lasound -pthread -o "$bin/stream_floor_probe"
gcc -O2 bench/tools/sndfile_load_probe.c -lsndfile -o "$bin/sndfile_load_probe"
