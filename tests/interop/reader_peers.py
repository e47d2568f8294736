#!/usr/bin/env python3
"""Image files of every format xbm reads through its pixel readers, each with the one-bit
picture its peer's decoding gives at a threshold.

make DIR THRESHOLD FORMAT...
    writes DIR/in/NAME.EXT, made by ImageMagick (/usr/bin/convert) or Pillow or, for the BMP
    forms neither writes, by this script; DIR/want/NAME.pbm, black where the peer's decoded
    pixel (8-bit RGBA) has a grey level below THRESHOLD/255 (luma 299/587/114, composited
    over white, as xbm's threshold); and DIR/manifest, a line "NAME PEER TOLERANCE" a file,
    TOLERANCE the share of pixels allowed to differ, in thousandths. FORMAT: a key of xbm's
    table of formats (cli/formats/table.cpp) whose reader the build has; each needs its cases
    here.
"""
import os
import struct
import subprocess
import sys

from PIL import Image

CONVERT = "/usr/bin/convert"
# The picture's size; the fuzz corpus asks for a smaller one.
W, H = (int(v) for v in os.environ.get("XBM_PEERS_SIZE", "67x45").split("x"))


def picture():
    """Colour ramps crossed, a dark diagonal and a light box: every grey level, far from flat."""
    im = Image.new("RGBA", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            r = x * 255 // (W - 1)
            g = y * 255 // (H - 1)
            b = (x * 7 + y * 13) % 256
            if abs(x - y) < 2:
                r, g, b = 10, 20, 30
            if W * 3 // 5 <= x < W * 9 // 10 and H // 9 <= y < H // 3:
                r, g, b = 240, 250, 235
            a = 255
            if x < W // 5 and y < H // 4:
                a = 0
            elif H * 4 // 9 <= y < H * 4 // 7:
                a = 64 + x * 2
            px[x, y] = (r, g, b, a)
    return im


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def magick(src, dst, *options):
    run([CONVERT, src, *options, dst])


def peer_pillow(path):
    with Image.open(path) as im:
        im.seek(0)
        rgba = im.convert("RGBA")
        return rgba.size, rgba.tobytes()


def peer_magick(path):
    size = subprocess.run(["/usr/bin/identify", "-format", "%w %h\n", path + "[0]"], check=True,
                          capture_output=True, text=True).stdout.split()
    w, h = int(size[0]), int(size[1])
    data = subprocess.run([CONVERT, path + "[0]", "-depth", "8", "RGBA:-"], check=True,
                          capture_output=True).stdout
    assert len(data) == w * h * 4, (path, len(data), w, h)
    return (w, h), data


def peer_magick16(path):
    """ImageMagick's decoding at 16 bits, rounded to 8 as xbm rounds: ImageMagick's own
    reduction to 8 bits rounds down, which is not what a threshold on the samples means."""
    size, _ = peer_magick(path)
    data = subprocess.run([CONVERT, path + "[0]", "-depth", "16", "-endian", "MSB", "RGBA:-"], check=True,
                          capture_output=True).stdout
    wide = struct.unpack(">%dH" % (len(data) // 2), data)
    return size, bytes((v * 255 + 32767) // 65535 for v in wide)


PEERS = {"pillow": peer_pillow, "magick": peer_magick, "magick16": peer_magick16}


def one_bit(size, rgba, threshold):
    w, h = size
    rows = []
    for y in range(h):
        bits = bytearray((w + 7) // 8)
        for x in range(w):
            r, g, b, a = rgba[4 * (y * w + x):4 * (y * w + x) + 4]
            luma = 299 * r + 587 * g + 114 * b
            if (luma * a + 1000 * 255 * (255 - a)) * 255 < threshold * 255 * 255 * 1000:
                bits[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(bits))
    return b"P4\n%d %d\n" % (w, h) + b"".join(rows)


# --- BMP forms written here ----------------------------------------------------------------

def quantised(im, colours):
    """Palette indices (one per pixel, rows top first) and the palette, of an RGB picture."""
    p = im.convert("RGB").quantize(colours)
    palette = p.getpalette()[:3 * colours]
    palette += [0] * (3 * colours - len(palette))
    return list(p.getdata()), [tuple(palette[3 * i:3 * i + 3]) for i in range(colours)]


def bmp_file(width, height, bits, compression, palette, rows, header=40, top_down=False):
    """rows: the pixel data as stored, already in file order."""
    data = b"".join(rows)
    entry = 3 if header == 12 else 4
    pal = b"".join(bytes((b, g, r)) + (b"" if entry == 3 else b"\0") for r, g, b in palette)
    offset = 14 + header + len(pal)
    if header == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits,
                           compression, len(data), 2835, 2835, len(palette), 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + pal + data


def packed_rows(indices, width, height, bits):
    rows = []
    for y in range(height):
        row = indices[y * width:(y + 1) * width]
        out = bytearray()
        per = 8 // bits
        for i in range(0, width, per):
            byte = 0
            for k, v in enumerate(row[i:i + per]):
                byte |= v << (8 - bits * (k + 1))
            out.append(byte)
        while len(out) % 4:
            out.append(0)
        rows.append(bytes(out))
    return rows


def rle_rows(indices, width, height, four):
    """Bottom-up run-length code: an absolute run opens each row, encoded runs follow."""
    out = bytearray()
    for y in reversed(range(height)):
        row = indices[y * width:(y + 1) * width]
        head = row[:5]
        out += bytes((0, len(head)))
        if four:
            packed = bytes((head[i] << 4 | (head[i + 1] if i + 1 < len(head) else 0))
                           for i in range(0, len(head), 2))
        else:
            packed = bytes(head)
        out += packed
        if len(packed) % 2:
            out.append(0)
        x = len(head)
        while x < width:
            if four:
                pair = row[x:x + 2]
                out += bytes((len(pair), pair[0] << 4 | (pair[1] if len(pair) > 1 else 0)))
                x += len(pair)
            else:
                n = 1
                while x + n < width and n < 255 and row[x + n] == row[x]:
                    n += 1
                out += bytes((n, row[x]))
                x += n
        out += b"\0\0"
    out += b"\0\1"
    return [bytes(out)]


def own_bmps(base, folder):
    made = []
    for name, bits, compression, top_down, header in [
            ("bmp_own_1", 1, 0, False, 40), ("bmp_own_4", 4, 0, False, 40),
            ("bmp_own_8_top_down", 8, 0, True, 40), ("bmp_own_rle4", 4, 2, False, 40),
            ("bmp_own_rle8", 8, 1, False, 40), ("bmp_own_os2_8", 8, 0, False, 12)]:
        indices, palette = quantised(base, 1 << bits)
        if compression:
            rows = rle_rows(indices, W, H, bits == 4)
        else:
            rows = packed_rows(indices, W, H, bits)
            if not top_down:
                rows.reverse()
        path = os.path.join(folder, name + ".bmp")
        with open(path, "wb") as f:
            f.write(bmp_file(W, H, bits, compression, palette, rows, header, top_down))
        made.append((name + ".bmp", "magick" if compression == 2 else "pillow", 0))
    # 16 bits, 5-5-5 without bit fields, bottom-up.
    rgb = base.convert("RGB")
    rows = []
    for y in reversed(range(H)):
        row = bytearray()
        for x in range(W):
            r, g, b = rgb.getpixel((x, y))
            row += struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))
        while len(row) % 4:
            row.append(0)
        rows.append(bytes(row))
    with open(os.path.join(folder, "bmp_own_16_555.bmp"), "wb") as f:
        f.write(bmp_file(W, H, 16, 0, [], rows))
    made.append(("bmp_own_16_555.bmp", "magick", 0))
    return made


def make(folder, threshold, formats):
    os.makedirs(os.path.join(folder, "in"), exist_ok=True)
    os.makedirs(os.path.join(folder, "want"), exist_ok=True)
    scratch = os.path.join(folder, "scratch")
    os.makedirs(scratch, exist_ok=True)
    rgba = picture()
    base = os.path.join(scratch, "base.png")
    base_rgb = os.path.join(scratch, "base_rgb.png")
    base_binary_alpha = os.path.join(scratch, "base_binary_alpha.png")
    rgba.save(base)
    rgba.convert("RGB").save(base_rgb)
    binary = rgba.copy()
    binary.putalpha(rgba.getchannel("A").point(lambda a: 255 if a >= 128 else 0))
    binary.save(base_binary_alpha)
    inverse = os.path.join(scratch, "inverse.png")
    Image.eval(rgba.convert("RGB"), lambda v: 255 - v).save(inverse)

    # name, source, ImageMagick options, peer, tolerance in thousandths
    no_dates = ["-define", "png:exclude-chunks=date,time"]
    cases = {
        "png": [
            ("png_grey8.png", base_rgb, ["-colorspace", "Gray", "-define", "png:color-type=0", *no_dates], "pillow", 0),
            # The one-bit readers weigh 16-bit grey at full precision, the peer's rounded to 8
            # bits: levels within half a step of the threshold may fall either side.
            ("png_grey16.png", base_rgb, ["-colorspace", "Gray", "-depth", "16", *no_dates], "magick16", 3),
            ("png_grey_alpha.png", base, ["-colorspace", "Gray", "-define", "png:color-type=4", *no_dates], "pillow", 0),
            ("png_rgb.png", base_rgb, ["-define", "png:color-type=2", *no_dates], "pillow", 0),
            ("png_rgba.png", base, ["-define", "png:color-type=6", *no_dates], "pillow", 0),
            ("png_rgba16.png", base, ["-depth", "16", *no_dates], "magick16", 0),
            ("png_palette.png", base_rgb, ["-type", "Palette", *no_dates], "pillow", 0),
            ("png_interlaced_rgb.png", base_rgb, ["-interlace", "PNG", *no_dates], "pillow", 0),
            ("png_interlaced_grey1.png", base_rgb, ["-monochrome", "-interlace", "PNG", *no_dates], "pillow", 0),
            ("png_interlaced_rgba16.png", base, ["-depth", "16", "-interlace", "PNG", *no_dates], "magick16", 0),
        ],
        "pnm": [
            ("pnm_p1.pbm", base_rgb, ["-monochrome", "-compress", "none"], "magick", 0),
            ("pnm_p2.pgm", base_rgb, ["-colorspace", "Gray", "-compress", "none"], "magick", 0),
            ("pnm_p3.ppm", base_rgb, ["-compress", "none"], "magick", 0),
            ("pnm_p4.pbm", base_rgb, ["-monochrome"], "magick", 0),
            ("pnm_p5.pgm", base_rgb, ["-colorspace", "Gray"], "magick", 0),
            ("pnm_p5_16.pgm", base_rgb, ["-colorspace", "Gray", "-depth", "16"], "magick16", 3),  # as png_grey16
            ("pnm_p6.ppm", base_rgb, [], "magick", 0),
            ("pnm_p6_16.ppm", base_rgb, ["-depth", "16"], "magick16", 0),
        ],
        "jpeg": [
            ("jpeg_colour.jpg", base_rgb, ["-quality", "90"], "pillow", 5),
            ("jpeg_grey.jpg", base_rgb, ["-colorspace", "Gray"], "pillow", 5),
            ("jpeg_progressive.jpg", base_rgb, ["-interlace", "JPEG"], "pillow", 5),
            ("jpeg_444.jpg", base_rgb, ["-sampling-factor", "1x1"], "pillow", 5),
            ("jpeg_cmyk.jpg", base_rgb, ["-colorspace", "CMYK"], "magick16", 5),
            ("jpeg_restarts.jpg", base_rgb, ["-define", "jpeg:restart-interval=1"], "pillow", 5),
        ],
        "gif": [
            ("gif_plain.gif", base_rgb, [], "pillow", 0),
            ("gif_interlaced.gif", base_rgb, ["-interlace", "GIF"], "pillow", 0),
            ("gif_transparent.gif", base_binary_alpha, [], "pillow", 0),
            ("gif_offset_transparent.gif", base_binary_alpha, ["-crop", "40x30+10+8"], "pillow", 0),
            ("gif_grey_2_colours.gif", base_rgb, ["-colorspace", "Gray", "-colors", "2"], "pillow", 0),
        ],
        "tiff": [
            ("tiff_none.tif", base_rgb, ["-compress", "None"], "magick", 0),
            ("tiff_lzw.tif", base_rgb, ["-compress", "LZW"], "magick", 0),
            ("tiff_zip_predictor.tif", base_rgb, ["-compress", "Zip", "-define", "tiff:predictor=2"], "magick", 0),
            ("tiff_packbits.tif", base_rgb, ["-compress", "RLE"], "magick", 0),
            ("tiff_jpeg.tif", base_rgb, ["-compress", "JPEG"], "magick", 5),
            ("tiff_g3.tif", base_rgb, ["-monochrome", "-compress", "Fax"], "magick", 0),
            ("tiff_g4.tif", base_rgb, ["-monochrome", "-compress", "Group4"], "magick", 0),
            ("tiff_bilevel_min_is_black.tif", base_rgb, ["-monochrome", "-define", "quantum:polarity=min-is-black"], "magick", 0),
            ("tiff_grey8.tif", base_rgb, ["-colorspace", "Gray", "-depth", "8"], "magick", 0),
            ("tiff_grey8_min_is_white.tif", base_rgb, ["-colorspace", "Gray", "-depth", "8", "-define", "quantum:polarity=min-is-white"], "magick", 0),
            ("tiff_grey16.tif", base_rgb, ["-colorspace", "Gray", "-depth", "16"], "magick16", 3),  # as png_grey16
            ("tiff_grey4.tif", base_rgb, ["-colorspace", "Gray", "-depth", "4"], "magick", 0),
            ("tiff_rgb16.tif", base_rgb, ["-depth", "16"], "magick16", 0),
            ("tiff_palette.tif", base_rgb, ["-type", "Palette"], "magick16", 0),
            ("tiff_rgba.tif", base, ["-depth", "8"], "magick", 0),
            ("tiff_rgba_associated.tif", base, ["-depth", "8", "-define", "tiff:alpha=associated"], "magick", 0),
            ("tiff_grey_alpha.tif", base, ["-colorspace", "Gray", "-depth", "8"], "magick", 0),
            ("tiff_tiled.tif", base_rgb, ["-define", "tiff:tile-geometry=16x16"], "magick", 0),
            ("tiff_planar.tif", base_rgb, ["-interlace", "Plane"], "magick", 0),
            ("tiff_cmyk.tif", base_rgb, ["-colorspace", "CMYK"], "magick16", 0),
            ("tiff_fill_order_lsb.tif", base_rgb, ["-monochrome", "-define", "tiff:fill-order=lsb"], "magick", 0),
            ("tiff_rows_per_strip_1.tif", base_rgb, ["-define", "tiff:rows-per-strip=1"], "magick", 0),
            # Written by ImageMagick's coder named before the name.
            ("TIFF64:tiff_bigtiff.tif", base_rgb, [], "magick", 0),
            ("TIFF64:tiff_bigtiff_msb.tif", base_rgb, ["-define", "tiff:endian=msb"], "magick", 0),
        ],
        "webp": [
            ("webp_lossy.webp", base_rgb, ["-quality", "90"], "pillow", 5),
            ("webp_lossless.webp", base_rgb, ["-define", "webp:lossless=true"], "pillow", 0),
            ("webp_lossless_alpha.webp", base, ["-define", "webp:lossless=true"], "pillow", 0),
            ("webp_lossy_alpha.webp", base, ["-quality", "90"], "pillow", 5),
        ],
        "bmp": [
            ("bmp_24.bmp", base_rgb, ["-define", "bmp:format=bmp3"], "pillow", 0),
            ("bmp_8_palette.bmp", base_rgb, ["-type", "Palette", "-define", "bmp:format=bmp3"], "pillow", 0),
            ("bmp_1.bmp", base_rgb, ["-monochrome", "-define", "bmp:format=bmp3"], "pillow", 0),
            ("bmp_rle8.bmp", base_rgb, ["-type", "Palette", "-compress", "RLE", "-define", "bmp:format=bmp3"], "pillow", 0),
            ("bmp_32_alpha_v5.bmp", base, [], "magick", 0),
            ("bmp_os2_24.bmp", base_rgb, ["-define", "bmp:format=bmp2"], "pillow", 0),
            ("bmp_16_565.bmp", base_rgb, ["-define", "bmp:subtype=RGB565"], "magick", 0),
            ("bmp_16_555_fields.bmp", base_rgb, ["-define", "bmp:subtype=RGB555"], "magick", 0),
        ],
        "pam": [
            ("pam_rgb.pam", base_rgb, [], "magick", 0),
            ("pam_rgb_alpha.pam", base, [], "magick", 0),
            ("pam_grey.pam", base_rgb, ["-colorspace", "Gray"], "magick", 0),
            ("pam_grey_alpha.pam", base, ["-colorspace", "Gray"], "magick", 0),
            ("pam_blackandwhite.pam", base_rgb, ["-monochrome"], "magick", 0),
            ("pam_rgb16.pam", base_rgb, ["-depth", "16"], "magick16", 0),
            ("pam_grey16_alpha.pam", base, ["-colorspace", "Gray", "-depth", "16"], "magick16", 3),  # as png_grey16
        ],
    }
    # The first frame of an animation, and the first page of a document.
    extra = {
        "gif": [("gif_animated.gif", [base_rgb, inverse], "pillow", 0)],
        "tiff": [("tiff_two_pages.tif", [base_rgb, inverse], "magick", 0)],
    }
    manifest = []
    for fmt in formats:
        for name, source, options, peer, tolerance in cases[fmt]:
            coder, _, name = name.rpartition(":")
            target = os.path.join(folder, "in", name)
            magick(source, coder + ":" + target if coder else target, *options)
            manifest.append((name, peer, tolerance))
        for name, sources, peer, tolerance in extra.get(fmt, []):
            run([CONVERT, *sources, os.path.join(folder, "in", name)])
            manifest.append((name, peer, tolerance))
        if fmt == "bmp":
            manifest += own_bmps(rgba, os.path.join(folder, "in"))
    with open(os.path.join(folder, "manifest"), "w") as out:
        for name, peer, tolerance in manifest:
            path = os.path.join(folder, "in", name)
            size, data = PEERS[peer](path)
            stem = os.path.splitext(name)[0]
            with open(os.path.join(folder, "want", stem + ".pbm"), "wb") as f:
                f.write(one_bit(size, data, threshold))
            out.write("%s %s %d\n" % (stem, peer, tolerance))


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] != "make":
        sys.exit(__doc__)
    make(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
