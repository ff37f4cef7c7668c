#!/usr/bin/env python3
"""Every call, failed once: for each run below, the fault build in its census
mode counts the calls of every operation a fault plan can name; then the run
is repeated once for every call N of every operation with the plan
"op#N=value", and the invariant and a clear outcome are checked after each.

    every_call.py --program PATH --faults PATH [--only RUN] [--jobs J]

The values are an error that operation can really give (5, access denied,
for most; a read or write fault for reads and writes; 203 and 204 for the
heap), a drive that stops answering (152) for every file operation, and for
writes also a store of no byte or of one byte, as a full disk gives.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import invariant  # noqa: E402
import world as worlds  # noqa: E402
from world import pattern_bytes  # noqa: E402

VALUES = {
    "open": ["5", "4", "152"], "read": ["161", "152"],
    "write": ["160", "152", "short:0", "short:1"], "seek": ["5"], "size": ["5"], "close": ["5", "152"],
    "delete": ["5", "152"], "rename": ["5", "17", "152"], "mkdir": ["5", "152"], "getattr": ["5", "152"],
    "findfirst": ["3", "152"], "findnext": ["161", "152"], "gettime": ["5"], "settime": ["5"],
    "getmem": ["203"], "freemem": ["204"], "maxavail": ["0", "1"], "readanswer": ["161"],
    "replace": ["5", "32", "152"], "createtemp": ["5", "152"], "keeptemp": ["5", "160"], "discardtemp": ["5"],
    "stillopened": ["1"], "copywhole": ["5", "6", "1"],
}


class Run:
    def __init__(self, name, tree, args, moves, stdin=b"", new_dirs=(), clone=False, pairs=False):
        self.name, self.tree, self.args, self.moves = name, tree, args, moves
        self.pairs = pairs
        # /N allows every replacement; otherwise the answers in the output do.
        self.consent = "/N" in args
        self.stdin, self.new_dirs, self.clone = stdin, set(new_dirs), clone


def runs():
    cross_files = {"C/SRC/BLOCK1.DAT": pattern_bytes(65522, 1), "C/SRC/EMPTY.DAT": b"",
                   "C/SRC/ONE.DAT": b"1", "C/SRC/PASSES.DAT": pattern_bytes(700000, 2)}
    cross = Run("cross", cross_files | {"D/DST/BLOCK1.DAT": b"older BLOCK1\r\n", "D/DST/ONE.DAT": b"older ONE\r\n"},
                [r"C:\SRC\*.*", r"D:\DST"], {s: "D/DST/" + s.rsplit("/", 1)[1] for s in cross_files},
                stdin=b"y\r\nn\r\n", pairs=True)
    same_files = {f"C/SRC/{n}.TXT": pattern_bytes(40 + i, i) for i, n in enumerate("ABCD")}
    same = Run("same", same_files | {"C/DST/B.TXT": b"older B\r\n", "C/DST/C.TXT": b"older C\r\n"},
               [r"C:\SRC\*.*", r"C:\DST"], {s: "C/DST/" + s.rsplit("/", 1)[1] for s in same_files},
               stdin=b"Y\r\nno\r\n")
    same_new = Run("same-newdir", same_files, [r"C:\SRC\*.TXT", r"C:\NEW\*.OLD", "/M"],
                   {s: "C/NEW/" + s.rsplit("/", 1)[1][:-3] + "OLD" for s in same_files}, new_dirs={"C/NEW"})
    small = {"C/SRC/A.DAT": pattern_bytes(3000, 5), "C/SRC/B.DAT": pattern_bytes(1, 6)}
    cross_new = Run("cross-newdir", small, [r"C:\SRC\*.DAT", r"D:\NEW\*.BAK", "/M"],
                    {s: "D/NEW/" + s.rsplit("/", 1)[1][:-3] + "BAK" for s in small}, new_dirs={"D/NEW"})
    single = Run("single-replace", {"C/SRC/PASSES.DAT": pattern_bytes(700000, 3),
                                    "D/DST/PASSES.DAT": b"older\r\n"},
                 [r"C:\SRC\PASSES.DAT", r"D:\DST", "/N"], {"C/SRC/PASSES.DAT": "D/DST/PASSES.DAT"}, pairs=True)
    single_same = Run("single-same", {"C/SRC/A.DAT": b"a single file\r\n", "C/DST/A.DAT": b"older\r\n"},
                      [r"C:\SRC\A.DAT", r"C:\DST", "/N"], {"C/SRC/A.DAT": "C/DST/A.DAT"})
    clone = Run("clone", {}, ["/N", "CLONE"], {}, clone=True)
    return [cross, same, same_new, cross_new, single, single_same, clone]


def place_program(w, program):
    os.makedirs(w.host("prog"), exist_ok=True)
    copy = w.host("prog/tarvex")
    with open(program, "rb") as f, open(copy, "wb") as g:
        g.write(f.read())
    os.chmod(copy, 0o755)
    return copy


def census(session, run):
    w = session.world()
    try:
        w.build(run.tree)
        program = session.programs["faults"]
        if run.clone:
            program = place_program(w, program)
        counts_file = w.host("census.txt")
        code, out, err = w.run(program, run.args, run.stdin, extra_env={"TARVEX_CENSUS": counts_file})
        problems = worlds.outcome_problems(code, out, err)
        if code != 0 or problems:
            raise SystemExit(f"{run.name}: the clean run fails (exit {code}): {problems} {out[-300:]!r}")
        counts = {}
        with open(counts_file) as f:
            for line in f:
                op, n = line.split()
                counts[op] = int(n)
        # An operation that the plan can name but that has no values here
        # would never be failed: each one needs its own.
        unvalued = sorted(set(counts) - set(VALUES))
        if unvalued:
            raise SystemExit(f"the fault plan names operations without values here: {', '.join(unvalued)}")
        return counts
    finally:
        w.close()


def one(session, run, plan, original_program):
    w = session.world()
    try:
        w.build(run.tree)
        program = session.programs["faults"]
        if run.clone:
            program = place_program(w, program)
        before = w.snapshot()
        outside = w.outside() if not run.clone else None
        code, out, err = w.run(program, run.args, run.stdin, faults=plan)
        after = w.snapshot()
        problems = worlds.outcome_problems(code, out, err)
        consent = True if run.consent is True else invariant.answered_yes(out, run.stdin)
        problems += invariant.check(before, after, run.moves, consent, run.new_dirs, outside,
                                    w.outside() if outside is not None else None)
        if run.clone:
            with open(program, "rb") as f:
                now = f.read()
            diff = [i for i in range(min(len(now), len(original_program))) if now[i] != original_program[i]]
            if len(now) != len(original_program) or len(diff) > 1:
                problems.append(f"program file not whole: {len(diff)} bytes differ")
            if sorted(os.listdir(w.host("prog"))) != ["tarvex"]:
                problems.append(f"beside the program: {sorted(os.listdir(w.host('prog')))}")
        if problems:
            problems.append(f"exit {code}, output: " + out[-400:].decode("latin-1").replace("\r\n", " | "))
        return code, problems
    finally:
        w.close()


SESSION = None
RUNS = {}
ORIGINAL_FAULTS = b""


def _work(job):
    run_name, op, plan = job
    code, problems = one(SESSION, RUNS[run_name], plan, ORIGINAL_FAULTS)
    return run_name, op, plan, problems


def main():
    global SESSION, ORIGINAL_FAULTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--faults", required=True)
    parser.add_argument("--only")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2))
    args = parser.parse_args()
    SESSION = worlds.Session({"faults": args.faults})
    with open(args.faults, "rb") as f:
        ORIGINAL_FAULTS = f.read()
    try:
        jobs = []
        for run in runs():
            if args.only and run.name != args.only:
                continue
            RUNS[run.name] = run
            counts = census(SESSION, run)
            reached = {op: n for op, n in counts.items() if n and op in VALUES}
            print(f"  {run.name:15} calls: " + ", ".join(f"{op} {n}" for op, n in sorted(reached.items())), flush=True)
            for op, n in sorted(reached.items()):
                for call in range(1, n + 1):
                    for value in VALUES[op]:
                        jobs.append((run.name, op, f"{op}#{call}={value}"))
            # A second fault while the first is cleaned up: the copy closes
            # the source and discards its temporary after a failed read or write.
            if run.pairs:
                for first in ("read", "write"):
                    for call in range(1, reached.get(first, 0) + 1):
                        # A run that succeeds discards nothing: its first discard is the cleanup's.
                        for second in ("close", "discardtemp"):
                            for other in range(1, max(reached.get(second, 0), 1) + 1):
                                jobs.append((run.name, f"{first}+{second}",
                                             f"{first}#{call}={VALUES[first][0]},{second}#{other}=5"))
        results = worlds.parallel_map(_work, jobs, args.jobs)
    finally:
        SESSION.close()

    by_op, by_run, failures = {}, {}, []
    for run_name, op, plan, problems in results:
        by_op[op] = by_op.get(op, 0) + 1
        by_run[run_name] = by_run.get(run_name, 0) + 1
        if problems:
            failures.append((run_name, plan, problems))
    for name, plan, problems in sorted(failures):
        print(f"FAIL {name} with TARVEX_FAULTS={plan}")
        for problem in problems:
            print("     " + problem)
    print("  faults injected by operation: " + ", ".join(f"{op} {n}" for op, n in sorted(by_op.items())))
    print(f"every_call: {sum(by_op.values())} faults injected over {len(by_run)} runs, {len(failures)} broke "
          f"the invariant or ended unclearly")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
