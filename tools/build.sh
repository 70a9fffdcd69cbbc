#!/usr/bin/env bash
# Configures and builds everything into ./build (or $VISTREL_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VISTREL_BUILD_DIR:-$top/build}
jobs=${VISTREL_JOBS:-$(nproc)}
# A compiler cache, where one is installed, lets several checkouts share their objects.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$top")}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # The tests' precompiled headers (tests/CMakeLists.txt) are cached only so.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${VISTREL_BUILD_TYPE:-RelWithDebInfo} \
  -DVISTREL_DEBUG_INFO=${VISTREL_DEBUG_INFO:-full} "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
