#!/usr/bin/env bash
# The layer check passes on the tree as it stands and fails on a copy given one include
# that leaves its library's links: an upward include (the room engine reaching the events),
# the print component reached from the room list's rules, the worker process's header
# reached from the program's side of the channel, the events' records from below them.
set -euo pipefail
src=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

bash "$src/tools/check-layers.sh"

copy() {
    rm -rf "$scratch/tree" && mkdir "$scratch/tree"
    (cd "$src" && tar --exclude='./build*' --exclude=./.git --exclude=./tests --exclude=./bench -cf - .) | tar -xf - -C "$scratch/tree"
}

failures=0
while read -r file line; do
    copy
    # The include goes after the file's first line, where a careless edit would put it.
    sed -i "1a $line" "$scratch/tree/$file"
    if VISTREL_LAYERS_ROOT="$scratch/tree" bash "$src/tools/check-layers.sh" >"$scratch/out" 2>&1; then
        echo "FAIL: the check let $file include $line"
        failures=$((failures + 1))
    elif ! grep -q "^$file:2: includes " "$scratch/out"; then
        echo "FAIL: the check failed on $file without naming its line 2:"
        cat "$scratch/out"
        failures=$((failures + 1))
    else
        echo "ok: $(grep "^$file:2: " "$scratch/out")"
    fi
done <<'CASES'
room/roomObj.cpp #include "events/eventCenter.h"
roomlist/gridAdapter.cpp #include "print/engine/zcScreenScale.h"
worker/netvoyChannel.cpp #include "worker/netvoyServer.h"
records/eventRecord.h #include "events/eventStore.h"
historystore/historyStore.cpp #include "events/eventStore.h"
poller/pollerService.cpp #include "platform/widgets/modalDialogs.h"
CASES
exit $failures
