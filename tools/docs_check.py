#!/usr/bin/env python3
"""Checks that the pages under docs/ cite only what exists.

    tools/docs_check.py [ROOT]

ROOT is the repository (default: this script's parent's parent). In every
docs/*.md page, outside fenced code blocks:
- a path that starts with src/, tools/ or data/ must name a file or folder
  under ROOT (a `*` in it must match at least one);
- a name in backticks that looks like a class (one identifier, or several
  joined by ::, starting with a capital or with f/fr/f3d and a capital, and
  holding a lower-case letter) must be defined as `class NAME` or
  `struct NAME` (not a declaration alone) in a file under src/ or tools/.
  Functions are cited with their parentheses and are not checked; names in
  capitals only (variables of the environment, macros) are not checked.
Prints each missing name with its page and line; exit status 1 when there
is any, else 0.
"""
import glob
import os
import re
import sys

PATH_RE = re.compile(r"(?<![\w/.$~-])((?:src|tools|data)/[\w./*+-]*)")
TICK_RE = re.compile(r"`([^`\n]+)`")
CLASS_NAME_RE = re.compile(
    r"^(?:f3dx?|fr|f)?[A-Z]\w*(?:::(?:f3dx?|fr|f)?[A-Z]\w*)*$")
DEFINITION_RE = re.compile(
    r"\b(?:class|struct)\s+(?:alignas\s*\([^)]*\)\s+)?([A-Za-z_]\w*)"
    r"(?=\s*(?:final\b|[:{]|$))"
    r"|\busing\s+([A-Za-z_]\w*)\s*=", re.M)
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".inl")


def defined_classes(root):
    names = set()
    for top in ("src", "tools"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith(SOURCE_EXT):
                    continue
                with open(os.path.join(dirpath, name), errors="replace") as f:
                    for defined, alias in DEFINITION_RE.findall(f.read()):
                        names.add(defined or alias)
    return names


def path_exists(root, path):
    path = path.rstrip(".,;:")
    if "*" in path:
        return bool(glob.glob(os.path.join(root, path)))
    return os.path.exists(os.path.join(root, path))


def is_class_name(token):
    return bool(CLASS_NAME_RE.match(token)) and any(c.islower() for c in token)


def page_faults(root, page, classes):
    faults = []
    in_code = False
    with open(page, errors="replace") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith("```"):
            in_code = not in_code
            continue
        if in_code:
            continue
        for path in PATH_RE.findall(line):
            if not path_exists(root, path):
                faults.append((number, "no such file or folder", path.rstrip(".,;:")))
        for token in TICK_RE.findall(line):
            token = token.strip()
            if not is_class_name(token):
                continue
            for part in token.split("::"):
                if part not in classes:
                    faults.append((number, "no class or struct", part))
    return faults


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    pages = sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    if not pages:
        print("docs_check: no pages under %s/docs" % root)
        return 1
    classes = defined_classes(root)
    status = 0
    for page in pages:
        for number, what, name in page_faults(root, page, classes):
            print("%s:%d: %s: %s" % (os.path.relpath(page, root), number, what, name))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
