#!/usr/bin/env bash
# The benchmark in one command: installs the peers, builds the project for speed, makes the test
# images (the same bytes every time), and times the module's decode and encode beside every
# peer, with peak memory and instruction counts. Prints the tables; writes them with the raw
# figures and the throughput plot into the results folder.
#
#   bench/run.sh [--quick] [--only SET,...]
#
# Environment: BENCH_RUNS (timed runs per figure, default 5; three and six times as many for
# programs that take under half a second and under a tenth of one), BENCH_LIMIT (seconds one run may
# take, default 300), BENCH_DATA (test images, default
# build-bench/bench-data), BENCH_RESULTS (default build-bench/bench-results), BENCH_BASELINE (a
# revision whose module is timed as "before", default the one before the speed-up work; empty
# to skip), BENCH_JOBS (build jobs, default 4).
# --quick: only the 8000 x 8000 images, three runs each.
# --only: the sets named, of
#   big           8000 x 8000 and the scan-like page: the module, xbm convert and every peer
#   strip         the 1 x 64,000,000 strip, the same way
#   icons         10,000 icons, the module, xbm convert -j 1 over their folder and every peer
#   jobs          xbm convert over the icons' folder at -j 1, 2, 4, 8 and one job per processor
#   series        random images from 256 x 256 to 8000 x 16000 (the plot)
#   readers       PNG, JPEG, GIF, TIFF, WebP, BMP and PAM photos to XBM, xbm against ImageMagick
#   instructions  callgrind's counts inside the module's entry points
#   goals         every goal of the speed work, each case's commands in interleaved passes
#                 (bench/interleave.py, best of BENCH_PASSES, default 5), with peak memory:
#                 the "goals" table of results.md (a few minutes; --only goals alone is quick)
# (default: all). With bench/thin_kernel.cpp present, the module sets time the module over a
# thin kernel too. The icons and jobs sets time bench/create_floor.c as well: xbm's output
# files made and nothing else, the file system's floor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

all_sets=big,strip,icons,jobs,series,readers,instructions,goals
quick=0
sets=""
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --only) sets=${2:?--only needs a list of sets}; shift ;;
    --only=*) sets=${1#--only=} ;;
    *) echo "usage: bench/run.sh [--quick] [--only SET,...], SET one of $all_sets" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$sets" ]; then
  sets=$all_sets
  if [ "$quick" = 1 ]; then sets=big,instructions,goals; fi
fi
for s in ${sets//,/ }; do
  case ",$all_sets," in
    *",$s,"*) ;;
    *) echo "run.sh: no set '$s'; the sets are $all_sets" >&2; exit 2 ;;
  esac
done
wants() { case ",$sets," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }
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
targets=(xbm xbm_bench create_floor proto_decode timed_run)
# The module over a kernel whose reads and seeks go straight to the system, as a host's own may.
has_thin=0
if [ -f bench/thin_kernel.cpp ] && grep -q xbm_bench_thin bench/CMakeLists.txt; then
  has_thin=1
  targets+=(xbm_bench_thin)
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]}" >/dev/null
bin=$build/bin
floor=$bin/create_floor
thin=""
if [ "$has_thin" = 1 ] && [ -x "$bin/thin/xbm_bench" ]; then thin=$bin/thin/xbm_bench; fi
mkdir -p "$build/peers"
cc -O2 -o "$build/peers/x11read" bench/x11read.c -lX11

module_sets=0
for s in big strip icons series instructions; do
  if wants "$s"; then module_sets=1; fi
done
before=""
if [ "$module_sets" = 1 ] && [ -n "$baseline" ] &&
   git rev-parse -q --verify "$baseline^{commit}" >/dev/null; then
  # The module and kernel of that revision, driven by today's benchmark program.
  base=$root/build-bench-baseline
  rm -rf "$base/src"
  mkdir -p "$base/src"
  git archive "$baseline" | tar -x -C "$base/src"
  cp bench/xbm_bench.cpp "$base/src/bench/"
  # Only the benchmark program: the rest of today's file may name targets that revision lacks.
  awk '/^$/ {exit} {print}' bench/CMakeLists.txt > "$base/src/bench/CMakeLists.txt"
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
# ImageMagick itself, not a wrapper that may stand before it on the path.
magick=convert
mogrify=mogrify
if [ -x /usr/bin/convert ]; then magick=/usr/bin/convert; fi
if [ -x /usr/bin/mogrify ]; then mogrify=/usr/bin/mogrify; fi

