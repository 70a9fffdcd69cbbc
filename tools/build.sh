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
# VISTREL_PACKAGE_FLAGS=1 (CI's, tools/run-tests.sh): the program compiled with the flags its
# Debian packages are compiled with (dpkg-buildflags as debian/rules asks, no build type, /usr),
# so that the packages' build (tools/build-packages.sh) finds every object of the program in
# the compiler cache instead of compiling it a second time, and the tests test what is packaged.
flags=()
if [ "${VISTREL_PACKAGE_FLAGS:-0}" = 1 ]; then
  buildflag() { (cd "$top" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
  # The compiler cache keys an object by the locale too, and debhelper builds in C.UTF-8.
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  unset LC_CTYPE LC_MESSAGES
  cppflags=$(buildflag CPPFLAGS) ldflags=$(buildflag LDFLAGS)
  flags=(-DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr
    "-DCMAKE_C_FLAGS=$(buildflag CFLAGS) $cppflags" "-DCMAKE_CXX_FLAGS=$(buildflag CXXFLAGS) $cppflags"
    "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags")
else
  flags=(-DCMAKE_BUILD_TYPE=${VISTREL_BUILD_TYPE:-RelWithDebInfo})
fi
cmake -S "$top" -B "$build" -G Ninja "${flags[@]}" -DVISTREL_DEBUG_INFO=${VISTREL_DEBUG_INFO:-full} "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
