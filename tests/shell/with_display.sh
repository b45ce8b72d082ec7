#!/usr/bin/env bash
# Runs a command on a private Xvfb display. The X server picks a free display number
# itself (-displayfd), so test processes started side by side never race for one.
set -uo pipefail
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1280x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 1 600); do
  [ -s "$dir/display" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "with_display: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "with_display: Xvfb gave no display number" >&2
  exit 1
fi
status=0
DISPLAY=":$(head -n 1 "$dir/display")" "$@" || status=$?
exit "$status"
