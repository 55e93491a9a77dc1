#!/usr/bin/env bash
# Cross-builds the Windows test binary with mingw-w64 and runs it under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_WINDOWS_BUILD:-$top/build-windows}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw.cmake" >/dev/null
cmake --build "$build" -j4 --target zv_windows_tests

prefix=$(mktemp -d /tmp/zv-wine.XXXXXX)
cleanup() { WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"; }
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
# A hung Wine must not hold the whole test run.
timeout 600 /usr/lib/wine/wine64 "$build/bin/zv_windows_tests.exe" "$@"
