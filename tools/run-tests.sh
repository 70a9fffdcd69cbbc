#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh"
status=0
bash "$top/tools/check-format.sh" || status=$?
bash "$top/tools/check-layers.sh" || status=$?
bash "$top/tools/build.sh"
build=${VISTREL_BUILD_DIR:-$top/build}
export QT_QPA_PLATFORM=offscreen
(cd "$build" && ctest --output-on-failure -j "${VISTREL_TEST_JOBS:-$(nproc)}" --timeout 600) || status=$?
if [ -f "$top/tools/run-fuzz.sh" ]; then
  bash "$top/tools/run-fuzz.sh" || status=$?
fi
exit $status
