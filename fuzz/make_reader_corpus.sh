#!/usr/bin/env bash
# Writes the seed corpora of the readers' fuzz targets, corpus/{png,pnm,jpeg,gif,tiff,webp,bmp,pam}/,
# or of the formats named: the files of the interop test (made by ImageMagick and Pillow, and
# the BMP forms neither writes), at a smaller size, so that each seed is a few kilobytes.
#
#   fuzz/make_reader_corpus.sh [FORMAT...]
set -euo pipefail
cd "$(dirname "$0")"
formats=("$@")
if [ ${#formats[@]} -eq 0 ]; then formats=(png pnm jpeg gif tiff webp bmp pam); fi
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
XBM_PEERS_SIZE=23x17 /usr/bin/python3 ../tests/interop/reader_peers.py make "${work}" 128 \
  "${formats[@]}"
for format in "${formats[@]}"; do
  rm -rf "corpus/${format}"
  mkdir -p "corpus/${format}"
done
for file in "${work}"/in/*; do
  name=$(basename "${file}")
  cp "${file}" "corpus/${name%%_*}/${name%.*}"
done
# The grey JPEG again with EXIF blocks after its SOI: an XMP packet (APP1 too) and then EXIF
# Orientation 6, big-endian; and a block whose entry count runs past its end. A byte after the
# end of the image picks the one-bit rows of a conversion without preparation (reader_case's
# last byte), whose turn upright must refuse a row past the last as the reader does.
if [ -f corpus/jpeg/jpeg_grey ]; then
  /usr/bin/python3 - corpus/jpeg <<'PY'
import struct, sys
folder = sys.argv[1]
grey = open(folder + "/jpeg_grey", "rb").read()
def app1(payload):
    return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload
def exif(count):
    ifd = struct.pack(">H", count) + struct.pack(">HHIHH", 0x0112, 3, 1, 6, 0) + b"\0" * 4
    return b"Exif\0\0MM" + struct.pack(">HI", 42, 8) + ifd
xmp = app1(b"http://ns.adobe.com/xap/1.0/\0<x/>")
for name, block, tail in (("jpeg_exif_6", exif(1), b""),
                          ("jpeg_exif_6_one_bit_rows", exif(1), b"\x04"),
                          ("jpeg_exif_count_past_end", exif(400), b"")):
    open(folder + "/" + name, "wb").write(grey[:2] + xmp + app1(block) + grey[2:] + tail)
PY
fi
for format in "${formats[@]}"; do du -sh "corpus/${format}"; done
