#!/usr/bin/env bash
# The main job on the bundled samples: builds the release configuration, then converts and
# previews them with xbm. What it writes goes to build/release/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
# Only the product: the program, the module and the kernel (the tests build in scripts/test.sh).
cmake --build --preset release --target xbm
bin=build/release/bin
out=build/release/demo
rm -rf "${out}"
mkdir -p "${out}"

echo "--- what the samples hold"
"${bin}/xbm" info samples/*.xbm

echo "--- XBM to PNG and PBM, and the preview"
"${bin}/xbm" convert samples/smiley.xbm "${out}/smiley.png"
"${bin}/xbm" convert samples/smiley.xbm "${out}/smiley.pbm"
"${bin}/xbm" view "${out}/smiley.png"

echo "--- a grey PGM reduced to an XBM file at half grey"
"${bin}/xbm" convert samples/rings.pgm "${out}/rings.xbm"
head -3 "${out}/rings.xbm"
"${bin}/xbm" view "${out}/rings.xbm"

echo "--- every sample to PNG at once"
"${bin}/xbm" convert --to png --out-dir "${out}/png" samples/*
ls "${out}/png"
