#!/usr/bin/env bash
# Configures and builds everything into ./build (or $VISTREL_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VISTREL_BUILD_DIR:-$top/build}
jobs=${VISTREL_JOBS:-$(nproc)}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${VISTREL_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" -j "$jobs"
