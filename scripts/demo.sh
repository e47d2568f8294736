#!/usr/bin/env bash
# The main job on the bundled samples: builds the release configuration and runs xbm on them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
bin=build/release/bin
"${bin}/xbm" info samples/*.xbm
