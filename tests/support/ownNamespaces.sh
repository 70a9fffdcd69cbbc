#!/bin/bash
# Runs one test entry in namespaces of its own; every ctest entry goes through here
# (vistrel_add_test in tests/CMakeLists.txt).
#
# - A network namespace with nothing but its loopback device up: suites bind fixed loopback
#   addresses (device simulators on 127.0.x.y:80, brokers, databases), and two entries that
#   ctest runs at once never reach each other's servers, nor a server of the machine's.
# - A process namespace whose first process is this script: when it ends, or is killed at
#   its time limit, the kernel ends every process the entry started (database servers,
#   brokers, pollers, X servers), whoever their parent had become.
# - A mount namespace with a temporary directory (/tmp) of its own, gone with the entry:
#   a run leaves nothing in the machine's, and X servers and sockets of two entries never
#   meet there. The kernel's tracing file system is mounted where it is missing, for the
#   tests that count a worker's system calls.
# - VISTREL_SHARD=i/n runs the i-th of n parts of a GoogleTest program's tests.
# - A test that skips fails the entry unless its name matches one of VISTREL_EXPECTED_SKIPS
#   (glob patterns separated by spaces): a skip for a missing tool or right is a test that
#   did not run, not one that passed.
#
# Tests run as root, so unshare and mount are allowed; where they are not, the entry fails
# here rather than run beside the others on shared addresses.
if [ "${1:-}" != --inside ]; then
  if ! unshare --net --pid --fork --mount true 2>/dev/null; then
    echo "ownNamespaces: cannot make namespaces of its own (the tests run as root): $*" >&2
    exit 1
  fi
  # --kill-child: the first process inside dies with unshare, so killing what ctest started
  # ends the namespace.
  exec unshare --net --pid --fork --kill-child --mount --propagation private --mount-proc \
    bash "$0" --inside "$@"
fi
shift
set -o pipefail
# The folders the entry runs from (its build and source folders) stay where they are when
# they are inside /tmp (a checkout there): the machine's /tmp is held aside while the
# entry's own is put in its place, and those folders are bound back into it.
keep=()
for path in "$PWD" "$(cd "$(dirname "$0")" && pwd)"; do
  case $path in /tmp/?*) keep+=("/tmp/$(echo "${path#/tmp/}" | cut -d/ -f1)") ;; esac
done
if [ ${#keep[@]} -gt 0 ]; then
  mount -t tmpfs -o size=1m vistrel-test-aside /mnt && mkdir /mnt/tmp && mount --rbind /tmp /mnt/tmp || exit 1
fi
mount -t tmpfs -o mode=1777,size=50% vistrel-test-tmp /tmp || exit 1
for path in "${keep[@]}"; do
  [ -d "$path" ] && continue
  mkdir -p "$path" && mount --rbind "/mnt$path" "$path" || exit 1
done
[ ${#keep[@]} -eq 0 ] || umount -l /mnt
cd "$PWD" || exit 1
export TMPDIR=/tmp
if ! [ -e /sys/kernel/tracing/events ]; then
  mount -t tracefs nodev /sys/kernel/tracing 2>/dev/null || true
fi
ip link set lo up || exit 1

# A part of a suite (VISTREL_SHARD=i/n): every n-th of its tests from the i-th on, named in
# a filter, so that a group's long tests spread over the parts. Not gtest's own sharding,
# whose variables would pass on to the test programs a test starts as children of its own
# (--gtest_filter=one.Child): those would run nothing.
if [[ ${VISTREL_SHARD:-} =~ ^([0-9]+)/([0-9]+)$ ]]; then
  shard=${BASH_REMATCH[1]} shards=${BASH_REMATCH[2]}
  tests=$("$@" --gtest_list_tests | awk -v shard="$shard" -v shards="$shards" '
    /^[^ ]/ { suite = $1; next }
    /^  / { if (n++ % shards == shard - 1) { printf "%s%s%s", sep, suite, $1; sep = ":" } }')
  if [ -z "$tests" ]; then
    echo "ownNamespaces: part $shard of $shards of $1 has no tests" >&2
    exit 1
  fi
  set -- "$@" "--gtest_filter=$tests"
fi

output=$(mktemp /tmp/.entry-output.XXXXXX)
"$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}

# gtest names each skipped test on a line of its own as it goes (and again in its summary).
unexpected=""
read -ra patterns <<<"${VISTREL_EXPECTED_SKIPS:-}"
while read -r name; do
  expected=0
  for pattern in "${patterns[@]}"; do
    # shellcheck disable=SC2053 # the pattern is a glob on purpose
    [[ $name == $pattern ]] && expected=1
  done
  [ $expected = 1 ] || unexpected="$unexpected $name"
done < <(sed -n 's/^\[  SKIPPED \] \([A-Za-z0-9_/]*\.[A-Za-z0-9_/]*\).*/\1/p' "$output" | sort -u)
if [ -n "$unexpected" ]; then
  echo "ownNamespaces: tests skipped that must run here:$unexpected" >&2
  [ "$status" != 0 ] || status=1
fi
exit "$status"
