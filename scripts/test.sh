#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what it needs, then builds and tests every
# configuration, each step timed. Pass step names to run only those; --help lists them.
set -euo pipefail
cd "$(dirname "$0")/.."

all_steps=(format release asan m32 tsan fuzz windows web)

usage() {
  cat <<'TEXT'
usage: scripts/test.sh [STEP...]

Installs the packages the suite needs, then runs each step given, or all of them in this order:
  format   clang-format finds nothing to change in the tracked C and C++ files
  release  the native release build (the product) and every test
  asan     a debug build with AddressSanitizer and UndefinedBehaviorSanitizer, every test
  m32      a 32-bit build (the records' binding offsets), every test
  tsan     ThreadSanitizer, the tests labelled threads: those that start threads
  fuzz     the libFuzzer targets, a short run each (scripts/fuzz.sh)
  windows  the mingw-w64 builds for 32 and 64 bits, the suite run under Wine
           (scripts/test-windows.sh)
  web      the page xbm.html built by emscripten, its conversions in headless Chromium
           compared with the native program's, timed, and a screenshot (scripts/test-web.sh)
TEXT
}

steps=()
for arg in "$@"; do
  case "${arg}" in
    -h|--help) usage; exit 0 ;;
    -*) echo "scripts/test.sh: unknown option ${arg}" >&2; usage >&2; exit 2 ;;
    *) steps+=("${arg}") ;;
  esac
done
if [ ${#steps[@]} -eq 0 ]; then steps=("${all_steps[@]}"); fi
for step in "${steps[@]}"; do
  case " ${all_steps[*]} " in
    *" ${step} "*) ;;
    *) echo "scripts/test.sh: unknown step: ${step}" >&2; usage >&2; exit 2 ;;
  esac
done

case " ${steps[*]} " in
  *" web "*) scripts/install-deps.sh web ;;
  *) scripts/install-deps.sh ;;
esac

# As many build jobs and tests at once as this process may use processors (nproc honours
# taskset and the like): the presets alone would start make without a bound.
jobs=$(nproc)
# The web step's scripts build with as many.
export XBM_BUILD_JOBS="${jobs}"

run_preset() {
  echo "=== $1 ==="
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" --parallel "${jobs}"
  ctest --preset "$1" --parallel "${jobs}"
}

# A step whose script is missing fails: a suite that silently does less is worse than none.
run_script() {
  local script=$1
  shift
  if [ ! -x "${script}" ]; then
    echo "scripts/test.sh: ${script} is missing or not executable" >&2
    exit 1
  fi
  "${script}" "$@"
}

check_format() {
  echo "=== format ==="
  local files
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
  clang-format --dry-run --Werror "${files[@]}"
  echo "format: ${#files[@]} files as clang-format lays them out"
}

timings=()
for step in "${steps[@]}"; do
  started=${SECONDS}
  case "${step}" in
    format) check_format ;;
    release|asan|m32|tsan) run_preset "${step}" ;;
    fuzz) echo "=== fuzz ==="; run_script scripts/fuzz.sh --smoke ;;
    windows) echo "=== windows ==="; run_script scripts/test-windows.sh ;;
    web) echo "=== web ==="; run_script scripts/test-web.sh ;;
  esac
  timings+=("${step} $((SECONDS - started)) s")
done
summary=$(printf '%s, ' "${timings[@]}")
echo "all steps passed on ${jobs} processors: ${summary%, }"
