#!/usr/bin/env bash
# One batch on every core against one job: 10,000 small PBM files (the icons' sizes, 8 to 64
# pixels a side, the same bytes every time) converted to XBM at -j 1 and at one job per
# processor this process may use, each run into a fresh, empty folder. Prints the median of
# the runs and the ratio.
#
#   bench/batch_jobs.sh [XBM]
#
# XBM: the program to time (default build/release/bin/xbm). Environment: BENCH_RUNS (runs per
# figure, default 5), BENCH_DATA (where the inputs are made, default build-bench/batch-jobs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
xbm=${1:-$root/build/release/bin/xbm}
runs=${BENCH_RUNS:-5}
data=${BENCH_DATA:-$root/build-bench/batch-jobs}
cores=$(nproc)

if [ ! -x "$xbm" ]; then
  echo "batch_jobs.sh: no program at $xbm (build the release preset first)" >&2
  exit 1
fi

inputs=$data/pbm
if [ "$(find "$inputs" -name '*.pbm' 2>/dev/null | wc -l)" != 10000 ]; then
  echo "making 10,000 PBM files in $inputs"
  rm -rf "$inputs"
  mkdir -p "$inputs"
  python3 - "$inputs" <<'PY'
import random, sys
rng = random.Random(0x1C0)
sizes = [8, 16, 24, 32, 48, 64]
for i in range(10000):
    w, h = rng.choice(sizes), rng.choice(sizes)
    rows = bytes(rng.getrandbits(8) for _ in range((w + 7) // 8 * h))
    with open(f"{sys.argv[1]}/icon{i:05d}.pbm", "wb") as f:
        f.write(b"P4\n%d %d\n" % (w, h) + rows)
PY
fi

out=$data/out
median_of() {  # seconds of each run, one a line
  sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m}'
}
time_jobs() {
  local jobs=$1 run t0 t1
  for ((run = 0; run < runs; run++)); do
    rm -rf "$out"
    mkdir -p "$out"
    sync
    t0=$(date +%s.%N)
    "$xbm" convert -q -j "$jobs" --to xbm --out-dir "$out" -r "$inputs" >/dev/null
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc
  done | median_of
}

one=$(time_jobs 1)
all=$(time_jobs "$cores")
if [ "$(find "$out" -name '*.xbm' | wc -l)" != 10000 ]; then
  echo "batch_jobs.sh: the batch did not write 10,000 XBM files" >&2
  exit 1
fi
rm -rf "$out"
printf '10,000 PBM -> XBM (%s), median of %d runs:\n' "$xbm" "$runs"
printf '  -j 1: %.3f s\n  -j %d: %.3f s\n  ratio: %.2f x\n' "$one" "$cores" "$all" \
  "$(echo "$one / $all" | bc -l)"
