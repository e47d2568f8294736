#!/usr/bin/python3
"""Pillow as a benchmark peer.

    pil.py decode [--check REF.pbm | --to OUTDIR] FILE... | -l LIST
    pil.py encode OUTDIR FILE... | -l LIST
    pil.py photo IN OUT.xbm

decode opens and fully loads each XBM file; with --check it compares the single file's pixels
with a PBM file, and with --to it also writes each as OUTDIR/<name>.pbm, the whole conversion
that xbm convert does. encode writes each PBM file as OUTDIR/<name>.xbm. photo reads any picture, makes it grey and
one-bit at xbm's default threshold (below 128 is black) and writes it as XBM.
"""
import os
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None  # the strip and the tall image are meant to be large


def names(args):
    if args and args[0] == "-l":
        with open(args[1]) as listing:
            return [line.rstrip("\n") for line in listing if line.strip()]
    return args


def pbm_raster(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 2
    while len(fields) < 2:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        start = at
        while data[at:at + 1].isdigit():
            at += 1
        fields.append(int(data[start:at]))
    return fields[0], fields[1], data[at + 1:]


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "decode":
        args = argv[2:]
        reference = None
        to = None
        if args[:1] == ["--check"]:
            reference, args = args[1], args[2:]
        if args[:1] == ["--to"]:
            to, args = args[1], args[2:]
            os.makedirs(to, exist_ok=True)
        for name in names(args):
            image = Image.open(name)
            image.load()
            if to is not None:
                stem = os.path.splitext(os.path.basename(name))[0]
                image.save(os.path.join(to, stem + ".pbm"), "PPM")
            if reference is not None:
                width, height, raster = pbm_raster(reference)
                # Pillow keeps an XBM 1 bit as pixel value 1; tobytes() packs them as PBM does.
                if image.size != (width, height) or image.tobytes() != raster:
                    print(f"{name}: pixels differ from {reference}", file=sys.stderr)
                    return 1
        return 0
    if argv[1] == "encode":
        out = argv[2]
        for name in names(argv[3:]):
            stem = os.path.splitext(os.path.basename(name))[0]
            Image.open(name).save(os.path.join(out, stem + ".xbm"))
        return 0
    if argv[1] == "photo" and len(argv) == 4:
        grey = Image.open(argv[2]).convert("L")
        grey.point(lambda v: 255 if v >= 128 else 0, "1").save(argv[3], "XBM")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
