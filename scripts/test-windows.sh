#!/usr/bin/env bash
# The Windows builds: cross-built with mingw-w64 and tested under Wine, 32-bit then 64-bit.
# Pass preset names to run only those: win32 win64.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then presets=(win32 win64); fi

scripts/install-windows-deps.sh

export WINEDEBUG=-all
# Wine must never reach for a display or offer to install Mono or Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

wine_packages() {
  dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' 'wine*' 'libwine*' 2>/dev/null | sort
}

# Wine's first start in a prefix builds it, and on a busy machine that start can fail on its
# own (cmd.exe not yet in place: exit 53, "network path not found"). So a start is tried again
# after Wine settles, a prefix that still cannot start is built afresh, and Wine's own words are
# shown when it gives up.
wine_starts() {
  local log=$1 attempt
  for attempt in 1 2 3; do
    if wine cmd /c exit </dev/null >"${log}" 2>&1; then return 0; fi
    wineserver -w 2>/dev/null || true
    sleep "${attempt}"
  done
  return 1
}

# A prefix made before every Wine package was installed (wine32 above all) cannot run 32-bit
# programs, so a prefix is only reused when it was made with the packages installed now.
fresh_prefix() {
  local prefix=$1 stamp=$1/.packages log try
  if [ -f "${stamp}" ] && [ "$(cat "${stamp}")" = "$(wine_packages)" ]; then return; fi
  log=$(dirname "${prefix}")/wine-start.log
  for try in 1 2; do
    if [ -d "${prefix}" ]; then WINEPREFIX=${prefix} wineserver -k 2>/dev/null || true; fi
    rm -rf "${prefix}"
    mkdir -p "${prefix}"
    if WINEPREFIX=${prefix} wine wineboot --init </dev/null >"${log}" 2>&1 &&
      WINEPREFIX=${prefix} wineserver -w && WINEPREFIX=${prefix} wine_starts "${log}" &&
      WINEPREFIX=${prefix} wineserver -w; then
      wine_packages >"${stamp}"
      return
    fi
  done
  echo "scripts/test-windows.sh: Wine cannot start in ${prefix}; what it said:" >&2
  cat "${log}" >&2
  exit 1
}

# One server for the whole run: without it every test waits for Wine's background services to
# come up and go down again, and CTest can hang on them.
stop_wine() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
}
trap stop_wine EXIT

seconds() { date +%s; }

report=()
for preset in "${presets[@]}"; do
  echo "=== ${preset} ==="
  build=build/${preset}
  t0=$(seconds)
  cmake --preset "${preset}" >/dev/null
  export WINEPREFIX=${PWD}/${build}/wineprefix
  fresh_prefix "${WINEPREFIX}"
  wineserver -p </dev/null >/dev/null 2>&1
  if ! wine_starts "${build}/wine-start.log"; then
    echo "scripts/test-windows.sh: Wine cannot start for ${preset}; what it said:" >&2
    cat "${build}/wine-start.log" >&2
    exit 1
  fi
  t1=$(seconds)
  cmake --build --preset "${preset}" --parallel "$(nproc)"
  t2=$(seconds)
  ctest --preset "${preset}" --parallel "$(nproc)"
  t3=$(seconds)
  stop_wine
  unset WINEPREFIX
  report+=("${preset}: configure and Wine start $((t1 - t0)) s, build $((t2 - t1)) s, test $((t3 - t2)) s")
done
printf '%s\n' "${report[@]}"
