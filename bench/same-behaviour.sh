#!/usr/bin/env bash
# Proves that the codec and the kernel of the working tree behave exactly as those of an older
# revision: both are built with the transcript program and the transcripts must match.
#   bench/same-behaviour.sh [REVISION] [INPUTS]     (defaults: HEAD, 3000)
# Both trees are built with today's transcript program; a revision whose codec interfaces
# differ from today's (one from before the rooms of the house) is built with its own.
# SAME_BEHAVIOUR_FLAGS adds compiler flags, e.g. -U__SSE2__ for the portable code paths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
revision=${1:-HEAD}
inputs=${2:-3000}
work=${SAME_BEHAVIOUR_DIR:-$root/build-bench/same-behaviour}
rm -rf "$work"
mkdir -p "$work/base"
paths=()
for path in Common kernel host base include bench/same_behaviour.cpp; do
  if git -C "$root" cat-file -e "$revision:$path" 2>/dev/null; then paths+=("$path"); fi
done
git -C "$root" archive "$revision" "${paths[@]}" | tar -x -C "$work/base"
mkdir -p "$work/current"
(cd "$root" && tar -c Common kernel base include tests/reference bench/same_behaviour.cpp) | tar -x -C "$work/current"

build() {
  local tree=$1 out=$2
  local kernel=() base=() reference=()
  for f in "$tree"/kernel/*.cpp; do
    case "$f" in *win32*) ;; *) kernel+=("$f") ;; esac
  done
  if [ -d "$tree/base" ]; then base=("$tree"/base/*.cpp); fi
  # The codec a piece at a time, where the tree keeps it beside the tests.
  if [ -d "$tree/tests/reference" ]; then reference=("$tree"/tests/reference/*.cpp); fi
  g++ -std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all ${SAME_BEHAVIOUR_FLAGS:-} \
    -I"$tree" -I"$tree/include" -I"$tree/base/include" -I"$tree/kernel/include" -I"$tree/kernel" \
    -I"$tree/Common" -I"$tree/tests" "$tree/bench/same_behaviour.cpp" "$tree"/Common/Tools/*.cpp \
    "$tree"/Common/xbm/load.cpp "$tree"/Common/xbm/probe.cpp "$tree"/Common/xbm/save.cpp \
    "${kernel[@]}" "${base[@]}" "${reference[@]}" -o "$out" -ldl
}
mkdir -p "$work/base/bench"
cp "$root/bench/same_behaviour.cpp" "$work/base/bench/today.cpp"
build_base() {
  if [ -f "$work/base/bench/same_behaviour.cpp" ]; then mv "$work/base/bench/same_behaviour.cpp" "$work/base/bench/own.cpp"; fi
  cp "$work/base/bench/today.cpp" "$work/base/bench/same_behaviour.cpp"
  if build "$work/base" "$work/base.bin" 2>"$work/base-build.log"; then return 0; fi
  [ -f "$work/base/bench/own.cpp" ] || { cat "$work/base-build.log" >&2; return 1; }
  echo "the transcript program does not build against $revision: using that revision's own" >&2
  cp "$work/base/bench/own.cpp" "$work/base/bench/same_behaviour.cpp"
  build "$work/base" "$work/base.bin"
}
build_base &
build "$work/current" "$work/current.bin" &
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