# --- test images -----------------------------------------------------------------------------
mkdir -p "$data/icons"
big_images=(random_8000x8000 scan_4960x7016)
series=(random_256x256 random_1024x1024 random_2048x2048 random_4096x4096 random_8000x8000
        random_8000x16000)
counted=(random_8000x8000 scan_4960x7016)
if [ "$quick" = 1 ]; then big_images=(random_8000x8000); series=(); counted=(random_8000x8000); fi
main_images=()
main_goal_images=()
if wants big; then main_images+=("${big_images[@]}"); fi
if wants strip; then main_images+=(strip); fi
if ! wants series; then series=(); fi
if ! wants instructions; then counted=(); fi
for kind in "${main_images[@]}" "${series[@]}" "${counted[@]}"; do
  if [ ! -s "$data/$kind.pbm" ] || [ ! -s "$data/${kind}_16.xbm" ]; then
    echo "making $kind"
    "$bin/xbm_bench" gen "$kind" "$data"
  fi
done
if wants goals; then
  for kind in random_8000x8000 strip; do
    case " ${main_images[*]} " in *" $kind "*) ;; *) main_goal_images+=("$kind") ;; esac
  done
fi
for kind in "${main_goal_images[@]}"; do
  if [ ! -s "$data/$kind.pbm" ] || [ ! -s "$data/${kind}_8.xbm" ]; then
    echo "making $kind"
    "$bin/xbm_bench" gen "$kind" "$data"
  fi
done
if { wants icons || wants jobs || wants goals; } && [ ! -s "$data/icons/icon09999_16.xbm" ]; then
  echo "making 10,000 icons"
  "$bin/xbm_bench" gen icons "$data/icons"
fi
# shellcheck disable=SC2010  # the generator's own names: no blanks, no newlines
(cd "$data/icons" && ls | grep '_8\.xbm$' | sed "s|^|$data/icons/|" > "$data/icons_8.list" &&
 ls | grep '_16\.xbm$' | sed "s|^|$data/icons/|" > "$data/icons_16.list" &&
 ls | grep '\.pbm$' | sed "s|^|$data/icons/|" > "$data/icons.list") || true
# xbm is given a folder, as its users give it one: a folder each, holding only those files (links).
for listing in icons_8 icons_16 icons; do
  folder=$data/folders/$listing
  if [ -s "$data/$listing.list" ] &&
     [ "$(find "$folder" -type f 2>/dev/null | wc -l)" != "$(wc -l < "$data/$listing.list")" ]; then
    rm -rf "$folder"
    mkdir -p "$folder"
    xargs -a "$data/$listing.list" -d '\n' ln -t "$folder"
  fi
done

