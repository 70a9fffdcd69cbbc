#!/usr/bin/env bash
# Fails when a ctest entry does not run through tests/support/ownNamespaces.sh, i.e. was added
# with add_test instead of vistrel_add_test (tests/CMakeLists.txt): such an entry would share
# the machine's loopback addresses, processes and temporary directory with every other.
#
#   tools/check-tests.sh [BUILD_DIR]      (default ./build, configured)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VISTREL_BUILD_DIR:-$top/build}}
cd "$build"
ctest --show-only=json-v1 | python3 -c '
import json, sys
wrapper = sys.argv[1]
tests = json.load(sys.stdin)["tests"]
stray = [t["name"] for t in tests if wrapper not in t.get("command", [])[:3]]
for name in stray:
    print("tests: %s is not run through %s (add it with vistrel_add_test)" % (name, wrapper))
print("tests: %d entries, %d outside their own namespaces" % (len(tests), len(stray)))
sys.exit(1 if stray else 0)
' "$top/tests/support/ownNamespaces.sh"
