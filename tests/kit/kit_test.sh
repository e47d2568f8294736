#!/usr/bin/env bash
# The installed kit as a user meets it, away from the source tree:
#  - `cmake --install` into a scratch prefix gives the libraries with their SONAMEs, the
#    module, the headers (not the testing one), the CMake package, xbmfilter.pc and the manual;
#  - examples/xbm_example.cpp builds against that prefix with find_package and with
#    pkg-config, and both programs convert samples/smiley.xbm without XBM_FILTER_MODULE and
#    without LD_LIBRARY_PATH: CMake puts the prefix's library folder in the program's RPATH,
#    and the pkg-config build adds -Wl,-rpath itself, as a user of a prefix outside the
#    loader's search path does (the .pc file carries no RPATH, as Debian's do not);
#  - the program in the README's Embedding section builds so too and writes what xbm writes;
#  - `cpack -G DEB` makes xbmfilter_<version>_<arch>.deb with all of it and dependencies
#    from dpkg-shlibdeps, an ldconfig trigger instead of maintainer scripts, and the program
#    runs from the unpacked package.
set -euo pipefail

build='' source='' cmake='' cpack='' cc='' cxx='' libdir='' version='' sanitize=''
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2 ;; --source) source=$2 ;; --cmake) cmake=$2 ;; --cpack) cpack=$2 ;;
    --cc) cc=$2 ;; --cxx) cxx=$2 ;; --libdir) libdir=$2 ;; --version) version=$2 ;;
    --sanitize) sanitize=$2 ;;
    *) echo "kit_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

fail() {
  echo "kit: $*" >&2
  exit 1
}
for tool in pkg-config dpkg-deb dpkg readelf nm c++filt file; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/install-deps.sh"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/xbm-kit.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# A user's shell, not the test runner's: nothing points at the build or at the module.
unset XBM_FILTER_MODULE LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH
flags=()
if [ -n "$sanitize" ]; then flags=("-fsanitize=$sanitize"); fi
sample=$source/samples/smiley.xbm
major=${version%%.*}  # the SONAME's version

echo "== install into $scratch/prefix"
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
for want in bin/xbm \
  "$libdir/libxbmfilterhost.so" "$libdir/libxbmfilterhost.so.$major" "$libdir/libxbmfilterhost.so.$version" \
  "$libdir/libquarnel.so" "$libdir/libquarnel.so.$major" "$libdir/libquarnel.so.$version" \
  "$libdir/xbmfilter/libxbmfilter.so" \
  include/xbmfilter/filter.h include/xbmfilter/quarnel.h include/xbmfilter/filterhost.h \
  "$libdir/pkgconfig/xbmfilter.pc" \
  "$libdir/cmake/xbmfilter/xbmfilterConfig.cmake" "$libdir/cmake/xbmfilter/xbmfilterConfigVersion.cmake" \
  "$libdir/cmake/xbmfilter/xbmfilterTargets.cmake" \
  share/man/man1/xbm.1; do
  [ -e "$prefix/$want" ] || fail "$want not installed"
done
[ ! -e "$prefix/include/xbmfilter/quarnel_testing.h" ] || fail "the testing header was installed"

soname() { readelf -d "$1" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p'; }
[ "$(soname "$prefix/$libdir/libxbmfilterhost.so")" = "libxbmfilterhost.so.$major" ] ||
  fail "libxbmfilterhost has SONAME '$(soname "$prefix/$libdir/libxbmfilterhost.so")'"
[ "$(soname "$prefix/$libdir/libquarnel.so")" = "libquarnel.so.$major" ] ||
  fail "libquarnel has SONAME '$(soname "$prefix/$libdir/libquarnel.so")'"
[ -z "$(soname "$prefix/$libdir/xbmfilter/libxbmfilter.so")" ] || fail "the module has a SONAME"
grep -qF "[libquarnel.so.$major]" <<<"$(readelf -d "$prefix/$libdir/xbmfilter/libxbmfilter.so")" ||
  fail "the module does not link libquarnel.so.$major"

# An empty entry in a search path is the folder the program is started from: a library there
# would be loaded in place of the system's. Neither the built files nor the installed ones may
# have one.
for file in "$build/bin/xbm" "$build/bin/libxbmfilter.so" "$build/bin/libxbmfilterhost.so" \
  "$prefix/bin/xbm" "$prefix/$libdir/xbmfilter/libxbmfilter.so" "$prefix/$libdir/libxbmfilterhost.so"; do
  search=$(readelf -d "$file" | sed -n 's/.*Library \(rpath\|runpath\): \[\(.*\)\]$/\2/p')
  case ":$search:" in
    *::*) fail "$file searches the current folder for libraries: [$search]" ;;
  esac