# Photos for the readers, 4000 x 3000 and a tall one of more pixels, in every format xbm reads.
readers=(photo_4000x3000 tall_2000x16000)
reader_formats=(jpg gif tif webp bmp pam png)
if ! wants readers; then readers=(); fi
seed=1
for stem in "${readers[@]}"; do
  size=${stem#*_}
  if [ ! -s "$data/readers/$stem.pam" ]; then
    echo "making $stem"
    mkdir -p "$data/readers"
    "$python" bench/photo.py "$stem" "${size%x*}" "${size#*x}" "$seed" "$data/readers"
  fi
  seed=$((seed + 1))
done

# The goals' own inputs: the 8000 x 8000 image in two other writers' layouts (no blank after
# the comma; ImageMagick's upper-case digits), a 10000 x 10000 photo as PNG, a 6000 x 4000 one
# as JPEG, and a G4 TIFF page of 2480 x 3508 (an A4 scan at 300 dpi).
goal_data=$data/goals
if wants goals; then
  mkdir -p "$goal_data"
  g=$goal_data/random_8000x8000
  if [ ! -s "$g.compact.xbm" ]; then
    sed 's/, /,/g; s/^ *//' "$data/random_8000x8000_8.xbm" > "$g.part" && mv "$g.part" "$g.compact.xbm"
  fi
  if [ ! -s "$g.magick.xbm" ]; then
    echo "making random_8000x8000 in ImageMagick's layout"
    "$magick" "$data/random_8000x8000.pbm" "xbm:$g.part" && mv "$g.part" "$g.magick.xbm"
  fi
  if [ ! -s "$goal_data/photo_10000x10000.png" ]; then
    echo "making photo_10000x10000.png"
    "$python" bench/photo.py photo_10000x10000 10000 10000 11 "$goal_data" png
  fi
  if [ ! -s "$goal_data/photo_6000x4000.jpg" ]; then
    echo "making photo_6000x4000.jpg"
    "$python" bench/photo.py photo_6000x4000 6000 4000 12 "$goal_data" jpg
  fi
  if [ ! -s "$goal_data/scan_2480x3508_g4.tif" ]; then
    echo "making scan_2480x3508_g4.tif"
    "$bin/xbm_bench" gen scan_2480x3508 "$goal_data"
    "$python" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], "TIFF", compression="group4")' \
      "$goal_data/scan_2480x3508.pbm" "$goal_data/scan_2480x3508_g4.part" &&
      mv "$goal_data/scan_2480x3508_g4.part" "$goal_data/scan_2480x3508_g4.tif"
  fi
  # A 16 x 16 picture: the start of a conversion that has almost nothing to convert.
  if [ ! -s "$goal_data/random_16x16_8.xbm" ]; then "$bin/xbm_bench" gen random_16x16 "$goal_data"; fi
fi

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

