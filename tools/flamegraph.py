#!/usr/bin/env python3
"""Flame graph from `perf script` output, with nothing but the standard library.

  perf record -g -p PID -- sleep 10; perf script > out.txt
  tools/flamegraph.py out.txt --folded out.folded --svg out.svg [--top 30]

The folded form has one line per distinct stack, root first, frames joined by ";",
then the number of samples. The SVG draws the root at the bottom; a frame's width is
its share of all samples.
"""
import argparse
import collections
import html
import re
import sys

FRAME = re.compile(r"^\s*[0-9a-f]+\s+(.*?)(?:\s+\((.*)\))?$")


def fold(lines):
    """Counts of root-first stacks from perf script text."""
    stacks = collections.Counter()
    comm, frames = None, []

    def flush():
        if comm is not None:
            stacks[";".join([comm] + frames[::-1])] += 1

    for line in lines:
        line = line.rstrip("\n")
        if not line.strip():
            flush()
            comm, frames = None, []
        elif not line[0].isspace():
            flush()
            comm, frames = line.split()[0], []
        else:
            m = FRAME.match(line)
            if not m:
                continue
            name = m.group(1)
            if name in ("[unknown]", "") and m.group(2):
                name = "[" + m.group(2).rsplit("/", 1)[-1] + "]"
            name = re.sub(r"\+0x[0-9a-f]+$", "", name)
            frames.append(name.replace(";", ":"))
    flush()
    return stacks


def tree(stacks):
    root = {"n": 0, "kids": {}}
    for stack, count in stacks.items():
        node = root
        node["n"] += count
        for name in stack.split(";"):
            node = node["kids"].setdefault(name, {"n": 0, "kids": {}})
            node["n"] += count
    return root


def colour(name):
    h = sum(map(ord, name)) % 60
    return "rgb(%d,%d,%d)" % (205 + h // 2, 80 + h * 2, 40 + h // 3)


def svg(stacks, title, width=1600, row=16):
    root = tree(stacks)
    total = max(root["n"], 1)
    boxes = []

    def depth(node):
        return 1 + max((depth(k) for k in node["kids"].values()), default=0)

    rows = depth(root)
    height = rows * row + 40

    def walk(node, name, x, level):
        w = node["n"] / total * width
        if w < 0.3:
            return
        y = height - (level + 1) * row - 10
        label = "%s (%d samples, %.2f%%)" % (name, node["n"], 100.0 * node["n"] / total)
        fits = int(w / 7)
        text = name if len(name) <= fits else (name[: fits - 2] + ".." if fits > 3 else "")
        boxes.append(
            '<g><title>%s</title><rect x="%.1f" y="%d" width="%.1f" height="%d" fill="%s" rx="2"/>'
            '<text x="%.1f" y="%d">%s</text></g>'
            % (html.escape(label), x, y, w, row - 1, colour(name), x + 3, y + row - 4, html.escape(text))
        )
        for kname, kid in sorted(node["kids"].items()):
            walk(kid, kname, x, level + 1)
            x += kid["n"] / total * width

    walk(root, "all", 0.0, 0)
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="monospace" '
        'font-size="11"><rect width="100%%" height="100%%" fill="#fff"/>'
        '<text x="10" y="20" font-size="14">%s</text>%s</svg>\n'
        % (width, height, html.escape(title), "".join(boxes))
    )


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("script", help="perf script output ('-' for stdin)")
    ap.add_argument("--folded", help="write the folded stacks here")
    ap.add_argument("--svg", help="write the flame graph here")
    ap.add_argument("--title", default="flame graph")
    ap.add_argument("--top", type=int, default=0, help="print the N functions with most samples (self, total)")
    a = ap.parse_args()
    src = sys.stdin if a.script == "-" else open(a.script, errors="replace")
    stacks = fold(src)
    if a.folded:
        with open(a.folded, "w") as f:
            for stack, count in sorted(stacks.items(), key=lambda kv: -kv[1]):
                f.write("%s %d\n" % (stack, count))
    if a.svg:
        with open(a.svg, "w") as f:
            f.write(svg(stacks, a.title))
    if a.top:
        total = sum(stacks.values()) or 1
        own, incl = collections.Counter(), collections.Counter()
        for stack, count in stacks.items():
            frames = stack.split(";")[1:]
            if frames:
                own[frames[-1]] += count
            for name in set(frames):
                incl[name] += count
        print("%-8s %-8s %s" % ("self%", "total%", "function"))
        for name, count in own.most_common(a.top):
            print("%7.2f  %7.2f  %s" % (100.0 * count / total, 100.0 * incl[name] / total, name))


if __name__ == "__main__":
    main()
