#!/usr/bin/env bash
# Installs what the Windows builds need: the mingw-w64 cross compilers with the posix thread
# model, zlib for them, Debian's source of libspng (which has no mingw build) for xbm.exe, the
# JPEG, GIF, TIFF and WebP libraries built for them (scripts/build-windows-libs.sh), and Wine
# for both widths to run their tests. Safe to run again: what is in place is not done again.
set -euo pipefail

packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  libz-mingw-w64-dev dpkg-dev
  wine wine64 wine32:i386
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

added_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  added_i386=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "${added_i386}" -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
fi

# xbm.exe compiles libspng from Debian's source package in this folder (XBM_SPNG_SOURCE_DIR).
"$(dirname "$0")/install-source.sh" libspng /usr/src/libspng spng/spng.c

# The other libraries xbm.exe links, built once per triple into a cache outside the checkout.
"${sudo_cmd[@]}" "$(dirname "$0")/build-windows-libs.sh"
