#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what it needs, then builds and tests every
# configuration. Pass preset names to run only those (release asan m32 tsan).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then presets=(release asan m32); fi

for preset in "${presets[@]}"; do
  echo "=== ${preset} ==="
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}"
  ctest --preset "${preset}"
done
