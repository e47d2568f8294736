#!/usr/bin/python3
"""Photo-like test images for the readers' benchmark, the same pixels every time.

    photo.py NAME WIDTH HEIGHT SEED DIR [EXTENSION...]

Writes DIR/NAME.{png,jpg,gif,tif,webp,bmp,pam} (or only the extensions named): a smooth gradient, soft blotches, shapes and
grain, in the forms that can be read row by row where the format allows it (baseline JPEG,
non-interlaced GIF and PNG, TIFF in 64 KiB LZW strips, bottom-up 24-bit BMP, PAM); WebP as it
is always stored, whole. Noise comes from Python's seeded generator, never from Pillow's.
"""
import os
import random
import sys

from PIL import Image, ImageDraw

Image.MAX_IMAGE_PIXELS = None


def picture(width, height, seed):
    rng = random.Random(seed)

    def noise(w, h, bands):
        return Image.frombytes(bands, (w, h), rng.randbytes(w * h * len(bands)))

    # Four corner colours spread over the whole picture.
    corners = noise(2, 2, "RGB")
    image = corners.resize((width, height), Image.Resampling.BILINEAR)
    # Blotches a few hundred pixels across, then finer texture.
    blotches = noise(max(2, width // 400), max(2, height // 400), "RGB")
    image = Image.blend(image, blotches.resize((width, height), Image.Resampling.BICUBIC), 0.35)
    texture = noise(max(2, width // 6), max(2, height // 6), "RGB")
    image = Image.blend(image, texture.resize((width, height), Image.Resampling.BILINEAR), 0.12)

    draw = ImageDraw.Draw(image)
    shapes = max(8, width * height // 250_000)
    side = min(width, height)
    for _ in range(shapes):
        x, y = rng.randrange(width), rng.randrange(height)
        r = rng.randrange(side // 40 + 1, side // 6 + 2)
        colour = tuple(rng.randrange(256) for _ in range(3))
        kind = rng.randrange(3)
        box = (x - r, y - r, x + r, y + r)
        if kind == 0:
            draw.ellipse(box, fill=colour)
        elif kind == 1:
            draw.rectangle(box, outline=colour, width=max(1, r // 8))
        else:
            points = [(x + rng.randrange(-r, r + 1), y + rng.randrange(-r, r + 1)) for _ in range(5)]
            draw.polygon(points, fill=colour)

    grain = noise(width, height, "L")
    return Image.blend(image, Image.merge("RGB", (grain, grain, grain)), 0.08)


def write_pam(image, path):
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" % image.size)
        f.write(image.tobytes())


def main(argv):
    if len(argv) < 6:
        print(__doc__, file=sys.stderr)
        return 2
    name, width, height, seed, out = argv[1], int(argv[2]), int(argv[3]), int(argv[4]), argv[5]
    image = picture(width, height, seed)
    stem = os.path.join(out, name)
    # Each file is written under a temporary name first, so that a stopped run leaves none half made.
    writers = [
        ("png", lambda p: image.save(p, "PNG")),
        ("jpg", lambda p: image.save(p, "JPEG", quality=90, progressive=False)),
        ("gif", lambda p: image.quantize(256).save(p, "GIF", interlace=False)),
        ("tif", lambda p: image.save(p, "TIFF", compression="tiff_lzw")),
        ("webp", lambda p: image.save(p, "WEBP", quality=90)),
        ("bmp", lambda p: image.save(p, "BMP")),
        ("pam", lambda p: write_pam(image, p)),
    ]
    wanted = argv[6:] or [extension for extension, _ in writers]
    for extension, write in writers:
        if extension not in wanted:
            continue
        path = f"{stem}.{extension}"
        write(path + ".part")
        os.replace(path + ".part", path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
