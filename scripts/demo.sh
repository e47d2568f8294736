#!/usr/bin/env bash
# The main job on the bundled samples: builds the release configuration, then converts and
# previews them with xbm. What it writes goes to build/release/demo/, but for the README's
# picture of the dithers, doc/dithering.png.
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

echo "--- a picture for a 128 x 64 display: thresholded, and with each dither"
# The scene is drawn here, on linear light, and kept as a JPEG as a photo would come:
# a ball lit from the upper left, a box of three flat faces, and along the bottom a ramp
# of light from black to white.
python3 - >"${out}/scene.pgm" <<'PY'
import math
import sys

W, H = 256, 128


def encode(light):
    light = min(1.0, max(0.0, light))
    v = light * 12.92 if light <= 0.0031308 else 1.055 * light ** (1 / 2.4) - 0.055
    return round(v * 255)


lx, ly, lz = -0.5, -0.6, 0.62
n = math.sqrt(lx * lx + ly * ly + lz * lz)
lx, ly, lz = lx / n, ly / n, lz / n
pixels = bytearray()
for y in range(H):
    for x in range(W):
        light = 0.5 - 0.35 * y / H
        dx, dy = (x - 78) / 52, (y - 56) / 52
        if dx * dx + dy * dy < 1:
            dz = math.sqrt(1 - dx * dx - dy * dy)
            light = 0.02 + 0.98 * max(0.0, dx * lx + dy * ly + dz * lz) ** 1.5
        elif 150 <= x < 236 and 20 <= y < 104:
            light = 0.05 if x >= 212 else 0.9 if y < 40 else 0.3
        if y >= H - 14:
            light = x / (W - 1)
        pixels.append(encode(light))
sys.stdout.buffer.write(b"P5\n%d %d\n255\n" % (W, H) + pixels)
PY
convert "${out}/scene.pgm" -quality 92 "${out}/photo.jpg"
"${bin}/xbm" convert --resize 128x64 --extent 128x64 --dither floyd-steinberg \
  "${out}/photo.jpg" "${out}/logo.xbm"
"${bin}/xbm" view --width 128 "${out}/logo.xbm"
panels=()
for method in threshold floyd-steinberg atkinson ordered; do
  dither=()
  if [ "${method}" != threshold ]; then dither=(--dither "${method}"); fi
  "${bin}/xbm" convert --resize 128x64 --extent 128x64 "${dither[@]}" \
    "${out}/photo.jpg" "${out}/photo-${method}.xbm"
  "${bin}/xbm" convert --scale 3 "${out}/photo-${method}.xbm" "${out}/photo-${method}.png"
  panels+=("${out}/photo-${method}.png")
done
# Two by two, for the README: thresholded and Floyd-Steinberg above, Atkinson and ordered below.
convert "${panels[@]}" -bordercolor '#808080' -border 3 \
  \( -clone 0,1 +append \) \( -clone 2,3 +append \) -delete 0-3 -append +repage \
  -strip -define png:exclude-chunks=date,time doc/dithering.png
echo "doc/dithering.png: $(identify -format '%w x %h' doc/dithering.png)"
