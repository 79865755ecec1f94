#!/usr/bin/env python3
"""Reports includes that go up or across the library graph: a file under
src/<library>/ that includes a header of a library which is not below it.

    tools/include_layers.py [SOURCE_DIR]

SOURCE_DIR is the checkout (default: this script's parent's parent); the
graph is read from the fe_subsystem lines of its CMakeLists.txt, whose
second list names each library's lower neighbours. A library may include
its own headers and those of every library below it: its neighbours, their
neighbours and so on down (the links are public, so the linker resolves
them, and the layers form one strict order). Only quoted includes count; an
include is resolved as the compiler does (beside the including file, then
from src/, then from src/script/, the script engine's public folder) and
belongs to the library whose folder holds the header. Prints each offending
include with its file and line; exit status 1 when there is any, 2 when the
graph cannot be read, else 0.
"""
import os
import re
import sys

SUBSYSTEM_RE = re.compile(r"^\s*fe_subsystem\(\s*(\w+)([^)]*)\)", re.M)
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Folders other than src/ that are on every library's include path.
EXTRA_INCLUDE_DIRS = ["script"]


def read_graph(cmake_text):
    """Library -> its named lower neighbours (other targets are dropped)."""
    named = {m.group(1): m.group(2).split() for m in SUBSYSTEM_RE.finditer(cmake_text)}
    return {lib: [d for d in deps if d in named] for lib, deps in named.items()}


def below(graph):
    """Library -> every library reachable down its neighbours."""
    out = {}

    def walk(lib, seen):
        for dep in graph.get(lib, []):
            if dep not in seen:
                seen.add(dep)
                walk(dep, seen)
        return seen

    for lib in graph:
        out[lib] = walk(lib, set())
    return out


def owner(src, including_dir, name):
    """The top folder of src/ that holds the included header, or None."""
    for base in [including_dir, src] + [os.path.join(src, d) for d in EXTRA_INCLUDE_DIRS]:
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(path):
            rel = os.path.relpath(path, src)
            if rel.startswith(".."):
                return None
            parts = rel.split(os.sep)
            return parts[0] if len(parts) > 1 else None
    # Not found (a generated or system header): judged by its first folder.
    first = name.split("/")[0]
    return first if "/" in name and os.path.isdir(os.path.join(src, first)) else None


def violations(source_dir):
    with open(os.path.join(source_dir, "CMakeLists.txt")) as f:
        graph = read_graph(f.read())
    if not graph:
        raise ValueError("no fe_subsystem line in CMakeLists.txt")
    src = os.path.join(source_dir, "src")
    reach = below(graph)
    out = []
    for lib in sorted(os.listdir(src)):
        lib_dir = os.path.join(src, lib)
        if not os.path.isdir(lib_dir):
            continue
        if lib not in graph:
            raise ValueError(f"src/{lib} has no fe_subsystem line")
        for dirpath, _, files in os.walk(lib_dir):
            for file in sorted(files):
                path = os.path.join(dirpath, file)
                with open(path, errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE_RE.match(line)
                        if not m:
                            continue
                        target = owner(src, dirpath, m.group(1))
                        if target and target != lib and target not in reach[lib]:
                            rel = os.path.relpath(path, source_dir)
                            out.append(f"{rel}:{number}: {lib} includes {m.group(1)} of {target}, "
                                       f"which is not below it")
    return out


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    source_dir = argv[1] if len(argv) > 1 else os.path.dirname(here)
    try:
        found = violations(source_dir)
    except (OSError, ValueError) as e:
        print(f"include_layers: {e}")
        return 2
    for line in found:
        print(line)
    if not found:
        print("every include follows the library graph")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
