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
for format in "${formats[@]}"; do du -sh "corpus/${format}"; done
