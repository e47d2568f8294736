#!/usr/bin/env python3
"""Makes the pictures of View.CapturedScreens, once; they are kept in the tree as they came out.

    tests/cli/view/make_pictures.py build/release/bin/xbm

chart.pbm: a chart of 480 x 240 (axes, a grid of ticks, a curve one pixel wide, filled bars);
chart-negative.pbm: the same in white on black; logo.pbm: a filled disc with a one-pixel ring
round it, in a one-pixel frame; text.pbm: letters of one-pixel strokes; dither.pbm: a
photo-like scene of 128 x 64 (sky, sun, hills, a dark field) dithered by xbm convert
--dither floyd-steinberg, as a display's picture is made.
"""
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write_pbm(name, width, height, black):
    rows = bytearray()
    for y in range(height):
        for x0 in range(0, width, 8):
            byte = 0
            for bit in range(8):
                x = x0 + bit
                if x < width and black(x, y):
                    byte |= 0x80 >> bit
            rows.append(byte)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, height) + bytes(rows))


def chart():
    w, h = 480, 240
    ink = set()
    for x in range(20, 470):
        ink.add((x, 220))  # the x axis
    for y in range(10, 221):
        ink.add((20, y))  # the y axis
    for x in range(20, 470, 50):
        for y in range(221, 226):
            ink.add((x, y))  # ticks
    for y in range(20, 221, 40):
        for x in range(20, 470, 4):
            ink.add((x, y))  # a dotted grid line
    # A curve one pixel wide, joined from one column to the next.
    last = None
    for x in range(21, 470):
        y = int(round(120 - 80 * math.sin((x - 21) / 60.0)))
        if last is not None:
            for yy in range(min(last, y), max(last, y) + 1):
                ink.add((x, yy))
        ink.add((x, y))
        last = y
    # Filled bars.
    for i, top in enumerate((160, 130, 175, 110)):
        left = 60 + 100 * i
        for y in range(top, 220):
            for x in range(left, left + 24):
                ink.add((x, y))
    write_pbm("chart.pbm", w, h, lambda x, y: (x, y) in ink)
    write_pbm("chart-negative.pbm", w, h, lambda x, y: (x, y) not in ink)


def logo():
    w, h = 200, 120
    cx, cy = 100, 60

    def black(x, y):
        if x == 0 or y == 0 or x == w - 1 or y == h - 1:
            return True  # the frame
        r = math.hypot(x - cx, y - cy)
        return r <= 40 or abs(r - 45) < 0.5  # the disc and its ring

    write_pbm("logo.pbm", w, h, black)


# Letters of 5 x 7 pixels, one-pixel strokes.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    " ": ["00000"] * 7,
}


def text():
    lines = ["XBM VIEW", "KEEPS THIN", "LINES"]
    w, h = 2 + 12 * 6, 2 + 10 * len(lines)
    ink = set()
    for row, line in enumerate(lines):
        for col, letter in enumerate(line):
            glyph = FONT[letter]
            for gy in range(7):
                for gx in range(5):
                    if glyph[gy][gx] == "1":
                        ink.add((2 + 6 * col + gx, 2 + 10 * row + gy))
    write_pbm("text.pbm", w, h, lambda x, y: (x, y) in ink)


def dither(xbm):
    w, h = 128, 64
    grey = bytearray()
    for y in range(h):
        for x in range(w):
            v = 200 + 50 * y / h  # a sky, lighter towards the hills
            if math.hypot(x - 96, y - 16) < 10:
                v = 250  # the sun
            if y > 36 + 8 * math.sin(x / 15.0):
                v = 140 - 40 * (y - 36) / 28  # hills, darker below
            if y > 54:
                v = 60 + 30 * ((x // 8) % 2)  # a dark field in furrows
            grey.append(max(0, min(255, int(v))))
    with tempfile.TemporaryDirectory() as scratch:
        scene = os.path.join(scratch, "scene.pgm")
        with open(scene, "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (w, h) + bytes(grey))
        subprocess.run([xbm, "convert", "--dither", "floyd-steinberg", scene,
                        os.path.join(HERE, "dither.pbm")], check=True)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_pictures.py XBM")
    chart()
    logo()
    text()
    dither(sys.argv[1])
