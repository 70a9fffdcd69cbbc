#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then builds and runs the
# fuzz targets; says how long each phase took. docs/testing.md tells how the tests are laid out.
#
# VISTREL_TEST_JOBS sets how many ctest entries run at once (default: the cores this process
# may use, at least 2: most entries spend their time waiting on servers and timers).
# The build keeps line tables only as debug information (VISTREL_DEBUG_INFO=full for more),
# and compiles the program with its packages' flags (VISTREL_PACKAGE_FLAGS=0 for the build
# type's): the package test's build of the packages then takes the program's objects from
# the compiler cache instead of compiling it again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export VISTREL_DEBUG_INFO=${VISTREL_DEBUG_INFO:-lines}
export VISTREL_PACKAGE_FLAGS=${VISTREL_PACKAGE_FLAGS:-1}
phases=()
started=$(date +%s)
phase_done() {
  local now
  now=$(date +%s)
  phases+=("$(printf '%-8s %5d s  (load %s)' "$1" $((now - started)) "$(cut -d' ' -f1-3 /proc/loadavg)")")
  echo "== $1 took $((now - started)) s"
  started=$now
}
status=0
bash "$top/tools/install-deps.sh"
phase_done install
bash "$top/tools/check-format.sh" || status=$?
bash "$top/tools/check-layers.sh" || status=$?
phase_done format
bash "$top/tools/build.sh"
phase_done build
build=${VISTREL_BUILD_DIR:-$top/build}
export QT_QPA_PLATFORM=offscreen
jobs=${VISTREL_TEST_JOBS:-$(nproc)}
[ "$jobs" -ge 2 ] || jobs=2
bash "$top/tools/check-tests.sh" "$build" || status=$?
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=$?
phase_done ctest
if [ -f "$top/tools/run-fuzz.sh" ]; then
  bash "$top/tools/run-fuzz.sh" || status=$?
  phase_done fuzz
fi
echo "phases on $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')):"
printf '  %s\n' "${phases[@]}"
exit $status
