#!/usr/bin/env bash
# Builds the image libraries xbm.exe reads JPEG, GIF, TIFF and WebP with, which Debian has no
# mingw builds of, from Debian's own source packages: static libraries for i686 and x86_64, so
# that xbm.exe stays one file that needs no DLL of theirs beside it (no search order to get
# wrong, no other program's copy of a DLL picked up). Each triple's libraries go to
# ${XBM_MINGW_DEPS:-/usr/local/mingw-deps}/<triple>, with a stamp naming the source versions
# and this recipe; a folder whose stamp matches is left alone, so a second run builds nothing.
# Called by scripts/install-windows-deps.sh, after the deb-src entries are in place.
set -euo pipefail

root=${XBM_MINGW_DEPS:-/usr/local/mingw-deps}
triples=(i686-w64-mingw32 x86_64-w64-mingw32)
sources=(libjpeg-turbo giflib tiff libwebp)
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

recipe=$(sha256sum "$0" | cut -d' ' -f1)
stamp_of() { echo "recipe ${recipe}"; }

needed=()
for triple in "${triples[@]}"; do
  stamp=${root}/${triple}/stamp
  if [ -f "${stamp}" ] && [ "$(head -n 1 "${stamp}")" = "$(stamp_of)" ]; then continue; fi
  needed+=("${triple}")
done
if [ ${#needed[@]} -eq 0 ]; then exit 0; fi

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
echo "building ${sources[*]} for ${needed[*]} into ${root}"
(cd "${work}" && for s in "${sources[@]}"; do apt-get source -q "${s}" >/dev/null; done)
versions=$(cd "${work}" && for d in *.dsc; do sed -n 's/^Source: //p;s/^Version: //p' "${d}" | paste -sd' '; done)
src() { find "${work}" -maxdepth 1 -type d -name "$1-*" | head -n 1; }
jpeg_src=$(src libjpeg-turbo)
gif_src=$(src giflib)
tiff_src=$(src tiff)
webp_src=$(src libwebp)

# Only the libraries' static targets: none of their programs, tests or documentation.
cmake_lib() {
  local triple=$1 source=$2 build=$3
  shift 3
  cmake -S "${source}" -B "${build}" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="${here}/cmake/toolchains/mingw-${triple%%-*}.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="${build}/unused" \
    "$@" >"${build}.log" 2>&1 || { cat "${build}.log" >&2; exit 1; }
}

for triple in "${needed[@]}"; do
  prefix=${root}/${triple}
  rm -rf "${prefix}"
  mkdir -p "${prefix}/lib" "${prefix}/include/webp"
  b=${work}/build-${triple}
  mkdir -p "${b}"

  # libjpeg-turbo without its SIMD code, which needs nasm: the C code decodes to the same
  # samples (its SIMD routines are exact equivalents), as the Windows golden test shows.
  cmake_lib "${triple}" "${jpeg_src}" "${b}/jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
  cmake --build "${b}/jpeg" --target jpeg-static -j "${jobs}" >/dev/null
  cp "${b}/jpeg/libjpeg.a" "${prefix}/lib/"
  cp "${b}/jpeg/jconfig.h" "${jpeg_src}"/{jpeglib.h,jmorecfg.h,jerror.h} "${prefix}/include/"

  # giflib's Makefile builds its shared library and utilities too; its library is eight files.
  mkdir -p "${b}/gif"
  objects=()
  for c in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    "${triple}-gcc-posix" -O2 -std=gnu99 -c "${gif_src}/${c}.c" -o "${b}/gif/${c}.o" &
    objects+=("${b}/gif/${c}.o")
  done
  wait
  "${triple}-ar" rcs "${prefix}/lib/libgif.a" "${objects[@]}"
  cp "${gif_src}/gif_lib.h" "${prefix}/include/"

  # libtiff with zlib (Deflate), its own codecs (CCITT G3/G4, LZW, PackBits) and JPEG through
  # the libjpeg above, as Debian's has; without the other libraries Debian links it with.
  cmake_lib "${triple}" "${tiff_src}" "${b}/tiff" -Dtiff-tools=OFF -Dtiff-tests=OFF \
    -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF -Dzlib=ON -Dccitt=ON -Djpeg=ON -Dold-jpeg=ON \
    -DJPEG_INCLUDE_DIR="${prefix}/include" -DJPEG_LIBRARY="${prefix}/lib/libjpeg.a" \
    -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF -Dpixarlog=OFF \
    -Dsphinx=OFF -DZLIB_USE_STATIC_LIBS=ON
  cmake --build "${b}/tiff" --target tiff -j "${jobs}" >/dev/null
  cp "${b}/tiff/libtiff/libtiff.a" "${prefix}/lib/"
  cp "${tiff_src}"/libtiff/{tiff.h,tiffio.h,tiffvers.h} "${b}/tiff/libtiff/tiffconf.h" \
    "${prefix}/include/"

  # libwebp's decoder alone: the reader decodes and never encodes.
  cmake_lib "${triple}" "${webp_src}" "${b}/webp" -DWEBP_BUILD_ANIM_UTILS=OFF \
    -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_LIBWEBPMUX=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
  cmake --build "${b}/webp" --target webpdecoder -j "${jobs}" >/dev/null
  cp "${b}/webp/libwebpdecoder.a" "${prefix}/lib/"
  cp "${webp_src}"/src/webp/{decode.h,types.h} "${prefix}/include/webp/"

  { stamp_of; echo "${versions}"; } >"${prefix}/stamp"
done
