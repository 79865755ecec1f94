#!/usr/bin/env python3
"""Runs the script benchmarks on our VM (through luarun), on Debian's lua5.1
and on `luajit -joff`, checks that the checksums agree and prints the time
ratios.

    bench/script/compare.py [--luarun PATH] [--runs N] [--only NAME ...]

Checksums are the whitespace-separated tokens each script prints: integer
tokens must be equal, other numbers equal within 1e-3 relative. Times are the
best processor time (user + system) of N runs. The vector3 programs run only
on our VM and are set against their table versions on stock lua5.1.

Exit status: 0 when every checksum agrees, 1 otherwise, 2 on usage errors.
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# (name, script, reference script on the stock interpreters)
BENCHES = [
    ("fib", "fib.lua", None),
    ("binarytrees", "binarytrees.lua", None),
    ("nbody", "nbody.lua", None),
    ("spectralnorm", "spectralnorm.lua", None),
    ("fannkuch", "fannkuch.lua", None),
    ("sieve", "sieve.lua", None),
    ("strings", "strings.lua", None),
    ("methods", "methods.lua", None),
    ("format", "format.lua", None),
    ("records", "records.lua", None),
    ("closures", "closures.lua", None),
    ("iterate", "iterate.lua", None),
    ("coroutines", "coroutines.lua", None),
    ("particles", "particles.lua", None),
    ("nbody_fv3", "nbody_fv3.lua", "nbody.lua"),
    ("particles_fv3", "particles_fv3.lua", "particles.lua"),
]

# vector programs: measured against their table versions, outside the mean
VECTOR = {b[0]: b[2][:-4] for b in BENCHES if b[2]}

INT_RE = re.compile(r"^-?\d+$")


def find_luarun(explicit):
    if explicit:
        return explicit
    if os.environ.get("LUARUN"):
        return os.environ["LUARUN"]
    for d in ("build", "build-release"):
        p = os.path.join(ROOT, d, "luarun")
        if os.path.exists(p):
            return p
    return None


def run(cmd, runs):
    """Best time of `runs` runs and the output of the last one. The time is
    the child's processor time (user + system): the scripts are single
    threaded, and unlike wall time it does not count waiting for the
    processor on a busy machine."""
    best, out = None, None
    for _ in range(runs):
        with tempfile.TemporaryFile() as so, tempfile.TemporaryFile() as se:
            p = subprocess.Popen(cmd, stdout=so, stderr=se)
            _, status, usage = os.wait4(p.pid, 0)
            p.returncode = os.waitstatus_to_exitcode(status)
            so.seek(0)
            se.seek(0)
            if p.returncode != 0:
                raise RuntimeError("%s failed: %s" % (" ".join(cmd), se.read().decode().strip()))
            out = so.read().decode()
        dt = usage.ru_utime + usage.ru_stime
        best = dt if best is None else min(best, dt)
    return best, out


def same_checksum(a, b):
    """Compares two outputs token by token; returns an error text or None."""
    ta, tb = a.split(), b.split()
    if len(ta) != len(tb):
        return "token count %d vs %d" % (len(ta), len(tb))
    for x, y in zip(ta, tb):
        if x == y:
            continue
        if INT_RE.match(x) and INT_RE.match(y):
            return "%s vs %s" % (x, y)
        try:
            fx, fy = float(x), float(y)
        except ValueError:
            return "%s vs %s" % (x, y)
        if not math.isfinite(fx) or not math.isfinite(fy):
            return "%s vs %s" % (x, y)
        if abs(fx - fy) > 1e-3 * max(abs(fx), abs(fy)):
            return "%s vs %s" % (x, y)
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--luarun", help="path of the luarun runner (default: build/luarun, $LUARUN)")
    ap.add_argument("--lua", default="lua5.1")
    ap.add_argument("--luajit", default="luajit")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", nargs="*", help="benchmark names to run")
    args = ap.parse_args()

    luarun = find_luarun(args.luarun)
    if not luarun or not os.path.exists(luarun):
        print("luarun not found: build it (ninja luarun) and pass --luarun", file=sys.stderr)
        return 2
    lua = shutil.which(args.lua)
    if not lua:
        print("%s not found" % args.lua, file=sys.stderr)
        return 2
    luajit = shutil.which(args.luajit)

    benches = [b for b in BENCHES if not args.only or b[0] in args.only]
    stock = {}  # reference script -> (lua5.1 time, output, luajit time)
    rows, failed, ratios = [], False, []
    for name, script, ref in benches:
        ref = ref or script
        path = os.path.join(HERE, script)
        ref_path = os.path.join(HERE, ref)
        if ref not in stock:
            t_lua, out_lua = run([lua, ref_path], args.runs)
            t_jit = None
            if luajit:
                t_jit, out_jit = run([luajit, "-joff", ref_path], args.runs)
                err = same_checksum(out_lua, out_jit)
                if err:
                    print("%s: luajit checksum differs from lua5.1: %s" % (ref, err))
                    failed = True
            stock[ref] = (t_lua, out_lua, t_jit)
        t_lua, out_lua, t_jit = stock[ref]
        t_ours, out_ours = run([luarun, path], args.runs)
        err = same_checksum(out_ours, out_lua)
        if err:
            failed = True
        ratio = t_ours / t_lua
        if name not in VECTOR:
            ratios.append(ratio)
        rows.append((name, t_ours, t_lua, t_jit, ratio,
                     (t_ours / t_jit) if t_jit else None, err or "ok"))

    fmt = "%-13s %9s %9s %9s %10s %10s  %s"
    print(fmt % ("benchmark", "ours s", "lua5.1 s", "luajit s", "ours/lua", "ours/jit", "checksum"))
    for name, t_ours, t_lua, t_jit, r, rj, status in rows:
        print(fmt % (name + ("*" if name in VECTOR else ""), "%.3f" % t_ours,
                     "%.3f" % t_lua, "%.3f" % t_jit if t_jit else "-", "%.2f" % r,
                     "%.2f" % rj if rj else "-", status))
    if ratios:
        gm = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print("geometric mean ours/lua5.1: %.2f (goal <= 0.85), worst %.2f (goal <= 1.0)"
              % (gm, max(ratios)))
    for name, t_ours, t_lua, _, r, _, _ in rows:
        if name in VECTOR:
            print("* %s on ours against the table %s on lua5.1: %.2fx faster%s"
                  % (name, VECTOR[name], 1 / r, " (goal >= 3)" if name == "nbody_fv3" else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
