#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh"
bash "$top/tools/build.sh"
build=${VISTREL_BUILD_DIR:-$top/build}
if [ -f "$top/tools/run-demo.sh" ]; then
  exec bash "$top/tools/run-demo.sh" "$build" "$@"
fi
exec "$build/bin/vistrel" "$@"
