#!/usr/bin/env bash
# Cross-builds the Windows test binary with mingw-w64 and runs it under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_WINDOWS_BUILD:-$top/build-windows}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw.cmake" >/dev/null
cmake --build "$build" -j4 --target zv_windows_tests

# The prefix, and the folder under TMPDIR where the Wine server keeps its socket (wine-XXXXXX,
# which it leaves behind when it ends), live in one folder that goes when the run ends.
work=$(mktemp -d /tmp/zv-wine.XXXXXX)
prefix=$work/prefix
mkdir "$prefix" "$work/tmp"
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true  # its last writes land before the folder goes
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX="$prefix" TMPDIR="$work/tmp" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
# A hung Wine must not hold the whole test run.
timeout 600 /usr/lib/wine/wine64 "$build/bin/zv_windows_tests.exe" "$@"
