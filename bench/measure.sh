#!/usr/bin/env bash
# The module's own load and save times, without the peers: nanoseconds per byte of XBM text
# for the main image kinds, over the real kernel and over a thin one (bench/thin_kernel.cpp),
# for this tree and, with -b, for an older revision driven by today's benchmark program.
#
#   bench/measure.sh [-b REVISION] [-n PASSES] [-r ROUNDS] [-s "SET..."]
#
# SET: random_8 random_16 strip_8 strip_16 icons_8 icons_16 (decode) and random strip icons
# (encode, into new files and over the files of the pass before); default all. A run is
# PASSES passes (default 5; 3 for the strip) inside one xbm_bench process, timing fltInfo and
# fltLoad, or fltSave, through the stand-in host, with no process start and no PBM reading in
# it; its figure is the median pass. Every tree and kernel runs once a round, ROUNDS rounds
# (default 3), so that the machine's other work falls on all of them alike; the figure shown
# is the median round. Images are made as bench/run.sh makes them, in BENCH_DATA (default
# build-bench/bench-data).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

revision=""
passes=5
rounds=3
sets="random_8 random_16 strip_8 strip_16 icons_8 icons_16 random strip icons"
while getopts "b:n:r:s:" option; do
  case $option in
    b) revision=$OPTARG ;;
    n) passes=$OPTARG ;;
    r) rounds=$OPTARG ;;
    s) sets=$OPTARG ;;
    *) echo "usage: bench/measure.sh [-b REVISION] [-n PASSES] [-r ROUNDS] [-s \"SET...\"]" >&2; exit 2 ;;
  esac
done
data=${BENCH_DATA:-$root/build-bench/bench-data}
work=$root/build-bench/measure
jobs=${BENCH_JOBS:-6}

configure_and_build() {  # SOURCE BUILD
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g" \
    -DXBM_WERROR=OFF -DXBM_BUILD_CLI=OFF -DXBM_BUILD_TESTS=OFF -DXBM_BUILD_BENCH=ON >/dev/null
  cmake --build "$2" -j"$jobs" --target xbm_bench xbm_bench_thin >/dev/null
}

trees=(now)
configure_and_build "$root" "$work/now"
if [ -n "$revision" ]; then
  rm -rf "$work/base-src"
  mkdir -p "$work/base-src"
  git archive "$revision" | tar -x -C "$work/base-src"
  cp bench/xbm_bench.cpp bench/CMakeLists.txt bench/thin_kernel.cpp "$work/base-src/bench/"
  configure_and_build "$work/base-src" "$work/base"
  trees=(base now)
fi

bench=$work/now/bin/xbm_bench
mkdir -p "$data/icons"
[ -s "$data/random_8000x8000_16.xbm" ] || "$bench" gen random_8000x8000 "$data"
[ -s "$data/strip_16.xbm" ] || "$bench" gen strip "$data"
[ -s "$data/icons/icon09999_16.xbm" ] || "$bench" gen icons "$data/icons"
for kind in 8 16; do
  find "$data/icons" -name "*_$kind.xbm" | sort > "$data/icons_$kind.list"
done
find "$data/icons" -name '*.pbm' | sort > "$data/icons.list"

bytes_of() {  # FILE, or a .list of files
  if [ "${1##*.}" = list ]; then xargs -a "$1" -d '\n' stat -c %s | awk '{s += $1} END {print s}'
  else stat -c %s "$1"; fi
}

out=$work/out
median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
printf '%-12s %-7s %-6s %-5s %12s %10s\n' set direction tree kernel bytes ns/byte
for set in $sets; do
  direction=decode
  modes=(load)
  case $set in
    random_8 | random_16) input=$data/random_8000x8000_${set#random_}.xbm ;;
    strip_8 | strip_16) input=$data/strip_${set#strip_}.xbm ;;
    icons_8 | icons_16) input=$data/icons_${set#icons_}.list ;;
    random) direction=encode; input=$data/random_8000x8000.pbm ;;
    strip) direction=encode; input=$data/strip.pbm ;;
    icons) direction=encode; input=$data/icons.list ;;
    *) echo "unknown set $set" >&2; exit 2 ;;
  esac
  if [ $direction = encode ]; then modes=(new over); fi
  n=$passes
  case $set in strip*) n=$(( passes < 3 ? passes : 3 )) ;; esac
  args=("$input")
  if [ "${input##*.}" = list ]; then args=(-l "$input"); fi
  for mode in "${modes[@]}"; do
    declare -A times=()
    bytes=0
    for (( round = 0; round < rounds; ++round )); do
      for tree in "${trees[@]}"; do
        for kernel in real thin; do
          program=$work/$tree/bin/xbm_bench
          if [ $kernel = thin ]; then program=$work/$tree/bin/thin/xbm_bench; fi
          case $mode in
            load) seconds=$("$program" load -n "$n" "${args[@]}" | awk '{print $2}')
                  bytes=$(bytes_of "$input") ;;
            *) rm -rf "$out"
               mkdir -p "$out"
               fresh=()
               if [ $mode = new ]; then fresh=(-f); fi
               seconds=$("$program" save -n "$n" "${fresh[@]}" -o "$out" "${args[@]}" | awk '{print $2}')
               bytes=$(find "$out" -name '*.xbm' -print0 | xargs -0 stat -c %s | awk '{s += $1} END {print s}') ;;
          esac
          times[$tree.$kernel]="${times[$tree.$kernel]:-} $seconds"
        done
      done
    done
    label=$set
    if [ $direction = encode ]; then label=$set/$mode; fi
    for tree in "${trees[@]}"; do
      for kernel in real thin; do
        seconds=$(echo "${times[$tree.$kernel]}" | median)
        printf '%-12s %-7s %-6s %-5s %12s %10.3f\n' "$label" "$direction" "$tree" "$kernel" "$bytes" \
          "$(awk -v s="$seconds" -v b="$bytes" 'BEGIN {print s * 1e9 / b}')"
      done
    done
    unset times
  done
done
