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
# The scene is drawn here, on linear light, dim as a photo taken indoors, and kept as a JPEG
# as a photo would come: a face lit from the upper left, with eyes, a mouth and shoulders, in
# front of a wall that darkens away from a window on the left; a dark sign reading XBM in
# brighter letters; and along the bottom a ramp of light from black to a third of white.
python3 - >"${out}/scene.pgm" <<'PY'
import math
import sys

W, H = 256, 128

# Letters of a 5 x 7 font, drawn 5 times as large.
GLYPHS = {
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
}
TEXT, SCALE, TX, TY = "XBM", 5, 152, 38


def letter(x, y):
    gx, gy = (x - TX) // SCALE, (y - TY) // SCALE
    if gy < 0 or gy >= 7 or gx < 0:
        return False
    index, column = divmod(gx, 6)
    if index >= len(TEXT) or column >= 5:
        return False
    return GLYPHS[TEXT[index]][gy][column] == "1"


def encode(light):
    light = min(1.0, max(0.0, light))
    v = light * 12.92 if light <= 0.0031308 else 1.055 * light ** (1 / 2.4) - 0.055
    return round(v * 255)


lx, ly, lz = -0.4, -0.35, 0.85
n = math.sqrt(lx * lx + ly * ly + lz * lz)
lx, ly, lz = lx / n, ly / n, lz / n
pixels = bytearray()
for y in range(H):
    for x in range(W):
        # The wall: lit by a window on the left.
        light = 0.025 + 0.11 * (1 - x / W) ** 2 + 0.02 * y / H
        # Shoulders, in a darker jumper.
        sx, sy = (x - 72) / 66, (y - 142) / 44
        if sx * sx + sy * sy < 1:
            light = 0.02 + 0.06 * max(0.0, -sx * 0.6 + 0.5)
        # The head, an ellipsoid shaded by the window's light.
        dx, dy = (x - 72) / 34, (y - 58) / 46
        if dx * dx + dy * dy < 1:
            dz = math.sqrt(1 - dx * dx - dy * dy)
            light = 0.015 + 0.32 * max(0.0, dx * lx + dy * ly + dz * lz) ** 1.2
            if dy < -0.62 + 0.25 * dx * dx:
                light = 0.018  # hair
            for ex in (59, 85):
                if ((x - ex) / 6.5) ** 2 + ((y - 52) / 4) ** 2 < 1:
                    light = 0.006
            if abs(y - (78 + (x - 72) ** 2 / 40)) < 2.2 and abs(x - 72) < 14:
                light = 0.008
            if 72 <= x <= 78 and 56 <= y <= 70 and x - 72 >= (y - 56) / 3:
                light *= 0.5  # the nose's shadow
        # The sign.
        if 144 <= x < 246 and 30 <= y < 81:
            light = 0.2 if letter(x, y) else 0.012
        if y >= H - 12:
            light = 0.33 * x / (W - 1)
        pixels.append(encode(light))
sys.stdout.buffer.write(b"P5\n%d %d\n255\n" % (W, H) + pixels)
PY
convert "${out}/scene.pgm" -quality 92 "${out}/photo.jpg"
"${bin}/xbm" convert --resize '128x64^' --extent 128x64 --normalize --dither floyd-steinberg \
  "${out}/photo.jpg" "${out}/logo.xbm"
"${bin}/xbm" view --width 128 "${out}/logo.xbm"
panels=()
for method in threshold floyd-steinberg atkinson ordered; do
  dither=()
  if [ "${method}" != threshold ]; then dither=(--dither "${method}"); fi
  "${bin}/xbm" convert --resize '128x64^' --extent 128x64 --normalize "${dither[@]}" \
    "${out}/photo.jpg" "${out}/photo-${method}.xbm"
  "${bin}/xbm" convert --scale 3 "${out}/photo-${method}.xbm" "${out}/photo-${method}.png"
  panels+=("${out}/photo-${method}.png")
done
# Two by two, for the README: thresholded and Floyd-Steinberg above, Atkinson and ordered below.
convert "${panels[@]}" -bordercolor '#808080' -border 3 \
  \( -clone 0,1 +append \) \( -clone 2,3 +append \) -delete 0-3 -append +repage \
  -strip -define png:exclude-chunks=date,time doc/dithering.png
echo "doc/dithering.png: $(identify -format '%w x %h' doc/dithering.png)"
