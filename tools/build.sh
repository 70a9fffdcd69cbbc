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
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${VISTREL_BUILD_TYPE:-RelWithDebInfo} "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
