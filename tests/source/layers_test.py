#!/usr/bin/env python3
"""The layers of src/ as its #include lines draw them: no file includes
itself through others (a cycle), platform/ includes nothing above it, and
command/ never reaches up into app/. Prints what is wrong; exit status 1 then.

Usage: layers_test.py [--src DIR]"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# For each directory, the directories its files may include besides its own.
ALLOWED = {
    "platform": set(),
    "command": {"platform"},
}


def includes(src):
    """Each file of src (as "dir/name.ext") with the project files it includes."""
    graph = {}
    for root, _, names in os.walk(src):
        for name in names:
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            graph[os.path.relpath(path, src)] = [i for i in INCLUDE.findall(text)
                                                  if os.path.exists(os.path.join(src, i))]
    return graph


def cycles(graph):
    """Every include cycle, each as the list of files around it (found by a
    depth-first walk without recursion)."""
    found, state = [], {}
    for start in sorted(graph):
        if state.get(start):
            continue
        stack = [(start, iter(graph[start]))]
        path = [start]
        state[start] = 1  # on the walk's path
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                stack.pop()
                path.pop()
                state[node] = 2  # done
                continue
            if state.get(child) == 1:
                found.append(path[path.index(child):] + [child])
            elif not state.get(child):
                state[child] = 1
                path.append(child)
                stack.append((child, iter(graph.get(child, []))))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--src", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                  "..", "..", "src"))
    src = os.path.abspath(ap.parse_args().src)
    graph = includes(src)
    problems = []
    for cycle in cycles(graph):
        problems.append("include cycle: " + " -> ".join(cycle))
    for file, included in sorted(graph.items()):
        layer = file.split(os.sep)[0]
        if layer not in ALLOWED:
            continue
        for target in included:
            other = target.split("/")[0]
            if other != layer and other not in ALLOWED[layer]:
                problems.append("%s includes %s: %s/ may not include %s/" % (file, target, layer,
                                                                            other))
    for p in problems:
        print(p)
    print("%d files, %d include lines, %d problems" % (
        len(graph), sum(len(v) for v in graph.values()), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
