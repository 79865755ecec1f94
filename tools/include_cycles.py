#!/usr/bin/env python3
"""Reports circles between the folders of a source tree: folder A includes a
header of folder B which includes one of A back, directly or through a chain
of other folders.

    tools/include_cycles.py [ROOT] [FOLDER ...]

ROOT is the include root (default: src next to this script's parent); each
FOLDER (default: core) is a folder under it whose sub-folders are compared,
or "." for the top-level folders of ROOT themselves. Only quoted includes
that name a header by its path from ROOT count. Prints each circle with the
files that make its edges; exit status 1 when there is any, else 0.
"""
import os
import re
import sys

INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_graph(root, folder):
    base = os.path.normpath(os.path.join(root, folder))
    prefix = "" if folder == "." else folder.strip("/") + "/"
    edges, why = {}, {}
    for dirpath, _, files in os.walk(base):
        rel_dir = os.path.relpath(dirpath, base)
        if rel_dir == ".":
            continue  # files directly in the folder belong to no sub-folder
        node = rel_dir.split(os.sep)[0]
        edges.setdefault(node, set())
        for name in files:
            path = os.path.join(dirpath, name)
            with open(path, errors="replace") as f:
                for line in f:
                    m = INCLUDE_RE.match(line)
                    if not m or not m.group(1).startswith(prefix):
                        continue
                    parts = m.group(1)[len(prefix):].split("/")
                    if len(parts) < 2 or parts[0] == node:
                        continue
                    edges[node].add(parts[0])
                    edges.setdefault(parts[0], set())
                    why.setdefault((node, parts[0]), []).append(os.path.relpath(path, root))
    return edges, why


def circles(edges):
    """Strongly connected components with more than one folder (Tarjan)."""
    index, low, stack, on_stack, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                out.append(sorted(component))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return out


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(here), "src")
    folders = argv[2:] or ["core"]
    found = False
    for folder in folders:
        edges, why = folder_graph(root, folder)
        components = circles(edges)
        for component in components:
            found = True
            print(f"circle in {folder}: {' '.join(component)}")
            for a in component:
                for b in component:
                    for path in why.get((a, b), []):
                        print(f"  {a} -> {b}: {path}")
        if not components:
            print(f"{folder}: {len(edges)} folders, no circle")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
