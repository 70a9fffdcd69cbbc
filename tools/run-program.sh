#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh"
bash "$top/tools/build.sh"
build=${VISTREL_BUILD_DIR:-$top/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Said first: the run that follows only keeps a picture, which is easily taken for all there is.
  echo "No display here: the demo runs on a virtual screen and only keeps a screenshot. To use the program," \
    "run 'bash tools/run-program.sh' in a terminal of a desktop session (or over 'ssh -X' from one)."
fi
if [ -f "$top/tools/run-demo.sh" ]; then
  exec bash "$top/tools/run-demo.sh" "$build" "$@"
fi
exec "$build/bin/vistrel" "$@"