done

# Default-hidden visibility: the host library exports its own namespace and what the C++
# runtime's templates bring along, never the helpers inside it.
exports=$(nm -D --defined-only "$prefix/$libdir/libxbmfilterhost.so" | awk '{print $3}' | c++filt)
grep -q '^xbmhost::Module::openDefault()$' <<<"$exports" || fail "Module::openDefault is not exported"
grep -q '^xbmhost::resultWords\[abi:cxx11\](int)$' <<<"$exports" || fail "resultWords is not exported"
leaked=$(echo "$exports" | grep -E 'xbmhost::library::|xbmhost::\(anonymous namespace\)|xbmbase::' || true)
[ -z "$leaked" ] || fail "the host library exports its insides:"$'\n'"$leaked"

expected_probe="probe: 48 x 48, 1 bit per pixel, 384 bytes"
run_example() {
  local program=$1 out=$2
  # From a folder of its own: nothing beside the program or in its ../lib is the module.
  (cd "$scratch" && "$program" "$sample" "$out") >"$out.log" 2>&1 ||
    { cat "$out.log" >&2; fail "$program failed"; }
  [ "$(head -n1 "$out.log")" = "$expected_probe" ] || { cat "$out.log" >&2; fail "$program probed otherwise"; }
  grep -q "^saved: $out, 48 rows, [0-9]* black pixels$" "$out.log" || { cat "$out.log" >&2; fail "$program saved otherwise"; }
}

echo "== find_package(xbmfilter) with CMAKE_PREFIX_PATH=$prefix"
user=$scratch/cmake-user
mkdir -p "$user" "$scratch/out-cmake" "$scratch/out-pc"
cat >"$user/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(kit_user C CXX)
find_package(xbmfilter $version CONFIG REQUIRED)
if(NOT xbmfilter_VERSION VERSION_EQUAL $version)
  message(FATAL_ERROR "found xbmfilter \${xbmfilter_VERSION}")
endif()
if(NOT EXISTS "\${XBMFILTER_MODULE}")
  message(FATAL_ERROR "XBMFILTER_MODULE is '\${XBMFILTER_MODULE}'")
endif()
add_executable(xbm_example "$source/examples/xbm_example.cpp")
target_link_libraries(xbm_example PRIVATE xbmfilter::host)
# A host of its own in C: the contract alone, and the kernel alone.
add_library(contract_only OBJECT contract_only.c)
target_link_libraries(contract_only PRIVATE xbmfilter::filter)
add_executable(kernel_only kernel_only.c)
target_link_libraries(kernel_only PRIVATE xbmfilter::kernel)
CMAKE
cat >"$user/contract_only.c" <<'C'
#include "xbmfilter/filter.h"
int contract_only(InfoRequest* request, FltInfoEntry entry) { return entry(request); }
C
cat >"$user/kernel_only.c" <<'C'
#include "xbmfilter/quarnel.h"
int main(void) {
    void* block = QuarnelAlloc(4, 8, __LINE__, u"kit");
    if (block == 0) return 1;
    QuarnelFill(block, 0, 32);
    QuarnelFree(block, __LINE__, u"kit");
    return QuarnelOpen(u"/nonexistent/kit.xbm", QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ) == -1 ? 0 : 1;
}
C
"$cmake" -S "$user" -B "$user/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="${flags[*]:-}" -DCMAKE_CXX_FLAGS="${flags[*]:-}" >"$user/configure.log" 2>&1 ||
  { cat "$user/configure.log" >&2; fail "the find_package project did not configure"; }
"$cmake" --build "$user/build" -j2 >"$user/build.log" 2>&1 ||
  { cat "$user/build.log" >&2; fail "the find_package project did not build"; }
"$user/build/kernel_only" || fail "kernel_only failed"
run_example "$user/build/xbm_example" "$scratch/out-cmake/framed.xbm"

echo "== pkg-config --cflags --libs xbmfilter with PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion xbmfilter)" = "$version" ] || fail "pkg-config reports version $(pkg-config --modversion xbmfilter)"
pc_libdir=$(pkg-config --variable=libdir xbmfilter)
[ "$(cd "$pc_libdir" && pwd -P)" = "$(cd "$prefix/$libdir" && pwd -P)" ] || fail "xbmfilter.pc's libdir is $pc_libdir"
# shellcheck disable=SC2046  # the flags are words
"$cxx" -std=c++17 "${flags[@]}" -o "$scratch/pc-example" "$source/examples/xbm_example.cpp" \
  $(pkg-config --cflags --libs xbmfilter) -Wl,-rpath,"$pc_libdir" >"$scratch/pc.log" 2>&1 ||
  { cat "$scratch/pc.log" >&2; fail "the pkg-config build failed"; }
