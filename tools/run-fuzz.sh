#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs each for a
# short while; a crash, a sanitizer report or a failed check fails the script.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VISTREL_FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${VISTREL_FUZZ_SECONDS:-20}
jobs=${VISTREL_JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in "$build"/bin/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$work/$name"
  # A few seeds so the runs start from the shapes the code expects.
  printf 'zCx\001\000\000\001\000\000\000\001\001\000\000\001' >"$work/$name/seed1"
  printf '\377\017\051Usage<FORCE><ALIGN=right>Page #PageNumber#\r\n<SIZE=20><B>Room</B> 101<LINDENT=10>x</LINDENT>' >"$work/$name/seed2"
  echo "fuzzing $name for ${seconds}s"
  if ! QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "$target" -max_total_time="$seconds" -max_len=4096 \
      -artifact_prefix="$work/" "$work/$name" >"$work/$name.log" 2>&1; then
    echo "fuzz target $name failed:"
    tail -n 40 "$work/$name.log"
    mkdir -p "$build/artifacts"
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$build/artifacts/" 2>/dev/null || true
    status=1
  else
    grep -E "^Done|#[0-9]+ *DONE" "$work/$name.log" | tail -n 1 || true
  fi
done
exit $status
