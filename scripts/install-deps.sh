#!/usr/bin/env bash
# Installs the Debian packages that building, testing, packaging (dpkg-shlibdeps, file) and
# comparing against the peers need: the image libraries too, through which the program reads
# JPEG, GIF, TIFF and WebP. `scripts/install-deps.sh web` adds what the page (web/) needs, so
# that the other steps do not pay for it: emscripten, Chromium to test it in, and Debian's
# source packages of libspng and zlib, which emcc compiles.
#   scripts/install-deps.sh [web]
set -euo pipefail
web=0
for arg in "$@"; do
  case "${arg}" in
    web) web=1 ;;
    *) echo "scripts/install-deps.sh: unknown argument ${arg}" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake pkg-config g++-multilib libgtest-dev
  libspng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev
  clang libclang-rt-14-dev clang-format
  netpbm xbitmaps libx11-dev imagemagick python3-pil libgdk-pixbuf2.0-bin
  time
  dpkg-dev file
)
# The 32-bit build runs the peer tests against libX11 for i386 and builds the program against
# the i386 libraries; Wine needs i386 too.
packages+=(libx11-dev:i386 libspng-dev:i386 zlib1g-dev:i386
  libjpeg62-turbo-dev:i386 libgif-dev:i386 libtiff-dev:i386 libwebp-dev:i386)

if [ "${web}" -eq 1 ]; then packages+=(emscripten chromium); fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  "${sudo_cmd[@]}" apt-get update -q
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "${web}" -eq 1 ]; then
  "$(dirname "$0")/install-source.sh" libspng /usr/src/libspng spng/spng.c
  "$(dirname "$0")/install-source.sh" zlib /usr/src/zlib inflate.c
fi