run_example "$scratch/pc-example" "$scratch/out-pc/framed.xbm"
# The README's program, built the way the README says: it must give what xbm itself writes.
awk '/^## Embedding/ { section = 1 } section && /^```$/ && code { exit } code { print }
     section && /^```cpp$/ { code = 1 }' "$source/README.md" >"$scratch/xbm2pbm.cpp"
[ -s "$scratch/xbm2pbm.cpp" ] || fail "no program in the README's Embedding section"
# shellcheck disable=SC2046
"$cxx" -std=c++17 "${flags[@]}" "$scratch/xbm2pbm.cpp" -o "$scratch/xbm2pbm" \
  $(pkg-config --cflags --libs xbmfilter) -Wl,-rpath,"$pc_libdir" >"$scratch/readme.log" 2>&1 ||
  { cat "$scratch/readme.log" >&2; fail "the README's program does not build"; }
(cd "$scratch" && ./xbm2pbm "$sample" readme.pbm) || fail "the README's program failed"
"$prefix/bin/xbm" convert "$sample" "$scratch/xbm.pbm" || fail "the installed xbm failed"
cmp "$scratch/readme.pbm" "$scratch/xbm.pbm" || fail "the README's program wrote another PBM file"
unset PKG_CONFIG_PATH
cmp -s "$scratch/out-cmake/framed.xbm" "$scratch/out-pc/framed.xbm" || fail "the two examples wrote different files"
[ "$("$prefix/bin/xbm" info "$scratch/out-pc/framed.xbm")" = "$scratch/out-pc/framed.xbm: XBM, 48 x 48, bilevel, 1 bit per pixel, 384 bytes" ] ||
  fail "the installed xbm does not read the example's output"

echo "== cpack -G DEB"
# cpack first brings the build up to date (its preinstall step): after a build, a no-op.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/deb" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$scratch/deb/xbmfilter_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$scratch/deb" >&2; fail "no $(basename "$deb")"; }
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for want in ./usr/bin/xbm \
  "./usr/$libdir/libxbmfilterhost.so.$major" "./usr/$libdir/libxbmfilterhost.so.$version" "./usr/$libdir/libxbmfilterhost.so" \
  "./usr/$libdir/libquarnel.so.$major" "./usr/$libdir/libquarnel.so.$version" "./usr/$libdir/libquarnel.so" \
  "./usr/$libdir/xbmfilter/libxbmfilter.so" \
  ./usr/include/xbmfilter/filter.h ./usr/include/xbmfilter/filterhost.h ./usr/include/xbmfilter/quarnel.h \
  "./usr/$libdir/pkgconfig/xbmfilter.pc" "./usr/$libdir/cmake/xbmfilter/xbmfilterConfig.cmake" \
  "./usr/$libdir/cmake/xbmfilter/xbmfilterTargets.cmake" ./usr/share/man/man1/xbm.1; do
  grep -qxF "$want" <<<"$contents" || { echo "$contents" >&2; fail "the package lacks $want"; }
done
if grep -q quarnel_testing <<<"$contents"; then fail "the package holds the testing header"; fi
[ "$(dpkg-deb -f "$deb" Package)" = xbmfilter ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
depends_on=$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')
for want in libspng0 libc6 libstdc++6; do
  grep -qxF "$want" <<<"$depends_on" || fail "Depends lacks $want: $depends"
done
if grep -q xbmfilter <<<"$depends_on"; then fail "the package depends on itself: $depends"; fi

# ldconfig runs from a trigger: with no maintainer script, `apt remove` leaves no record behind.
dpkg-deb -e "$deb" "$scratch/control"
[ "$(cat "$scratch/control/triggers" 2>/dev/null)" = "activate-noawait ldconfig" ] || fail "the package has no ldconfig trigger"
for script in preinst postinst prerm postrm; do
  [ ! -e "$scratch/control/$script" ] || fail "the package has a $script script"
done
grep -qx "libxbmfilterhost $major xbmfilter (>= $version)" "$scratch/control/shlibs" || fail "shlibs lacks libxbmfilterhost"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
[ "$(LD_LIBRARY_PATH=$root/usr/$libdir "$root/usr/bin/xbm" --version)" = "xbm $version" ] ||
  fail "the packaged xbm says '$(LD_LIBRARY_PATH=$root/usr/$libdir "$root/usr/bin/xbm" --version 2>&1)'"
# Unpacked anywhere, the program finds its libraries and the module by itself.
[ "$("$root/usr/bin/xbm" info "$sample")" = "$sample: XBM, 48 x 48, bilevel, 1 bit per pixel, 384 bytes" ] ||
  fail "the packaged xbm does not read $sample"
echo "kit: all checks passed"
