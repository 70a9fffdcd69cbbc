#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs each for a
# short while; a crash, a sanitizer report or a failed check fails the script.
#
#   tools/run-fuzz.sh [target ...]     (default: every fuzz_* program that was built)
#   tools/run-fuzz.sh --long SECONDS [target ...]
#
# The long mode runs each target for SECONDS in libFuzzer's fork mode, one worker per core
# (VISTREL_FUZZ_WORKERS sets the number), and goes on past a finding so that one run
# collects them all. Its corpus persists between runs in VISTREL_FUZZ_CORPUS/<target>
# (default build-fuzz/corpus, outside git) and is minimised when the run ends. Findings
# land in build-fuzz/artifacts; each target's executions and findings are summed up at the
# end, and any finding fails the script.
#
# Per target, both optional, beside its source in tests/fuzz/:
#   seeds/<target>/     inputs the run starts from (else a few generic ones)
#   <target>.options    libFuzzer flags, one "name = value" a line ("#" comments), e.g.
#                       max_len = 262144; a "dict" value is a path relative to tests/fuzz/.
#                       Leaks are findings like crashes: "detect_leaks = 0" turns their
#                       detection off for a target, and its options file says why.
# VISTREL_FUZZ_SECONDS sets the time per target (default 15).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VISTREL_FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${VISTREL_FUZZ_SECONDS:-15}
jobs=${VISTREL_JOBS:-$(nproc)}
sources=$top/tests/fuzz
long=0
if [ "${1:-}" = "--long" ]; then
  [[ "${2:-}" =~ ^[0-9]+$ ]] || { echo "usage: $0 --long SECONDS [target ...]" >&2; exit 2; }
  long=1
  seconds=$2
  shift 2
fi
workers=${VISTREL_FUZZ_WORKERS:-$(nproc)}
corpora=${VISTREL_FUZZ_CORPUS:-$build/corpus}
# -O1 and line tables only: what libFuzzer's own documentation builds with, in half the time.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$top")}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DVISTREL_DEBUG_INFO=lines "${launcher[@]}" >/dev/null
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
      detect_leaks) value=$(( value != 0 )) ;;
    esac
    echo "-$key=$value"
  done <"$file"
}

# The sanitizer's options of a target: leak detection follows the target's own flag.
asan_options() {
  local leaks=1 flag
  for flag in "${flags[@]}"; do
    [ "$flag" = "-detect_leaks=0" ] && leaks=0
  done
  echo "detect_leaks=$leaks"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $# -gt 0 ]; then
  targets=()
  for t in "$@"; do targets+=("$build/bin/$t"); done
else
  targets=("$build"/bin/fuzz_*)
fi

# Generic seeds for a target without its own, so the run starts from the shapes the code
# expects; written into the run's corpus folder.
generic_seeds() {
  printf 'zCx\001\000\000\001\000\000\000\001\001\000\000\001' >"$1/seed1"
  printf '\377\017\051Usage<FORCE><ALIGN=right>Page #PageNumber#\r\n<SIZE=20><B>Room</B> 101<LINDENT=10>x</LINDENT>' >"$1/seed2"
}

# The short run of one target: a fresh corpus, stops at the first finding.
short_run() {
  local target=$1 name=$2 corpus=$work/$2 seeds=()
  mkdir -p "$corpus"
  if [ -d "$sources/seeds/$name" ]; then
    # Read from the source tree, never written: new inputs go to the run's own folder.
    seeds=("$sources/seeds/$name")
  else
    generic_seeds "$corpus"
  fi
  echo "fuzzing $name for ${seconds}s ${flags[*]}"
  if ! QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=$(asan_options) UBSAN_OPTIONS=print_stacktrace=1 \
      "$target" -max_total_time="$seconds" "${flags[@]}" \
      -artifact_prefix="$work/$name-" "$corpus" "${seeds[@]}" >"$work/$name.log" 2>&1; then
    echo "fuzz target $name failed:"
    tail -n 40 "$work/$name.log"
    mkdir -p "$build/artifacts"
    cp "$work/$name"-crash-* "$work/$name"-leak-* "$work/$name"-timeout-* "$work/$name"-oom-* \
      "$build/artifacts/" 2>/dev/null || true
    return 1
  fi
  grep -E "^Done|#[0-9]+ *DONE" "$work/$name.log" | tail -n 1 || true
}

# The long run of one target: fork mode across the workers on the persistent corpus, on
# past findings, then the corpus minimised (merged into a fresh folder that replaces it).
long_run() {
  local target=$1 name=$2 corpus=$corpora/$2 seeds=() log artifacts=$build/artifacts
  mkdir -p "$corpus" "$artifacts"
  [ -d "$sources/seeds/$name" ] && seeds=("$sources/seeds/$name")
  [ -n "$(ls -A "$corpus")" ] || [ ${#seeds[@]} -gt 0 ] || generic_seeds "$corpus"
  log=$build/logs/$name-$(date -u +%Y%m%dT%H%M%S).log
  mkdir -p "$build/logs"
  echo "fuzzing $name for ${seconds}s on $workers workers, corpus $corpus (log $log)"
  local before
  before=$(ls "$artifacts" | grep -c "^$name-" || true)
  QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=$(asan_options) UBSAN_OPTIONS=print_stacktrace=1 \
    "$target" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" "${flags[@]}" -artifact_prefix="$artifacts/$name-" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || true
  # Fork mode reports "#RUNS: cov: ..." lines; the last one holds the total.
  local runs found inputs
  runs=$(grep -oE "^#[0-9]+:" "$log" | tail -n 1 | tr -d '#:')
  found=$(( $(ls "$artifacts" | grep -c "^$name-" || true) - before ))
  local minimised=$corpora/.$name.min
  rm -rf "$minimised"
  mkdir -p "$minimised"
  # Minimising looks at coverage only: a leak there is no finding of this run.
  if QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "$target" -merge=1 "${flags[@]}" \
      "$minimised" "$corpus" >>"$log" 2>&1; then
    rm -rf "$corpus"
    mv "$minimised" "$corpus"
  else
    rm -rf "$minimised"
    echo "  $name: minimising the corpus failed, kept as it was (see $log)"
  fi
  inputs=$(ls "$corpus" | wc -l)
  echo "$name: ${runs:-0} executions, $found findings, $inputs inputs in the corpus"
  summary+=("$name: ${runs:-0} executions, $found findings")
  [ "$found" -eq 0 ]
}

status=0
summary=()
running=0
for target in "${targets[@]}"; do
  [ -x "$target" ] || { [ $# -gt 0 ] && { echo "no fuzz target $target"; status=1; }; continue; }
  name=$(basename "$target")
  mapfile -t flags < <(target_flags "$name")
  if [ $long = 1 ]; then
    long_run "$target" "$name" || status=1
  else
    # The short runs go one per core at once, each telling its outcome when it ends.
    if [ $running -ge "$workers" ]; then
      wait -n || status=1
      running=$((running - 1))
    fi
    short_run "$target" "$name" >"$work/$name.outcome" 2>&1 && cat "$work/$name.outcome" ||
      { cat "$work/$name.outcome"; exit 1; } &
    running=$((running + 1))
  fi
done
while [ $running -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
if [ $long = 1 ]; then
  echo "long fuzz run of ${seconds}s a target:"
  printf '  %s\n' "${summary[@]}"
  [ $status = 0 ] || echo "findings are in $build/artifacts"
fi
exit $status
