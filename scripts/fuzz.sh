#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", in build/fuzz) and runs them.
#
#   scripts/fuzz.sh --smoke                      every target for a short, bounded time (CI)
#   scripts/fuzz.sh --time SECONDS [TARGET...]   as long as wanted; TARGET is probe, load or
#                                                save (the module), diagnosis (the program's
#                                                second look at a refused XBM file), view
#                                                (xbm view's drawing of one-bit rows), exif
#                                                (the Orientation of a JPEG's EXIF block), or a
#                                                pixel reader of this build by its key in
#                                                cli/formats/table.cpp (png, jpeg, ...)
#       --jobs N                                 N fuzzing processes per target (default 1)
#       --big                                    the readers read images of any declared size,
#                                                each input within 2 s and 512 MB
#
# Targets run side by side. New inputs go to build/fuzz/work/TARGET; a crash leaves its input in
# build/fuzz/artifacts and makes the script fail. Turn each one into a regression file under
# tests/data/crashers/ (named after the fault) so that the test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
smoke_seconds=${XBM_FUZZ_SMOKE_SECONDS:-60}
# The readers' smoke runs are shorter: they run beside the module's, on the same cores.
reader_smoke_seconds=${XBM_FUZZ_READER_SMOKE_SECONDS:-25}
smoke=false
big=false

usage() {
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2
  echo "The pixel readers of this build: ${readers[*]}" >&2
  exit 2
}

# The readers of this build, as the configuration lists them from its options (a test holds
# that list to the table of formats).
cmake --preset fuzz >/dev/null
read -r -a readers <"${build}/pixel_readers.txt"
all_targets=(probe load save diagnosis view exif "${readers[@]}")

seconds=""
jobs=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) seconds=${smoke_seconds}; smoke=true; shift ;;
    --time) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    --jobs) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
    --big) big=true; shift ;;
    *)
      case " ${all_targets[*]} " in
        *" $1 "*) targets+=("$1"); shift ;;
        *) usage ;;
      esac ;;
  esac
done
[ -n "${seconds}" ] || usage
case "${seconds}${jobs}" in *[!0-9]*) usage ;; esac
if [ ${#targets[@]} -eq 0 ]; then targets=("${all_targets[@]}"); fi

cmake --build "${build}" --parallel "${XBM_FUZZ_BUILD_JOBS:-$(nproc)}" \
  --target "${targets[@]/#/fuzz_}"

# The targets write each input to a file: keep that off the disk when memory can take it.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

is_reader() {
  case "$1" in
    probe|load|save) return 1 ;;
    *) return 0 ;;
  esac
}

max_len() {
  case "$1" in
    save) echo 4096 ;;
    probe|load) echo 16384 ;;
    *) echo 32768 ;;
  esac
}

# executed_units LOG: how many inputs a run of a target tried.
source scripts/fuzz_runs.sh

mkdir -p "${build}/artifacts" "${build}/logs"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "${build}/work/${t}"
  time=${seconds}
  if is_reader "${t}"; then
    if ${smoke}; then time=${reader_smoke_seconds}; fi
    args=("${build}/work/${t}" "fuzz/corpus/${t}")
  else
    args=("${build}/work/${t}" "fuzz/corpus/${t}" "tests/data" -dict=fuzz/xbm.dict)
  fi
  timeout=10
  rss=2048
  if ${big} && is_reader "${t}"; then timeout=2; rss=512; fi
  args+=(-max_len="$(max_len "${t}")" -max_total_time="${time}"
         -timeout="${timeout}" -rss_limit_mb="${rss}" -print_final_stats=1
         -artifact_prefix="${build}/artifacts/${t}-")
  if [ "${jobs}" -gt 1 ]; then args+=(-fork="${jobs}"); fi
  echo "fuzz_${t}: ${time} s, ${jobs} process(es), log in ${build}/logs/${t}.log"
  if ${big}; then export XBM_FUZZ_BIG=1; fi
  "${build}/bin/fuzz_${t}" "${args[@]}" >"${build}/logs/${t}.log" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    execs=$(executed_units "${build}/logs/${t}.log")
    units=$(find "${build}/work/${t}" "fuzz/corpus/${t}" -type f | wc -l)
    echo "fuzz_${t}: passed, ${execs} runs, corpus ${units} inputs"
  else
    failed+=("${t}")
    echo "fuzz_${t}: FAILED" >&2
    tail -n 40 "${build}/logs/${t}.log" >&2
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in ${build}/artifacts)" >&2
  exit 1
fi
