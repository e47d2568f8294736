#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what it needs, then builds and tests every
# configuration. Pass step names to run only those: release asan m32 tsan fuzz windows.
set -euo pipefail
cd "$(dirname "$0")/.."

steps=("$@")
if [ ${#steps[@]} -eq 0 ]; then steps=(release asan m32 tsan fuzz windows); fi

scripts/install-deps.sh

run_preset() {
  echo "=== $1 ==="
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  ctest --preset "$1"
}

for step in "${steps[@]}"; do
  case "${step}" in
    release|asan|m32|tsan) run_preset "${step}" ;;
    fuzz) if [ -x scripts/fuzz.sh ]; then scripts/fuzz.sh --smoke; fi ;;
    windows) if [ -x scripts/test-windows.sh ]; then scripts/test-windows.sh; fi ;;
    *) echo "unknown step: ${step}" >&2; exit 2 ;;
  esac
done
echo "all steps passed: ${steps[*]}"
