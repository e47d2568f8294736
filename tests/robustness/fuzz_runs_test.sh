#!/usr/bin/env bash
# scripts/fuzz.sh counts the runs of a target from its log, with one process and with -fork.
#   fuzz_runs_test.sh SOURCE_ROOT
set -euo pipefail
source "$1/scripts/fuzz_runs.sh"
scratch=$(mktemp -d)
trap 'rm -rf "${scratch}"' EXIT

# what | the log's lines | the count
cases=(
  "one process|#4096	pulse  cov: 10 ft: 12 corp: 3/40b exec/s: 2048 rss: 40Mb
Done 52731 runs in 6 second(s)
stat::number_of_executed_units: 52731
stat::average_exec_per_sec:     8788|52731"
  "two processes (-fork=2)|INFO: -fork=2: fuzzing in separate process(s)
#59851: cov: 2986 ft: 3665 corp: 236 exec/s 12846 oom/timeout/crash: 0/0/0 time: 3s job: 2 dft_time: 0
#125257: cov: 3010 ft: 3831 corp: 303 exec/s 6850 oom/timeout/crash: 0/0/0 time: 8s job: 4 dft_time: 0
INFO: exiting: 0 time: 8s|125257"
  "a log with no count|INFO: Seed: 1|?"
)
failed=0
for c in "${cases[@]}"; do
  what=${c%%|*}
  rest=${c#*|}
  want=${rest##*|}
  printf '%s\n' "${rest%|*}" >"${scratch}/log"
  have=$(executed_units "${scratch}/log")
  if [ "${have}" != "${want}" ]; then
    echo "${what}: counted ${have} runs, want ${want}" >&2
    failed=1
  fi
done
exit "${failed}"
