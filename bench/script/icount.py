#!/usr/bin/env python3
"""Counts the instructions each script benchmark executes on our VM (through
luarun) and on Debian's lua5.1, under valgrind's callgrind, with smaller
inputs than compare.py uses. Instruction counts do not move with the load
on the machine, so they judge a change where processor times are noisy.

    bench/script/icount.py [--luarun PATH] [--jobs N] [--only NAME ...]

The instructions of starting up and running an empty script are taken off
each count (our runner links the engine's libraries, lua5.1 does not), so
the counts are the scripts' own work. Prints, per benchmark, the
instructions (millions) on each and their ratio,
and the geometric mean of the ratios (vector programs set against their
table versions, outside the mean, as in compare.py).
"""
import argparse
import concurrent.futures
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

import compare

# (name, arguments): inputs that keep a callgrind run to seconds
ARGS = {
    "fib": ["27"],
    "binarytrees": ["11"],
    "nbody": ["20000"],
    "spectralnorm": ["120"],
    "fannkuch": ["8"],
    "sieve": ["200000", "2"],
    "strings": ["4000", "2"],
    "methods": ["300000"],
    "format": ["6000", "2"],
    "records": ["300"],
    "closures": ["10000"],
    "iterate": ["400"],
    "coroutines": ["100000"],
    "particles": ["50"],
    "nbody_fv3": ["20000"],
    "particles_fv3": ["50"],
}


def count(cmd):
    """Instructions executed by cmd, from callgrind's summary line."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "cg.out")
        p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out]
                           + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if p.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(cmd), p.stderr.strip()[-400:]))
        m = re.search(r"Collected\s*:\s*(\d+)", p.stderr)
        if not m:
            with open(out) as f:
                m = re.search(r"^summary:\s*(\d+)", f.read(), re.M)
        return int(m.group(1))


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--luarun", help="path of the luarun runner (default: build/luarun, $LUARUN)")
    ap.add_argument("--lua", default="lua5.1")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", nargs="*", help="benchmark names to run")
    args = ap.parse_args()
    luarun = compare.find_luarun(args.luarun)
    lua = shutil.which(args.lua)
    if not luarun or not lua or not shutil.which("valgrind"):
        print("needs luarun, %s and valgrind" % args.lua, file=sys.stderr)
        return 2

    benches = [b for b in compare.BENCHES if not args.only or b[0] in args.only]
    jobs = {}
    with tempfile.NamedTemporaryFile("w", suffix=".lua") as empty, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        base_ours = pool.submit(count, [luarun, empty.name])
        base_lua = pool.submit(count, [lua, empty.name])
        for name, script, ref in benches:
            a = ARGS[name]
            jobs[(name, "ours")] = pool.submit(count, [luarun, os.path.join(compare.HERE, script)] + a)
            jobs[(name, "lua")] = pool.submit(count, [lua, os.path.join(compare.HERE, ref or script)] + a)
    ratios = []
    fmt = "%-14s %12s %12s %9s"
    print(fmt % ("benchmark", "ours Mi", "lua5.1 Mi", "ours/lua"))
    for name, _, _ in benches:
        ours = jobs[(name, "ours")].result() - base_ours.result()
        ref = jobs[(name, "lua")].result() - base_lua.result()
        r = ours / ref
        if name not in compare.VECTOR:
            ratios.append(r)
        print(fmt % (name + ("*" if name in compare.VECTOR else ""), "%.1f" % (ours / 1e6),
                     "%.1f" % (ref / 1e6), "%.3f" % r))
    if ratios:
        print("geometric mean ours/lua5.1: %.3f, worst %.3f"
              % (math.exp(sum(math.log(r) for r in ratios) / len(ratios)), max(ratios)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
