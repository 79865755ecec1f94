#!/usr/bin/env python3
"""Compiles each source of a build on its own, syntax only.

    tools/check_sources.py BUILD_DIR [--jobs N] [--under FOLDER ...]

BUILD_DIR holds the compile_commands.json of a build configured without
batches (FE_UNITY off). Every entry whose file lies under one of the given
folders (default: src of the source tree) is compiled with -fsyntax-only,
its output and dependency options dropped, N at a time (default: the
processor count). The batched builds compile a library's sources in groups
of sixteen, where a source that misses an include still compiles because an
earlier one of its group included it; this pass sees each alone. Prints the
errors of each source that fails and exits 1 when any did, else 0.
"""
import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

# Options that name an output or a dependency file take the next argument.
DROP_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROP = {"-c", "-MD", "-MMD"}


def syntax_command(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in DROP_WITH_VALUE:
            skip = True
            continue
        if arg in DROP:
            continue
        out.append(arg)
    # The source is the last argument; -fsyntax-only goes before it.
    return out[:-1] + ["-fsyntax-only", out[-1]]


def check(entry):
    cmd = syntax_command(entry)
    done = subprocess.run(cmd, cwd=entry["directory"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace")
    return entry["file"], done.returncode, done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--under", action="append", default=[])
    args = parser.parse_args()

    source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folders = [os.path.join(os.path.abspath(f), "") for f in
               (args.under or [os.path.join(source_root, "src")])]
    with open(os.path.join(args.build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    seen, chosen = set(), []
    for entry in entries:
        path = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
        # CMake's batch sources lie in the build folder: look for them first.
        if os.path.basename(path).startswith("unity_"):
            print(f"check_sources: {path} is a batch: configure without FE_UNITY", file=sys.stderr)
            return 2
        if path in seen or not any(path.startswith(folder) for folder in folders):
            continue
        seen.add(path)
        chosen.append(entry)
    if not chosen:
        print("check_sources: no sources found under " + ", ".join(folders), file=sys.stderr)
        return 2

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for path, code, output in pool.map(check, chosen):
            if code != 0:
                failed.append(path)
                sys.stdout.write(output)
    if failed:
        print(f"check_sources: {len(failed)} of {len(chosen)} sources do not compile on their own:")
        for path in failed:
            print("  " + os.path.relpath(path, source_root))
        return 1
    print(f"check_sources: each of {len(chosen)} sources compiles on its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