# measure SET IMAGE DIRECTION TOOL BYTES CHECK-COMMAND COMMAND [PREPARE]
# The first run is checked (CHECK-COMMAND, "-" for none) and gives peak memory; a command that
# takes long gets fewer timed runs. PREPARE runs untimed before every run.
measure() {
  local set=$1 image=$2 direction=$3 tool=$4 bytes=$5 check=$6 command=$7 prepare=${8:-}
  local t0 t1 first check_result=ok peak n
  local prepared=()
  if [ -n "$prepare" ]; then prepared=(--prepare "$prepare"); fi
  printf '  %-8s %-22s %-6s %-26s' "$set" "$image" "$direction" "$tool"
  if [ -n "$prepare" ]; then bash -c "$prepare"; fi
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
    hyperfine --style none --runs "$n" "${prepared[@]}" --export-json "$out/h.json" "$command" \
      >/dev/null 2>&1
    read -r median min < <("$python" -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print(r["median"], r["min"])' "$out/h.json")
  else
    median=$first
    min=$first
  fi
  printf '%9.4f s %8s KiB %s\n' "$median" "$peak" "$check_result"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$image" "$direction" "$tool" "$bytes" \
    "$median" "$min" "$n" "$peak" "$check_result" >> "$raw"
}

# floor_sizes FOLDER: $out/floor-NAME.sizes, "BYTES NAME" for each PBM file xbm convert makes
# from that folder of icons, from one untimed conversion; false if it could not be made.
floor_sizes() {
  local folder=$1 sizes=$out/floor-${1##*/}.sizes made=$out/floor-made
  if [ -s "$sizes" ]; then return 0; fi
  rm -rf "$made"
  if ! "$bin/xbm" convert -q -j 1 --to pbm --out-dir "$made" -r "$folder" >/dev/null 2>&1; then
    echo "  no floor rows: xbm convert failed over $folder"
    return 1
  fi
  find "$made" -type f -printf '%s %f\n' | sort -k2 > "$sizes.part"
  rm -rf "$made"
  mv "$sizes.part" "$sizes"
}

# measure_floor SET IMAGE BYTES THREADS FOLDER SIZES [SUFFIX]: the outputs' files made in FOLDER,
# unnamed then named as xbm makes them, and by their names as the peers do.
measure_floor() {
  local set=$1 image=$2 bytes=$3 threads=$4 folder=$5 sizes=$6 suffix=${7:-}
  local fresh="rm -rf $folder && mkdir -p $folder && sync"
  measure "$set" "$image" decode "floor: tmpfile+linkat$suffix" "$bytes" - \
    "exec $floor tmpfile $threads $folder $sizes" "$fresh"
  measure "$set" "$image" decode "floor: create$suffix" "$bytes" - \
    "exec $floor create $threads $folder $sizes" "$fresh"
}

decode_all() {  # SET IMAGE XBM(.xbm or .list) REFERENCE-PBM [FOLDER holding the list's files]
  local set=$1 image=$2 in=$3 ref=$4 folder=${5:-} bytes batch=0 list
  bytes=$(bytes_of "$in")
  if [ "${in##*.}" = list ]; then batch=1; list=$in; fi
  local o=$out/dec
  rm -rf "$o"; mkdir -p "$o"
  # Every batch run writes into an empty folder on a settled disk: replacing 10,000 earlier
  # outputs costs more than writing them (on a disk mounted with discard, every freed file's
  # blocks are discarded), and would be timed instead of the conversion.
  local fresh="rm -rf $o && mkdir -p $o && sync"
  if [ $batch = 0 ]; then
    measure "$set" "$image" decode "module load" "$bytes" "$bin/xbm_bench verify $in $ref" \
      "exec $bin/xbm_bench load $in"
    if [ -n "$before" ]; then
      measure "$set" "$image" decode "module load, before" "$bytes" - \
        "exec $before load $in"
    fi
    if [ -n "$thin" ]; then
      measure "$set" "$image" decode "module load, thin kernel" "$bytes" "$thin verify $in $ref" \
        "exec $thin load $in"
    fi
    measure "$set" "$image" decode "xbm convert" "$bytes" "$bin/xbm_bench same $o/x.pbm $ref" \
      "exec $bin/xbm convert $in $o/x.pbm"
    measure "$set" "$image" decode "xbmtopbm" "$bytes" "$bin/xbm_bench same $o/n.pbm $ref" \
      "exec xbmtopbm $in > $o/n.pbm"
    # Every peer does the whole conversion, XBM file to PBM file, as xbm convert does; what
    # the libraries take to read alone is measured too, and compared with nothing.
    measure "$set" "$image" decode "libX11 XReadBitmapFileData" "$bytes" \
      "$bin/xbm_bench same $o/l.pbm $ref" "exec $build/peers/x11read -o $o/l.pbm $in"
    measure "$set" "$image" decode "Pillow" "$bytes" "$python bench/pil.py decode --check $ref $in" \
      "exec $python bench/pil.py decode --to $o/p $in"
    measure "$set" "$image" decode "libX11, read only" "$bytes" - "exec $build/peers/x11read $in"
    measure "$set" "$image" decode "Pillow, read only" "$bytes" - "exec $python bench/pil.py decode $in"
    measure "$set" "$image" decode "ImageMagick" "$bytes" - "exec $magick $in null:"
    measure "$set" "$image" decode "cat (floor)" "$bytes" - "exec cat $in > /dev/null"
  else
    measure "$set" "$image" decode "module load" "$bytes" - "exec $bin/xbm_bench load -l $list"
    if [ -n "$before" ]; then
      measure "$set" "$image" decode "module load, before" "$bytes" - \
        "exec $before load -l $list"
    fi
    if [ -n "$thin" ]; then
      measure "$set" "$image" decode "module load, thin kernel" "$bytes" - \
        "exec $thin load -l $list"
    fi
    measure "$set" "$image" decode "xbm convert" "$bytes" - \
      "exec $bin/xbm convert -q -j 1 --to pbm --out-dir $o/x -r $folder" "$fresh"
    measure "$set" "$image" decode "xbmtopbm" "$bytes" - \
      "mkdir -p $o/n && while IFS= read -r f; do b=\${f##*/}; xbmtopbm \"\$f\" > $o/n/\${b%.xbm}.pbm || exit 1; done < $list" \
      "$fresh"
    measure "$set" "$image" decode "libX11 XReadBitmapFileData" "$bytes" - \
      "mkdir -p $o/l && exec $build/peers/x11read -d $o/l -l $list" "$fresh"
    measure "$set" "$image" decode "Pillow" "$bytes" - \
      "exec $python bench/pil.py decode --to $o/p -l $list" "$fresh"
    measure "$set" "$image" decode "libX11, read only" "$bytes" - \
      "exec $build/peers/x11read -l $list"
    measure "$set" "$image" decode "Pillow, read only" "$bytes" - \
      "exec $python bench/pil.py decode -l $list"
    measure "$set" "$image" decode "ImageMagick" "$bytes" - \
      "exec xargs -a $list -d '\n' sh -c 'exec $magick \"\$@\" null:' convert"
    measure "$set" "$image" decode "cat (floor)" "$bytes" - \
      "exec xargs -a $list -d '\n' cat > /dev/null"
    # What making xbm's output files alone takes, one at a time as at -j 1.
    if floor_sizes "$folder"; then
      measure_floor "$set" "$image" "$bytes" 1 "$o/f" "$out/floor-${folder##*/}.sizes"
    fi
  fi
}

encode_all() {  # SET IMAGE PBM(.pbm or .list) REFERENCE-XBM(.xbm or .list) [FOLDER of the list]
  local set=$1 image=$2 in=$3 ref=$4 folder=${5:-} bytes batch=0
  bytes=$(bytes_of "$ref")
  if [ "${in##*.}" = list ]; then batch=1; fi
  local o=$out/enc
  rm -rf "$o"; mkdir -p "$o"
  local fresh="rm -rf $o && mkdir -p $o && sync"  # as for decoding
  local stem
  stem=$(basename "$in" .pbm)
  if [ $batch = 0 ]; then
    measure "$set" "$image" encode "module save" "$bytes" "$bin/xbm_bench verify $o/$stem.xbm $in" \
      "exec $bin/xbm_bench save -o $o $in"
    if [ -n "$before" ]; then
      measure "$set" "$image" encode "module save, before" "$bytes" - \
        "exec $before save -o $o $in"
    fi
    if [ -n "$thin" ]; then
      measure "$set" "$image" encode "module save, thin kernel" "$bytes" \
        "$bin/xbm_bench verify $o/$stem.xbm $in" "exec $thin save -o $o $in"
    fi
    measure "$set" "$image" encode "xbm convert" "$bytes" "$bin/xbm_bench verify $o/x.xbm $in" \
      "exec $bin/xbm convert $in $o/x.xbm"
    measure "$set" "$image" encode "pbmtoxbm" "$bytes" "$bin/xbm_bench verify $o/n.xbm $in" \
      "exec pbmtoxbm $in > $o/n.xbm"
    # Pillow writes a black pixel as a 0 bit: the check expects every pixel inverted.
    measure "$set" "$image" encode "Pillow" "$bytes" "$bin/xbm_bench verify -i $o/$stem.xbm $in" \
      "exec $python bench/pil.py encode $o $in"
    measure "$set" "$image" encode "ImageMagick" "$bytes" "$bin/xbm_bench verify $o/m.xbm $in" \
      "exec $magick $in $o/m.xbm"
    measure "$set" "$image" encode "cat (floor)" "$bytes" - "exec cat $ref > /dev/null"
    # Writing that much text to a new file at all, in cat's pieces.
    measure "$set" "$image" encode "cat > file (floor)" "$bytes" - "exec cat $ref > $o/copy.xbm"
  else
    measure "$set" "$image" encode "module save" "$bytes" - "exec $bin/xbm_bench save -o $o -l $in" \
      "$fresh"
    if [ -n "$before" ]; then
      measure "$set" "$image" encode "module save, before" "$bytes" - \
        "exec $before save -o $o -l $in" "$fresh"
    fi
    if [ -n "$thin" ]; then
      measure "$set" "$image" encode "module save, thin kernel" "$bytes" - \
        "exec $thin save -o $o -l $in" "$fresh"
    fi
    measure "$set" "$image" encode "xbm convert" "$bytes" - \
      "exec $bin/xbm convert -q -j 1 --to xbm --out-dir $o/x -r $folder" "$fresh"
    measure "$set" "$image" encode "pbmtoxbm" "$bytes" - \
      "while IFS= read -r f; do pbmtoxbm \"\$f\" > $o/n.xbm || exit 1; done < $in" "$fresh"
    measure "$set" "$image" encode "Pillow" "$bytes" - "exec $python bench/pil.py encode $o -l $in" \
      "$fresh"
    measure "$set" "$image" encode "ImageMagick" "$bytes" - \
      "mkdir -p $o/m && exec xargs -a $in -d '\n' $mogrify -path $o/m -format xbm" "$fresh"
    measure "$set" "$image" encode "cat (floor)" "$bytes" - \
      "exec xargs -a $ref -d '\n' cat > /dev/null"
  fi
}

jobs_scaling() {  # the icons to PBM at more and more jobs at a time, over their folder
  local folder=$data/folders/icons_8 bytes counts=(1 2 4 8) n memory=""
  bytes=$(bytes_of "$data/icons_8.list")
  if [ "$(nproc)" -gt 8 ]; then counts+=("$(nproc)"); fi
  for n in "${counts[@]}"; do
    measure jobs icons_8 decode "xbm convert -j $n" "$bytes" - \
      "exec $bin/xbm convert -q -j $n --to pbm --out-dir $out/jobs -r $folder" \
      "rm -rf $out/jobs && sync"  # an empty folder, as for the icons above
  done
  # The same files made and nothing else, by one thread and by one per processor.
  local sizes=$out/floor-${folder##*/}.sizes floors=(1)
  if [ "$(nproc)" -gt 1 ]; then floors+=("$(nproc)"); fi
  if ! floor_sizes "$folder"; then floors=(); fi
  for n in "${floors[@]}"; do
    measure_floor jobs icons_8 "$bytes" "$n" "$out/jobs" "$sizes" " -j $n"
  done
  # Into a folder in memory as well, where creating a file costs little: the program's own
  # scaling, apart from what the disk's file system allows.
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then memory=/dev/shm/xbm-bench-jobs.$$; fi
  if [ -n "$memory" ]; then
    for n in "${counts[@]}"; do
      measure jobs "icons_8, into memory" decode "xbm convert -j $n" "$bytes" - \
        "exec $bin/xbm convert -q -j $n --to pbm --out-dir $memory -r $folder" "rm -rf $memory"
    done
    for n in "${floors[@]}"; do
      measure_floor jobs "icons_8, into memory" "$bytes" "$n" "$memory" "$sizes" " -j $n"
    done
    rm -rf "$memory"
  fi
}

readers_all() {  # STEM: one photo in every format, to XBM by xbm and by ImageMagick
  local stem=$1 ext in bytes o=$out/readers share
  for ext in "${reader_formats[@]}"; do
    in=$data/readers/$stem.$ext
    bytes=$(stat -c %s "$in")
    rm -rf "$o"
    mkdir -p "$o"
    measure readers "$stem" "$ext" "xbm convert" "$bytes" - "exec $bin/xbm convert $in $o/x.xbm"
    # The same threshold: ImageMagick's grey by the luma weights xbm uses, below half is black.
    # Its output is read back through the module, so both are compared as the same PBM.
    measure readers "$stem" "$ext" "ImageMagick" "$bytes" \
      "$bin/xbm convert $o/x.xbm $o/x.pbm && $bin/xbm convert $o/m.xbm $o/m.pbm &&
       $python bench/agree.py --min 99 $o/x.pbm $o/m.pbm > $o/share" \
      "exec $magick $in -intensity Rec601Luma -threshold 50% $o/m.xbm"
    share=$(cat "$o/share" 2>/dev/null || true)
    printf '%s\t%s\t%s\n' "$stem" "$ext" "${share:-}" >> "$results/agreement.tsv"
  done
}

# The goals: each case's commands timed side by side in interleaved passes, best of the passes
# (the figure the machine's other work disturbs least), with each child's peak memory.
goals=$results/goals.tsv
passes=${BENCH_PASSES:-5}
if [ "$quick" = 1 ]; then passes=${BENCH_PASSES:-3}; fi
side_by_side() {  # GROUP PASSES [--prepare COMMAND] LABEL=COMMAND...
  TIMED_RUN=$bin/timed_run "$python" bench/interleave.py "$goals" "$@"
}
goals_all() {
  local o=$out/goals x8=$data/random_8000x8000_8.xbm p8=$data/random_8000x8000.pbm
  local strip8=$data/strip_8.xbm strip=$data/strip.pbm shm="" n cores
  cores=$(nproc)
  rm -rf "$o"; mkdir -p "$o"
  printf 'size\tx8\t%s\t\t1\t\tok\tstat -c %%s\n' "$(stat -c %s "$x8")" >> "$goals"
  side_by_side decode_8000 "$passes" \
    "xbm convert=exec $bin/xbm convert $x8 $o/x.pbm" \
    "xbmtopbm=exec xbmtopbm $x8 > $o/n.pbm" \
    "prototype=exec $bin/proto_decode $x8 $o/p.pbm" \
    "module load=exec $bin/xbm_bench load $x8" \
    "cat=exec cat $x8 > /dev/null"
  side_by_side layouts "$passes" \
    "own layout=exec $bin/xbm convert $x8 $o/x.pbm" \
    "0xNN, without blanks=exec $bin/xbm convert $goal_data/random_8000x8000.compact.xbm $o/c.pbm" \
    "ImageMagick's layout=exec $bin/xbm convert $goal_data/random_8000x8000.magick.xbm $o/m.pbm"
  side_by_side encode_8000 "$passes" \
    "xbm convert=exec $bin/xbm convert $p8 $o/x.xbm" \
    "pbmtoxbm=exec pbmtoxbm $p8 > $o/n.xbm" \
    "module save=exec $bin/xbm_bench save -o $o $p8" \
    "cat > file=exec cat $x8 > $o/copy.xbm"
  local sp=$(( passes > 3 ? 3 : passes ))  # the strip's peers take seconds a run
  side_by_side strip_decode "$sp" \
    "xbm convert=exec $bin/xbm convert $strip8 $o/x.pbm" \
    "xbmtopbm=exec xbmtopbm $strip8 > $o/n.pbm" \
    "prototype=exec $bin/proto_decode $strip8 $o/p.pbm" \
    "cat=exec cat $strip8 > /dev/null"
  side_by_side strip_encode "$sp" \
    "xbm convert=exec $bin/xbm convert $strip $o/x.xbm" \
    "pbmtoxbm=exec pbmtoxbm $strip > $o/n.xbm"
  rm -f "$o"/*.pbm "$o"/*.xbm
  # Batches write into empty folders on a settled disk, as the icons set's do.
  local list8=$data/icons_8.list fresh="rm -rf $o/b && mkdir -p $o/b && sync"
  side_by_side icons_j1 "$passes" --prepare "$fresh" \
    "xbm convert -j 1=exec $bin/xbm convert -q -j 1 --to pbm --out-dir $o/b -r $data/folders/icons_8" \
    "libX11, one process=exec $build/peers/x11read -d $o/b -l $list8"
  # System calls a file, counted by strace over one -j 1 run of each.
  rm -rf "$o/b"; mkdir -p "$o/b"
  strace -f -c -o "$o/calls.xbm" "$bin/xbm" convert -q -j 1 --to pbm --out-dir "$o/b" \
    -r "$data/folders/icons_8" >/dev/null 2>&1 || true
  rm -rf "$o/b"; mkdir -p "$o/b"
  strace -f -c -o "$o/calls.x11" "$build/peers/x11read" -d "$o/b" -l "$list8" >/dev/null 2>&1 || true
  for which in xbm x11; do
    printf 'calls\t%s\t%s\t\t1\t\tok\tstrace -f -c\n' "$which" \
      "$(awk '$NF == "total" {print $4}' "$o/calls.$which")" >> "$goals"
  done
  side_by_side pbm_to_xbm_jobs "$passes" --prepare "$fresh" \
    "xbm convert -j 1=exec $bin/xbm convert -q -j 1 --to xbm --out-dir $o/b -r $data/folders/icons" \
    "xbm convert -j $cores=exec $bin/xbm convert -q -j $cores --to xbm --out-dir $o/b -r $data/folders/icons"
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then shm=/dev/shm/xbm-bench-goals.$$; fi
  if [ -n "$shm" ]; then
    # As many libX11 processes as processors, each over its share of the list.
    rm -rf "$o/parts"; mkdir -p "$o/parts"
    split -n "l/$cores" "$list8" "$o/parts/part."
    local memory=("xbm convert (default -j)=exec $bin/xbm convert -q --to pbm --out-dir $shm -r $data/folders/icons_8")
    for n in 1 2 4 8 "$cores"; do
      memory+=("xbm convert -j $n=exec $bin/xbm convert -q -j $n --to pbm --out-dir $shm -r $data/folders/icons_8")
    done
    memory+=("libX11, $cores processes=ls $o/parts/part.* | xargs -P $cores -I{} $build/peers/x11read -d $shm -l {}")
    side_by_side icons_memory "$passes" --prepare "rm -rf $shm && mkdir -p $shm" "${memory[@]}"
    rm -rf "$shm"
  fi
  side_by_side png "$sp" \
    "xbm convert=exec $bin/xbm convert $goal_data/photo_10000x10000.png $o/x.xbm" \
    "Pillow=exec $python bench/pil.py photo $goal_data/photo_10000x10000.png $o/p.xbm"
  side_by_side jpeg "$passes" \
    "xbm convert=exec $bin/xbm convert $goal_data/photo_6000x4000.jpg $o/x.xbm" \
    "netpbm's pipe=jpegtopnm $goal_data/photo_6000x4000.jpg 2>/dev/null | ppmtopgm | pamditherbw -threshold -value 0.5 2>/dev/null | pamtopnm | pbmtoxbm > $o/n.xbm"
  side_by_side g4 "$passes" \
    "xbm convert=exec $bin/xbm convert $goal_data/scan_2480x3508_g4.tif $o/x.xbm" \
    "netpbm's pipe=tifftopnm $goal_data/scan_2480x3508_g4.tif 2>/dev/null | pbmtoxbm > $o/n.xbm"
  side_by_side start $(( passes * 20 )) \
    "xbm convert=exec $bin/xbm convert $goal_data/random_16x16_8.xbm $o/s.pbm" \
    "xbmtopbm=exec xbmtopbm $goal_data/random_16x16_8.xbm > $o/t.pbm"
  rm -rf "$o"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "timed runs per figure: $runs (medians), results in $results"
echo "sets: $sets"
printf 'image\tformat\tagree_percent\n' > "$results/agreement.tsv"
for kind in "${main_images[@]}"; do
  for elements in 8 16; do
    decode_all main "${kind}_$elements" "$data/${kind}_$elements.xbm" "$data/$kind.pbm"
  done
  encode_all main "$kind" "$data/$kind.pbm" "$data/${kind}_8.xbm"
done
if wants icons; then
  for elements in 8 16; do
    decode_all main "icons_$elements" "$data/icons_$elements.list" - "$data/folders/icons_$elements"
  done
  encode_all main icons "$data/icons.list" "$data/icons_8.list" "$data/folders/icons"
fi
if wants jobs; then jobs_scaling; fi
for kind in "${series[@]}"; do
  if [ "$kind" = random_8000x8000 ] && wants big; then continue; fi  # measured above
  decode_all series "${kind}_8" "$data/${kind}_8.xbm" "$data/$kind.pbm"
  encode_all series "$kind" "$data/$kind.pbm" "$data/${kind}_8.xbm"
done
if [ ${#series[@]} -gt 0 ]; then
  decode_all series random_8000x16000_16 "$data/random_8000x16000_16.xbm" "$data/random_8000x16000.pbm"
fi
for stem in "${readers[@]}"; do readers_all "$stem"; done
if wants goals; then
  echo "goals (interleaved passes, best of $passes; the strip, PNG and start as said in the table):"
  printf 'group\tlabel\tbest_s\tmedian_s\tpasses\tpeak_kib\tstatus\tcommand\n' > "$goals"
  goals_all
fi

# --- instruction counts: the figure that does not drift with the machine's load --------------
ir=$results/instructions.tsv
if [ ${#counted[@]} -gt 0 ]; then printf 'image\tdirection\tbuild\tbytes\tinstructions\n' > "$ir"; fi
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
if [ ${#counted[@]} -gt 0 ]; then
  echo "instruction counts (callgrind, inside fltInfo/fltLoad or fltSave):"
fi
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
  if wants goals; then echo "goal passes: $passes"; fi
  echo "sets: $sets"
  echo "load average (1, 5, 15 min) at the start: $load_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  if [ -n "$thin" ]; then echo "thin kernel: bench/thin_kernel.cpp"; fi
} > "$results/meta.txt"
"$python" bench/report.py "$results"
echo "tables: $results/results.md, plot: $results/throughput.png"
