#!/usr/bin/env bash
# Writes the seed corpora of the pixel readers' fuzz targets, corpus/{jpeg,gif,tiff,webp,bmp,pam}/:
# the files of the interop test (made by ImageMagick and Pillow, and the BMP forms neither
# writes), at a smaller size, so that each seed is a few kilobytes.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
XBM_PEERS_SIZE=23x17 /usr/bin/python3 ../tests/interop/reader_peers.py make "${work}" 128 \
  jpeg gif tiff webp bmp pam
for format in jpeg gif tiff webp bmp pam; do
  rm -rf "corpus/${format}"
  mkdir -p "corpus/${format}"
done
for file in "${work}"/in/*; do
  name=$(basename "${file}")
  cp "${file}" "corpus/${name%%_*}/${name%.*}"
done
du -sh corpus/{jpeg,gif,tiff,webp,bmp,pam}
