#!/usr/bin/env bash
# The web step: builds the page (scripts/build-web.sh) and the native program, then converts a
# table of pictures in headless Chromium through the page's own calls and compares each output
# byte for byte with the native `xbm convert` (tests/web/run_web_test.py); times a
# 12-megapixel photo to a dithered 128 x 64 preview; writes a screenshot of the page with a
# picture loaded, build/web/xbm-page.png (doc/web.png is one, kept for the README).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-web.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "${XBM_BUILD_JOBS:-3}" --target xbm
/usr/bin/python3 tests/web/run_web_test.py --xbm build/release/bin/xbm \
  --page build/web/web-test/xbm-test.html --app build/web/bin/xbm.html \
  --timing --screenshot build/web/xbm-page.png
