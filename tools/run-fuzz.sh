#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs each for a
# short while; a crash, a sanitizer report or a failed check fails the script.
#
#   tools/run-fuzz.sh [target ...]     (default: every fuzz_* program that was built)
#
# Per target, both optional, beside its source in tests/fuzz/:
#   seeds/<target>/     inputs the run starts from (else a few generic ones)
#   <target>.options    libFuzzer flags, one "name = value" a line ("#" comments), e.g.
#                       max_len = 262144; a "dict" value is a path relative to tests/fuzz/
# VISTREL_FUZZ_SECONDS sets the time per target (default 15).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VISTREL_FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${VISTREL_FUZZ_SECONDS:-15}
jobs=${VISTREL_JOBS:-$(nproc)}
sources=$top/tests/fuzz
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"

# The libFuzzer flags of one target: defaults first, so that its options file wins.
target_flags() {
  local name=$1 file=$sources/$1.options key value
  echo "-max_len=4096"
  echo "-timeout=60"
  [ -f "$file" ] || return 0
  while IFS='=' read -r key value; do
    key=${key%%#*}
    key=$(echo "$key" | tr -d '[:space:]')
    value=$(echo "${value%%#*}" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
    [ -n "$key" ] || continue
    case $key in
      \[*) continue ;; # a section line such as [libfuzzer]
      dict) value=$sources/$value ;;
    esac
    echo "-$key=$value"
  done <"$file"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $# -gt 0 ]; then
  targets=()
  for t in "$@"; do targets+=("$build/bin/$t"); done
else
  targets=("$build"/bin/fuzz_*)
fi
status=0
for target in "${targets[@]}"; do
  [ -x "$target" ] || { [ $# -gt 0 ] && { echo "no fuzz target $target"; status=1; }; continue; }
  name=$(basename "$target")
  corpus=$work/$name
  mkdir -p "$corpus"
  seeds=()
  if [ -d "$sources/seeds/$name" ]; then
    # Read from the source tree, never written: new inputs go to the run's own folder.
    seeds=("$sources/seeds/$name")
  else
    # A few generic seeds so the run starts from the shapes the code expects.
    printf 'zCx\001\000\000\001\000\000\000\001\001\000\000\001' >"$corpus/seed1"
    printf '\377\017\051Usage<FORCE><ALIGN=right>Page #PageNumber#\r\n<SIZE=20><B>Room</B> 101<LINDENT=10>x</LINDENT>' >"$corpus/seed2"
  fi
  mapfile -t flags < <(target_flags "$name")
  echo "fuzzing $name for ${seconds}s ${flags[*]}"
  if ! QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
      "$target" -max_total_time="$seconds" "${flags[@]}" \
      -artifact_prefix="$work/$name-" "$corpus" "${seeds[@]}" >"$work/$name.log" 2>&1; then
    echo "fuzz target $name failed:"
    tail -n 40 "$work/$name.log"
    mkdir -p "$build/artifacts"
    cp "$work/$name"-crash-* "$work/$name"-leak-* "$work/$name"-timeout-* "$work/$name"-oom-* \
      "$build/artifacts/" 2>/dev/null || true
    status=1
  else
    grep -E "^Done|#[0-9]+ *DONE" "$work/$name.log" | tail -n 1 || true
  fi
done
exit $status
