#!/usr/bin/env python3
"""Runs the script benchmarks on our VM (through luarun), on Debian's lua5.1
and on `luajit -joff`, checks that the checksums agree and prints the time
ratios.

    bench/script/compare.py [--luarun PATH] [--runs N] [--only NAME ...]

Checksums are the whitespace-separated tokens each script prints: integer
tokens must be equal, other numbers equal within 1e-3 relative. Times are the
best processor time (user + system) of N runs, the interpreters' runs taken
in turn so that a change in the machine's load falls on all of them. Each
interpreter's start-up (the best time of an empty script) is taken off its
times: our runner links the engine's platform libraries, whose loading costs
more processor time than lua5.1's whole start, and is no part of the VM. The
ratios of the whole times are printed too. The vector3 programs run only on
our VM and are set against their table versions on stock lua5.1.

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


def run_once(cmd):
    """The processor time (user + system) of one run, and its output. The
    scripts are single threaded, and unlike wall time processor time does not
    count waiting for the processor on a busy machine."""
    with tempfile.TemporaryFile() as so, tempfile.TemporaryFile() as se:
        p = subprocess.Popen(cmd, stdout=so, stderr=se)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        so.seek(0)
        se.seek(0)
        if p.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(cmd), se.read().decode().strip()))
        return usage.ru_utime + usage.ru_stime, so.read().decode()


def run(cmds, runs):
    """Best time and last output of each command in `cmds` over `runs` rounds,
    one run of each command per round."""
    best, out = {}, {}
    for _ in range(runs):
        for key, cmd in cmds.items():
            dt, out[key] = run_once(cmd)
            best[key] = dt if key not in best else min(best[key], dt)
    return {key: (best[key], out[key]) for key in cmds}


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

    def commands(script, ref):
        cmds = {"ours": [luarun, script]}
        if ref:
            cmds["lua"] = [lua, ref]
            if luajit:
                cmds["jit"] = [luajit, "-joff", ref]
        return cmds

    with tempfile.NamedTemporaryFile("w", suffix=".lua") as empty:
        start = {k: v[0] for k, v in run(commands(empty.name, empty.name), args.runs).items()}

    benches = [b for b in BENCHES if not args.only or b[0] in args.only]
    stock = {}  # reference script -> {"lua": (time, output), "jit": ...}
    rows, failed, ratios, whole = [], False, [], []
    for name, script, ref in benches:
        ref = ref or script
        path = os.path.join(HERE, script)
        ref_path = os.path.join(HERE, ref)
        res = run(commands(path, None if ref in stock else ref_path), args.runs)
        if ref not in stock:
            stock[ref] = res
            if "jit" in res:
                err = same_checksum(res["lua"][1], res["jit"][1])
                if err:
                    print("%s: luajit checksum differs from lua5.1: %s" % (ref, err))
                    failed = True
        t_lua, out_lua = stock[ref]["lua"]
        t_jit = stock[ref]["jit"][0] if "jit" in stock[ref] else None
        t_ours, out_ours = res["ours"]
        err = same_checksum(out_ours, out_lua)
        if err:
            failed = True
        if name not in VECTOR:
            whole.append(t_ours / t_lua)
        t_ours = max(t_ours - start["ours"], 1e-3)
        t_lua = max(t_lua - start["lua"], 1e-3)
        if t_jit is not None:
            t_jit = max(t_jit - start["jit"], 1e-3)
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
    print("start-up taken off (empty script): ours %.3f s, lua5.1 %.3f s%s"
          % (start["ours"], start["lua"],
             ", luajit %.3f s" % start["jit"] if "jit" in start else ""))
    if ratios:
        gm = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print("geometric mean ours/lua5.1: %.2f (goal <= 0.85), worst %.2f (goal <= 1.0)"
              % (gm, max(ratios)))
        gw = math.exp(sum(math.log(r) for r in whole) / len(whole))
        print("with start-up: geometric mean %.2f, worst %.2f" % (gw, max(whole)))
    for name, t_ours, t_lua, _, r, _, _ in rows:
        if name in VECTOR:
            print("* %s on ours against the table %s on lua5.1: %.2fx faster%s"
                  % (name, VECTOR[name], 1 / r, " (goal >= 3)" if name == "nbody_fv3" else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
