#!/usr/bin/env bash
# Configures and builds everything into build/ (build/Qavo is the folder to copy to Windows).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QAVO_BUILD_DIR:-$top/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
fi
cmake --build "$build" -j"$(nproc)"
