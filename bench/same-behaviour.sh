#!/usr/bin/env bash
# Proves that the codec and the kernel of the working tree behave exactly as those of an older
# revision: both are built with the transcript program and the transcripts must match.
#   bench/same-behaviour.sh [REVISION] [INPUTS]     (defaults: HEAD, 3000)
# SAME_BEHAVIOUR_FLAGS adds compiler flags, e.g. -U__SSE2__ for the portable code paths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
revision=${1:-HEAD}
inputs=${2:-3000}
work=${SAME_BEHAVIOUR_DIR:-$root/build-bench/same-behaviour}
rm -rf "$work"
mkdir -p "$work/base"
git -C "$root" archive "$revision" Common kernel host | tar -x -C "$work/base"

build() {
  local tree=$1 out=$2
  g++ -std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all ${SAME_BEHAVIOUR_FLAGS:-} -I"$tree" \
    "$root/bench/same_behaviour.cpp" "$tree"/Common/Tools/*.cpp \
    "$tree"/Common/xbm/load.cpp "$tree"/Common/xbm/probe.cpp "$tree"/Common/xbm/save.cpp \
    "$tree"/kernel/faults.cpp "$tree"/kernel/files.cpp "$tree"/kernel/heap.cpp \
    "$tree"/kernel/palette.cpp -o "$out" -ldl
}
build "$work/base" "$work/base.bin" &
build "$root" "$work/current.bin" &
wait %1 && wait %2

"$work/base.bin" "$inputs" > "$work/base.txt" &
"$work/current.bin" "$inputs" > "$work/current.txt" &
wait %1 && wait %2
if cmp -s "$work/base.txt" "$work/current.txt"; then
  echo "same behaviour as $revision: $(wc -l < "$work/current.txt") transcript lines, $inputs inputs"
else
  echo "behaviour differs from $revision; first differences:" >&2
  diff "$work/base.txt" "$work/current.txt" | head -20 | cut -c1-400 >&2
  exit 1
fi
