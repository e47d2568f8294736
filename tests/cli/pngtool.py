#!/usr/bin/env python3
"""PNG files for the converter's tests, written and read with nothing but zlib.

make OUT.png EXPECTED.pbm COLOR_TYPE DEPTH WIDTH HEIGHT THRESHOLD [interlace] [trns]
    writes a patterned image and, as plain PBM, which pixels must come out black: those
    whose grey level (luma 299/587/114, composited over white) is below THRESHOLD/255.
make-set PNG_DIR PBM_DIR THRESHOLD
    writes every colour type and depth, each plain, interlaced, with tRNS and with both, as
    PNG_DIR/NAME.png with its expected PBM_DIR/NAME.pbm, 13 x 11 pixels.
read IN.png
    prints a one-bit greyscale PNG (the converter's output) as plain PBM, 1 for black.
"""
import struct
import sys
import zlib

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out = bytearray()
    per_byte = 8 // depth
    for i in range(0, len(samples), per_byte):
        byte = 0
        group = samples[i:i + per_byte]
        for k, s in enumerate(group):
            byte |= s << (8 - depth * (k + 1))
        out.append(byte)
    return bytes(out)


def make(out_png, out_pbm, color_type, depth, width, height, threshold, interlace, trns):
    maxval = (1 << depth) - 1
    channels = CHANNELS[color_type]
    palette = []
    palette_alpha = []
    if color_type == 3:
        count = 1 << depth
        palette = [((i * 97) % 256, (i * 57 + 30) % 256, (i * 13 + 200) % 256) for i in range(count)]
        palette_alpha = [255 if i % 3 else (i * 40) % 256 for i in range(count)]

    def sample(x, y, c):
        return (x * (31 + 14 * c) + y * (17 + 6 * c) + x * y * (3 + c) + 5 * c) % (maxval + 1)

    pixels = [[[sample(x, y, c) for c in range(channels)] for x in range(width)] for y in range(height)]
    transparent = None
    if trns and color_type == 0:
        transparent = [pixels[0][0][0]]
    elif trns and color_type == 2:
        transparent = pixels[0][0][:3]

    def black(px):
        if color_type == 3:
            r, g, b = palette[px[0]]
            a = palette_alpha[px[0]] if trns else 255
            m = 255
        elif color_type in (0, 4):
            r = g = b = px[0]
            a = px[1] if color_type == 4 else maxval
            if transparent is not None and px[0] == transparent[0]:
                a = 0
            m = maxval
        else:
            r, g, b = px[:3]
            a = px[3] if color_type == 6 else maxval
            if transparent is not None and px[:3] == transparent:
                a = 0
            m = maxval
        luma = 299 * r + 587 * g + 114 * b
        return (luma * a + 1000 * m * (m - a)) * 255 < threshold * m * m * 1000

    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        xs = list(range(x0, width, dx))
        if not xs:
            continue
        for y in range(y0, height, dy):
            samples = [s for x in xs for s in pixels[y][x]]
            raw.append(0)
            raw += pack_row(samples, depth)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 1 if interlace else 0))
    if color_type == 3:
        png += chunk(b"PLTE", b"".join(bytes(p) for p in palette))
        if trns:
            png += chunk(b"tRNS", bytes(palette_alpha))
    elif transparent is not None:
        png += chunk(b"tRNS", b"".join(struct.pack(">H", v) for v in transparent))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(out_png, "wb") as f:
        f.write(png)
    with open(out_pbm, "w") as f:
        f.write("P1\n%d %d\n" % (width, height))
        for y in range(height):
            f.write("".join("1" if black(pixels[y][x]) else "0" for x in range(width)) + "\n")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("not a PNG file")
    at = 8
    idat = b""
    ihdr = None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc = struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            sys.exit("bad CRC in " + kind.decode())
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    width, height, depth, color_type, _, _, interlace = ihdr
    if (depth, color_type, interlace) != (1, 0, 0):
        sys.exit("not a one-bit greyscale PNG: depth %d, colour type %d, interlace %d" % (depth, color_type, interlace))
    raw = zlib.decompress(idat)
    stride = (width + 7) // 8
    previous = bytearray(stride)
    lines = ["P1", "%d %d" % (width, height)]
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 1] if i > 0 else 0
            up = previous[i]
            corner = previous[i - 1] if i > 0 else 0
            predictor = [0, left, up, (left + up) // 2, paeth(left, up, corner)][kind]
            line[i] = (line[i] + predictor) & 0xFF
        previous = line
        lines.append("".join("0" if (line[x // 8] >> (7 - x % 8)) & 1 else "1" for x in range(width)))
    print("\n".join(lines))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        a = sys.argv[2:]
        make(a[0], a[1], int(a[2]), int(a[3]), int(a[4]), int(a[5]), int(a[6]), "interlace" in a[7:], "trns" in a[7:])
    elif sys.argv[1] == "make-set":
        png_dir, pbm_dir, threshold = sys.argv[2], sys.argv[3], int(sys.argv[4])
        for color_type, depths in [(0, [1, 2, 4, 8, 16]), (2, [8, 16]), (3, [1, 2, 4, 8]), (4, [8, 16]), (6, [8, 16])]:
            for depth in depths:
                for interlace in (False, True):
                    for trns in (False, True):
                        name = "type%d-depth%d%s%s" % (color_type, depth, "-interlaced" if interlace else "", "-trns" if trns else "")
                        make("%s/%s.png" % (png_dir, name), "%s/%s.pbm" % (pbm_dir, name), color_type, depth, 13, 11,
                             threshold, interlace, trns)
    elif sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        sys.exit(__doc__)
