#!/usr/bin/env bash
# The benchmark in one command: installs the peers, builds the project for speed, makes the test
# images (the same bytes every time), and times the module's decode and encode beside every
# peer, with peak memory and instruction counts. The module is timed over the real kernel and
# over a thin one that passes every call straight to the system (bench/thin_kernel.cpp). Prints the tables; writes them with the raw
# figures and the throughput plot into the results folder.
#
#   bench/run.sh [--quick]
#
# Environment: BENCH_RUNS (timed runs per figure, default 5; three and six times as many for
# programs that take under half a second and under a tenth of one), BENCH_LIMIT (seconds one run may
# take, default 300), BENCH_DATA (test images, default
# build-bench/bench-data), BENCH_RESULTS (default build-bench/bench-results), BENCH_BASELINE (a
# revision whose module is timed as "before", default the one before the speed-up work; empty
# to skip), BENCH_JOBS (build jobs, default 4).
# --quick: only the 8000 x 8000 images, three runs each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; fi
runs=${BENCH_RUNS:-5}
limit=${BENCH_LIMIT:-300}  # seconds a single run may take before the tool is reported as slower
if [ "$quick" = 1 ]; then runs=${BENCH_RUNS:-3}; fi
data=${BENCH_DATA:-$root/build-bench/bench-data}
results=${BENCH_RESULTS:-$root/build-bench/bench-results}
baseline=${BENCH_BASELINE-bfbf118}
jobs=${BENCH_JOBS:-4}
build=$root/build-bench
python=/usr/bin/python3  # Debian's, where python3-pil and python3-matplotlib live

# --- peers and tools -------------------------------------------------------------------------
"$root/scripts/install-deps.sh"
packages=(netpbm libx11-dev imagemagick python3-pil python3-matplotlib hyperfine valgrind time)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# --- builds ----------------------------------------------------------------------------------
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g" \
  -DXBM_WERROR=ON -DXBM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs" --target xbm xbm_bench xbm_bench_thin >/dev/null
bin=$build/bin
mkdir -p "$build/peers"
cc -O2 -o "$build/peers/x11read" bench/x11read.c -lX11

before=""
if [ -n "$baseline" ] && git rev-parse -q --verify "$baseline^{commit}" >/dev/null; then
  # The module and kernel of that revision, driven by today's benchmark program.
  base=$root/build-bench-baseline
  rm -rf "$base/src"
  mkdir -p "$base/src"
  git archive "$baseline" | tar -x -C "$base/src"
  cp bench/xbm_bench.cpp bench/CMakeLists.txt bench/thin_kernel.cpp "$base/src/bench/"
  if [ ! -d "$base/src/host/include" ]; then
    # A revision from before the host's header had its own include folder.
    sed -i 's@"xbmfilter/filterhost.h"@"host/filterhost.h"@' "$base/src/bench/xbm_bench.cpp"
  fi
  cmake -S "$base/src" -B "$base/build" -DCMAKE_BUILD_TYPE=Release -DXBM_WERROR=OFF \
    -DXBM_BUILD_CLI=OFF -DXBM_BUILD_TESTS=OFF -DXBM_BUILD_BENCH=ON >/dev/null
  cmake --build "$base/build" -j"$jobs" --target xbm_bench >/dev/null
  before=$base/build/bin/xbm_bench
fi

# ImageMagick's default limits refuse the large images; these only raise them.
mkdir -p "$build/peers/magick"
cat > "$build/peers/magick/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="width" value="128MP"/>
  <policy domain="resource" name="height" value="128MP"/>
  <policy domain="resource" name="area" value="16GP"/>
  <policy domain="resource" name="disk" value="64GiB"/>
</policymap>
EOF
export MAGICK_CONFIGURE_PATH=$build/peers/magick

# --- test images -----------------------------------------------------------------------------
mkdir -p "$data/icons"
main_images=(random_8000x8000 scan_4960x7016 strip)
series=(random_256x256 random_1024x1024 random_2048x2048 random_4096x4096 random_8000x8000
        random_8000x16000)
if [ "$quick" = 1 ]; then main_images=(random_8000x8000); series=(); fi
for kind in "${main_images[@]}" "${series[@]}"; do
  if [ ! -s "$data/$kind.pbm" ] || [ ! -s "$data/${kind}_16.xbm" ]; then
    echo "making $kind"
    "$bin/xbm_bench" gen "$kind" "$data"
  fi
done
if [ "$quick" = 0 ] && [ ! -s "$data/icons/icon09999_16.xbm" ]; then
  echo "making 10,000 icons"
  "$bin/xbm_bench" gen icons "$data/icons"
