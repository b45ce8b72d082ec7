#!/usr/bin/env bash
# The render's peak resident memory does not grow with the stems' length: corvane-mix
# render on the benchmark session (8 stems of 3 minutes, make_stems.sh) and on 8 stems of
# 30 minutes made from them (each stem's samples ten times over), which are removed
# afterwards (they take 4 GB). Prints wall and CPU time and the peak for both; the peak
# must stay within 64 MiB.
#   bench/render_memory.sh     (needs the release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
mix=$build/src/cli/corvane-mix
[ -x "$mix" ] || { echo "build the release preset first" >&2; exit 1; }
stems=${STEMS:-$build/bench-stems}
bench/make_stems.sh "$stems"
long=$(mktemp -d "$build/long-stems.XXXXXX")
work=$(mktemp -d)
trap 'rm -rf "$long" "$work"' EXIT

# A little-endian 32-bit field as printf escapes.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
for file in "$stems"/stem*.wav; do
  # make_stems.sh writes a 44-byte header ("fmt " of 16 bytes, then "data").
  data=$(($(stat -c %s "$file") - 44))
  out="$long/$(basename "$file")"
  {
    head -c 4 "$file"
    printf "$(le32 $((36 + 10 * data)))"
    head -c 40 "$file" | tail -c 32
    printf "$(le32 $((10 * data)))"
    for _ in $(seq 10); do tail -c "$data" "$file"; done
  } >"$out"
done

measure() {
  local label=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$mix" render -o "$work/out.wav" "$@" 2>"$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  awk -v label="$label" '{printf "%-22s wall %.2f s  cpu %.2f s  peak %.1f MiB %s\n", label, $1, $2 + $3, $4 / 1024, ($4 <= 65536 ? "(within 64 MiB)" : "(OVER 64 MiB)")}' "$work/time"
  rm -f "$work/out.wav"
}
echo "load: $(uptime)"
measure "8 stems of 3 minutes" "$stems"/stem*.wav
measure "8 stems of 30 minutes" "$long"/stem*.wav
