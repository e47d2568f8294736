#!/usr/bin/env bash
# Builds the page, build/web/bin/xbm.html (the WebAssembly inside it), with Debian's
# emscripten; scripts/install-deps.sh web installs what it needs. Debian's emcc runs its
# optimiser under the node on the path, which must find Debian's JavaScript modules.
set -euo pipefail
cd "$(dirname "$0")/.."
export NODE_PATH=/usr/share/nodejs
cmake --preset web >/dev/null
cmake --build --preset web -j "${XBM_BUILD_JOBS:-3}"
echo "web: build/web/bin/xbm.html"
