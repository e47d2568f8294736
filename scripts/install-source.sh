#!/usr/bin/env bash
# Unpacks Debian's source package PACKAGE into DIR, unless DIR already holds FILE (a file the
# build compiles), for the builds that compile a library themselves: libspng for xbm.exe,
# libspng and zlib for the page (web/). apt-get source needs source entries for the archives
# the machine installs binaries from; they are added once, and are in place when this ends
# (scripts/build-windows-libs.sh fetches more sources after it).
#   scripts/install-source.sh PACKAGE DIR FILE
set -euo pipefail
package=$1
dir=$2
file=$3

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if ! apt-get source --print-uris -q "${package}" >/dev/null 2>&1; then
  sources=/etc/apt/sources.list.d/debian.sources
  [ -f "${sources}" ] || sources=$(grep -l '^Types: deb$' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 || true)
  if [ -n "${sources}" ]; then
    sed 's/^Types: deb$/Types: deb-src/' "${sources}"
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list
  fi | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/xbm-deb-src.sources >/dev/null
  "${sudo_cmd[@]}" apt-get update -q
fi

if [ -f "${dir}/${file}" ]; then exit 0; fi

unpacked=$(mktemp -d)
trap 'rm -rf "${unpacked}"' EXIT
(cd "${unpacked}" && apt-get source -q "${package}" >/dev/null)
"${sudo_cmd[@]}" rm -rf "${dir}"
"${sudo_cmd[@]}" mv "${unpacked}/${package}"-*/ "${dir}"
