#!/usr/bin/python3
"""How far two one-bit images agree, for peers whose thresholds are meant to be the same.

    agree.py [--min PERCENT] A B

Prints the share of pixels that agree, in per cent. Exits 1 when the sizes differ or fewer than
PERCENT (default 99) of the pixels agree. Any format Pillow reads; XBM's 1 bit is black in both.
"""
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def main(argv):
    args = argv[1:]
    least = 99.0
    if args[:1] == ["--min"]:
        least, args = float(args[1]), args[2:]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    a, b = (Image.open(name).convert("1", dither=Image.Dither.NONE) for name in args)
    if a.size != b.size:
        print(f"sizes differ: {a.size} and {b.size}")
        return 1
    # Rows are padded to whole bytes with zeros in both, so the padding never differs.
    bits_a, bits_b = a.tobytes(), b.tobytes()
    differing = (int.from_bytes(bits_a, "big") ^ int.from_bytes(bits_b, "big")).bit_count()
    share = 100.0 * (1 - differing / (a.size[0] * a.size[1]))
    print(f"{share:.3f}")
    return 0 if share >= least else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