fi
(cd "$data/icons" && ls | grep '_8\.xbm$' | sed "s|^|$data/icons/|" > "$data/icons_8.list" &&
 ls | grep '_16\.xbm$' | sed "s|^|$data/icons/|" > "$data/icons_16.list" &&
 ls | grep '\.pbm$' | sed "s|^|$data/icons/|" > "$data/icons.list") || true

# --- measuring -------------------------------------------------------------------------------
out=$build/bench-out
rm -rf "$out" "$results"
mkdir -p "$out" "$results"
raw=$results/raw.tsv
printf 'set\timage\tdirection\ttool\tbytes\tmedian_s\tmin_s\truns\tpeak_kib\tcheck\n' > "$raw"

bytes_of() {  # total size of the files named in a list, or of one file
  if [ "${1##*.}" = list ]; then xargs -a "$1" -d '\n' stat -c %s | awk '{s += $1} END {print s}'
  else stat -c %s "$1"; fi
}

# measure SET IMAGE DIRECTION TOOL BYTES CHECK-COMMAND COMMAND
# The first run is checked (CHECK-COMMAND, "-" for none) and gives peak memory; a command that
# takes long gets fewer timed runs.
measure() {
  local set=$1 image=$2 direction=$3 tool=$4 bytes=$5 check=$6 command=$7
  local t0 t1 first check_result=ok peak n
  printf '  %-8s %-22s %-6s %-26s' "$set" "$image" "$direction" "$tool"
  t0=$(date +%s.%N)
  local rc=0
  timeout "$limit" /usr/bin/time -f %M -o "$out/peak" bash -c "$command" >/dev/null 2>"$out/err" || rc=$?
  if [ "$rc" = 124 ]; then
    printf 'over %s s\n' "$limit"
    printf '%s\t%s\t%s\t%s\t%s\t\t\t0\t\tover %s s\n' "$set" "$image" "$direction" "$tool" "$bytes" "$limit" >> "$raw"
    return 0
  fi
  if [ "$rc" != 0 ]; then
    printf 'fails: %s\n' "$(grep -v '^\s*$' "$out/err" | tail -1 | cut -c1-100)"
    printf '%s\t%s\t%s\t%s\t%s\t\t\t0\t\tfails\n' "$set" "$image" "$direction" "$tool" "$bytes" >> "$raw"
    return 0
  fi
  t1=$(date +%s.%N)
  peak=$(tail -1 "$out/peak")
  if [ "$check" = "-" ]; then check_result=unchecked
  elif ! bash -c "$check" >/dev/null 2>&1; then check_result=wrong; fi
  first=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
  # Short runs are the most disturbed by whatever else the machine does: more of them.
  n=$runs
  if awk -v t="$first" 'BEGIN {exit !(t > 20)}'; then n=1
  elif awk -v t="$first" 'BEGIN {exit !(t > 4)}'; then n=2
  elif awk -v t="$first" 'BEGIN {exit !(t < 0.1)}'; then n=$(( runs * 6 ))
  elif awk -v t="$first" 'BEGIN {exit !(t < 0.5)}'; then n=$(( runs * 3 )); fi
  if [ "$n" -ge 2 ]; then
    hyperfine --style none --runs "$n" --export-json "$out/h.json" "$command" >/dev/null 2>&1
    read -r median min < <("$python" -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print(r["median"], r["min"])' "$out/h.json")
  else
    median=$first
    min=$first
  fi
  printf '%9.4f s %8s KiB %s\n' "$median" "$peak" "$check_result"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$image" "$direction" "$tool" "$bytes" \
    "$median" "$min" "$n" "$peak" "$check_result" >> "$raw"
}

decode_all() {  # SET IMAGE XBM(.xbm or .list) REFERENCE-PBM
  local set=$1 image=$2 in=$3 ref=$4 bytes batch=0 list
  bytes=$(bytes_of "$in")
  if [ "${in##*.}" = list ]; then batch=1; list=$in; fi
  local o=$out/dec
  rm -rf "$o"; mkdir -p "$o"
  if [ $batch = 0 ]; then
    measure "$set" "$image" decode "module load" "$bytes" "$bin/xbm_bench verify $in $ref" \
      "exec $bin/xbm_bench load $in"
    measure "$set" "$image" decode "module load, thin kernel" "$bytes" \
      "$bin/thin/xbm_bench verify $in $ref" "exec $bin/thin/xbm_bench load $in"
    if [ -n "$before" ]; then
      measure "$set" "$image" decode "module load, before" "$bytes" - \
        "exec $before load $in"
    fi
    measure "$set" "$image" decode "xbm convert" "$bytes" "$bin/xbm_bench same $o/x.pbm $ref" \
      "exec $bin/xbm convert $in $o/x.pbm"
    measure "$set" "$image" decode "xbmtopbm" "$bytes" "$bin/xbm_bench same $o/n.pbm $ref" \
      "exec xbmtopbm $in > $o/n.pbm"
    measure "$set" "$image" decode "libX11 XReadBitmapFileData" "$bytes" \
      "$build/peers/x11read -o $o/l.pbm $in && $bin/xbm_bench same $o/l.pbm $ref" \
      "exec $build/peers/x11read $in"
    measure "$set" "$image" decode "Pillow" "$bytes" "$python bench/pil.py decode --check $ref $in" \
      "exec $python bench/pil.py decode $in"
    measure "$set" "$image" decode "ImageMagick" "$bytes" - "exec convert $in null:"
    measure "$set" "$image" decode "cat (floor)" "$bytes" - "exec cat $in > /dev/null"
  else
    measure "$set" "$image" decode "module load" "$bytes" - "exec $bin/xbm_bench load -l $list"
    measure "$set" "$image" decode "module load, thin kernel" "$bytes" - \
      "exec $bin/thin/xbm_bench load -l $list"
    if [ -n "$before" ]; then
      measure "$set" "$image" decode "module load, before" "$bytes" - \
        "exec $before load -l $list"
    fi
    measure "$set" "$image" decode "xbm convert" "$bytes" - \
      "exec xargs -a $list -d '\n' $bin/xbm convert -q -j 1 --to pbm --out-dir $o/x"
    measure "$set" "$image" decode "xbmtopbm" "$bytes" - \
      "while IFS= read -r f; do xbmtopbm \"\$f\" > $o/n.pbm || exit 1; done < $list"
    measure "$set" "$image" decode "libX11 XReadBitmapFileData" "$bytes" - \
      "exec $build/peers/x11read -l $list"
    measure "$set" "$image" decode "Pillow" "$bytes" - "exec $python bench/pil.py decode -l $list"
    measure "$set" "$image" decode "ImageMagick" "$bytes" - \
      "exec xargs -a $list -d '\n' sh -c 'exec convert \"\$@\" null:' convert"
    measure "$set" "$image" decode "cat (floor)" "$bytes" - \
      "exec xargs -a $list -d '\n' cat > /dev/null"
  fi
}

encode_all() {  # SET IMAGE PBM(.pbm or .list) REFERENCE-XBM(.xbm or .list)
  local set=$1 image=$2 in=$3 ref=$4 bytes batch=0
  bytes=$(bytes_of "$ref")
  if [ "${in##*.}" = list ]; then batch=1; fi
  local o=$out/enc
  rm -rf "$o"; mkdir -p "$o"
  local stem
  stem=$(basename "$in" .pbm)
  if [ $batch = 0 ]; then
    measure "$set" "$image" encode "module save" "$bytes" "$bin/xbm_bench verify $o/$stem.xbm $in" \
      "exec $bin/xbm_bench save -o $o $in"
    measure "$set" "$image" encode "module save, thin kernel" "$bytes" \
      "$bin/xbm_bench verify $o/$stem.xbm $in" "exec $bin/thin/xbm_bench save -o $o $in"
    if [ -n "$before" ]; then
      measure "$set" "$image" encode "module save, before" "$bytes" - \
        "exec $before save -o $o $in"
    fi
    measure "$set" "$image" encode "xbm convert" "$bytes" "$bin/xbm_bench verify $o/x.xbm $in" \
      "exec $bin/xbm convert $in $o/x.xbm"
    measure "$set" "$image" encode "pbmtoxbm" "$bytes" "$bin/xbm_bench verify $o/n.xbm $in" \
      "exec pbmtoxbm $in > $o/n.xbm"
    # Pillow writes a black pixel as a 0 bit: the check expects every pixel inverted.
    measure "$set" "$image" encode "Pillow" "$bytes" "$bin/xbm_bench verify -i $o/$stem.xbm $in" \
      "exec $python bench/pil.py encode $o $in"
    measure "$set" "$image" encode "ImageMagick" "$bytes" "$bin/xbm_bench verify $o/m.xbm $in" \
      "exec convert $in $o/m.xbm"
    measure "$set" "$image" encode "cat (floor)" "$bytes" - "exec cat $ref > /dev/null"
    # Writing that much text to a new file at all, in cat's pieces.
    measure "$set" "$image" encode "cat > file (floor)" "$bytes" - "exec cat $ref > $o/copy.xbm"
  else
    measure "$set" "$image" encode "module save" "$bytes" - "exec $bin/xbm_bench save -o $o -l $in"
    measure "$set" "$image" encode "module save, thin kernel" "$bytes" - \
      "exec $bin/thin/xbm_bench save -o $o -l $in"
    if [ -n "$before" ]; then
      measure "$set" "$image" encode "module save, before" "$bytes" - \
        "exec $before save -o $o -l $in"
    fi
    measure "$set" "$image" encode "xbm convert" "$bytes" - \
      "exec xargs -a $in -d '\n' $bin/xbm convert -q -j 1 --to xbm --out-dir $o/x"
    measure "$set" "$image" encode "pbmtoxbm" "$bytes" - \
      "while IFS= read -r f; do pbmtoxbm \"\$f\" > $o/n.xbm || exit 1; done < $in"
    measure "$set" "$image" encode "Pillow" "$bytes" - "exec $python bench/pil.py encode $o -l $in"
    measure "$set" "$image" encode "ImageMagick" "$bytes" - \
      "mkdir -p $o/m && exec xargs -a $in -d '\n' mogrify -path $o/m -format xbm"
    measure "$set" "$image" encode "cat (floor)" "$bytes" - \
      "exec xargs -a $ref -d '\n' cat > /dev/null"
  fi
}

echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "timed runs per figure: $runs (medians), results in $results"
for kind in "${main_images[@]}"; do
  for elements in 8 16; do
    decode_all main "${kind}_$elements" "$data/${kind}_$elements.xbm" "$data/$kind.pbm"
  done
  encode_all main "$kind" "$data/$kind.pbm" "$data/${kind}_8.xbm"
done
if [ "$quick" = 0 ]; then
  for elements in 8 16; do
    decode_all main "icons_$elements" "$data/icons_$elements.list" -
  done
  encode_all main icons "$data/icons.list" "$data/icons_8.list"
  for kind in "${series[@]}"; do
    if [ "$kind" = random_8000x8000 ]; then continue; fi  # measured above
    decode_all series "${kind}_8" "$data/${kind}_8.xbm" "$data/$kind.pbm"
    encode_all series "$kind" "$data/$kind.pbm" "$data/${kind}_8.xbm"
  done
  decode_all series random_8000x16000_16 "$data/random_8000x16000_16.xbm" "$data/random_8000x16000.pbm"
fi

# --- instruction counts: the figure that does not drift with the machine's load --------------
ir=$results/instructions.tsv
printf 'image\tdirection\tbuild\tbytes\tinstructions\n' > "$ir"
count() {  # IMAGE DIRECTION BUILD BYTES PROGRAM ARGS... (counted inside the module's entry points)
  local image=$1 direction=$2 which=$3 bytes=$4
  shift 4
  local toggles=(--toggle-collect=fltInfo --toggle-collect=fltLoad)
  if [ "$direction" = encode ]; then toggles=(--toggle-collect=fltSave); fi
  local n
  n=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${toggles[@]}" "$@" 2>&1 |
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  printf '  %-22s %-6s %-7s %14s instructions, %8.0f per MiB\n' "$image" "$direction" "$which" "$n" \
    "$(awk -v n="$n" -v b="$bytes" 'BEGIN {print n * 1048576 / b}')"
  printf '%s\t%s\t%s\t%s\t%s\n' "$image" "$direction" "$which" "$bytes" "$n" >> "$ir"
}
echo "instruction counts (callgrind, inside fltInfo/fltLoad or fltSave):"
counted=(random_8000x8000 scan_4960x7016)
if [ "$quick" = 1 ]; then counted=(random_8000x8000); fi
for kind in "${counted[@]}"; do
  for elements in 8 16; do
    f=$data/${kind}_$elements.xbm
    count "${kind}_$elements" decode now "$(stat -c %s "$f")" "$bin/xbm_bench" load "$f"
    if [ -n "$before" ]; then
      count "${kind}_$elements" decode before "$(stat -c %s "$f")" "$before" load "$f"
    fi
  done
  "$bin/xbm_bench" save -o "$out" "$data/$kind.pbm" >/dev/null
  written=$(stat -c %s "$out/$kind.xbm")
  count "$kind" encode now "$written" "$bin/xbm_bench" save -o "$out" "$data/$kind.pbm"
  if [ -n "$before" ]; then
    count "$kind" encode before "$written" "$before" save -o "$out" "$data/$kind.pbm"
  fi
done

# --- tables and plot -------------------------------------------------------------------------
{
  echo "date: $(date -u +%Y-%m-%d)"
  echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
  echo "runs: $runs"
} > "$results/meta.txt"
"$python" bench/report.py "$results"
echo "tables: $results/results.md, plot: $results/throughput.png"
