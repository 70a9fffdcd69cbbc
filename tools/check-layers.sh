#!/usr/bin/env bash
# Fails when a source of the program includes a header of a library its own library does
# not link: the floors hold only while every include stays inside the links. Reads who
# owns each file and who links whom from the CMakeLists.txt files (a file named in a
# target's sources is that target's; the rest of a folder belongs to the target built
# from the folder's glob), so the links are the one statement of the floors. It also
# holds docs/architecture.md's floor table to what the links give.
#   tools/check-layers.sh            check the tree this script lies in
#   tools/check-layers.sh --table    print the floor table for docs/architecture.md
#   VISTREL_LAYERS_ROOT=DIR ...      check another copy of the tree (the layer check's test)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=${VISTREL_LAYERS_ROOT:-$top}
exec python3 - "$root" "$@" <<'PY'
import os
import re
import sys

root = sys.argv[1]
printTable = "--table" in sys.argv[2:]
# The tests and benchmarks link what they probe; the floors are the program's own.
skipped = {"tests", "bench", "build"}
keywords = {"STATIC", "SHARED", "MODULE", "INTERFACE", "OBJECT", "EXCLUDE_FROM_ALL", "WIN32", "MACOSX_BUNDLE"}
linkKinds = {"PUBLIC", "PRIVATE", "INTERFACE"}
sourceExt = (".cpp", ".h")


def cmakeFolders():
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel != "." and (rel.split(os.sep)[0] in skipped or rel.split(os.sep)[0].startswith((".", "build"))):
            dirnames[:] = []
            continue
        dirnames.sort()
        if rel != "." and "CMakeLists.txt" in filenames:
            yield rel


def commands(text):
    text = re.sub(r"#[^\n]*", "", text)
    for m in re.finditer(r"\b(add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)", text):
        yield m.group(1), m.group(2).split()


targets = {}  # name -> {"folder", "kind", "globbed"}
explicit = {}  # file -> [targets]
links = {}  # name -> [(kind, dep)]
for folder in cmakeFolders():
    with open(os.path.join(root, folder, "CMakeLists.txt")) as f:
        text = f.read()
    for cmd, args in commands(text):
        if cmd == "target_link_libraries":
            kind = "PUBLIC"
            for a in args[1:]:
                if a in linkKinds:
                    kind = a
                else:
                    links.setdefault(args[0], []).append((kind, a))
            continue
        name, rest = args[0], [a for a in args[1:] if a not in keywords]
        targets[name] = {"folder": folder, "kind": "library" if cmd == "add_library" else "program", "globbed": False}
        for a in rest:
            if "${" in a:
                targets[name]["globbed"] = True
            else:
                explicit.setdefault(os.path.normpath(os.path.join(folder, a)), []).append(name)

folders = sorted({t["folder"] for t in targets.values()}, key=lambda f: (f.count(os.sep), f))
globOwner = {}
for name, t in targets.items():
    if t["globbed"]:
        globOwner.setdefault(t["folder"], []).append(name)

problems = []


def owners(path):
    if path in explicit:
        return explicit[path]
    folder = os.path.dirname(path)
    while folder and folder not in targets_folders:
        folder = os.path.dirname(folder)
    return globOwner.get(folder, [])


targets_folders = set(folders)
sources = []
for folder in folders:
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
        rel = os.path.relpath(dirpath, root)
        dirnames[:] = sorted(d for d in dirnames if os.path.join(rel, d) not in targets_folders)
        sources += [os.path.join(rel, f) for f in sorted(filenames) if f.endswith(sourceExt)]

for s in sources:
    if not owners(s):
        problems.append(f"{s}: belongs to no target (name it in a target's sources or glob its folder)")

memo = {}


def passedOn(name):
    # What a target hands on to those who link it: itself and its PUBLIC and INTERFACE links'.
    if name not in memo:
        memo[name] = {name}
        for kind, dep in links.get(name, []):
            if kind != "PRIVATE" and dep in targets:
                memo[name] |= passedOn(dep)
    return memo[name]


def reach(name):
    r = {name}
    for kind, dep in links.get(name, []):
        if dep in targets:
            r |= passedOn(dep)
    return r


for s in sources:
    mine = owners(s)
    with open(os.path.join(root, s), errors="replace") as f:
        for lineNo, line in enumerate(f, 1):
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if not m:
                continue
            inc = m.group(1)
            target = os.path.normpath(inc)
            if not os.path.isfile(os.path.join(root, target)):
                target = os.path.normpath(os.path.join(os.path.dirname(s), inc))
                if not os.path.isfile(os.path.join(root, target)):
                    continue  # generated (moc, ui) or a system header
            theirs = owners(target)
            for t in mine:
                if not any(o in reach(t) for o in theirs):
                    problems.append(
                        f"{s}:{lineNo}: includes {inc} of {'/'.join(theirs) or 'no target'}, which {t} does not link")


floorMemo = {}


def floor(name):
    # A target's floor: one above the highest it links (a target that links none is on 0).
    if name not in floorMemo:
        floorMemo[name] = 0
        floorMemo[name] = max([floor(d) + 1 for _, d in links.get(name, []) if d in targets] or [0])
    return floorMemo[name]


def folderFloor(folder):
    # A folder stands where its lowest library does.
    mine = [n for n, t in targets.items() if t["folder"] == folder]
    return min(floor(n) for n in mine if targets[n]["kind"] == "library" or len(mine) == 1)


def table():
    # One row a target, from the bottom floor up; what it may include named by folder, with
    # the libraries where a folder holds several.
    rows = ["| Folder | Target | May include, besides its own files |", "|---|---|---|"]
    for folder in sorted(folders, key=lambda f: (folderFloor(f), f)):
        for name in sorted((n for n, t in targets.items() if t["folder"] == folder),
                           key=lambda n: (targets[n]["kind"] != "library", floor(n), n)):
            byFolder = {}
            for n in reach(name) - {name}:
                byFolder.setdefault(targets[n]["folder"], []).append(n)
            shown = []
            for f in sorted(byFolder, key=lambda f: (folderFloor(f), f)):
                many = sum(1 for t in targets.values() if t["folder"] == f) > 1
                shown.append(f"{f}/ ({', '.join(sorted(byFolder[f], key=lambda n: (floor(n), n)))})" if many else f"{f}/")
            kind = "" if targets[name]["kind"] == "library" else " (program)"
            rows.append(f"| {folder}/ | `{name}`{kind} | {', '.join(shown) or '—'} |")
    return "\n".join(rows) + "\n"


if printTable:
    sys.stdout.write(table())
    sys.exit(0)

doc = os.path.join(root, "docs", "architecture.md")
if os.path.isfile(doc):
    with open(doc) as f:
        text = f.read()
    m = re.search(r"<!-- floor table -->\n(.*?)<!-- end of floor table -->", text, re.S)
    if not m:
        problems.append("docs/architecture.md: no floor table between its markers")
    elif m.group(1) != table():
        problems.append("docs/architecture.md: the floor table is not what the links give "
                        "(write tools/check-layers.sh --table in its place)")

for p in problems:
    print(p, file=sys.stderr)
if problems:
    print(f"layers: {len(problems)} include(s) leave their library's links", file=sys.stderr)
    sys.exit(1)
print(f"layers: {len(sources)} files in {len(targets)} targets include only what they link")
PY
