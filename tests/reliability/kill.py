#!/usr/bin/env python3
"""Kill-anywhere: real runs killed with SIGKILL at random moments.

    kill.py --program PATH [--kills N] [--clone-kills N] [--seed S] [--jobs J]
            [--only SCENARIO[:TRIAL]]

Each scenario is a wildcard or single move of files of many sizes (empty, one
byte, one heap block and one byte more, the whole pool, several passes) on one
drive or across drives, with and without replacing existing targets. Its run
is timed clean first; each trial then starts it in a fresh world, waits a
random time within that run and kills it. After each kill the invariant is
checked, then the same move is run again with /N, which must complete it:
every file whole at its target with its own date, nothing else touched.

CLONE is killed the same way: the program file must be the old one or the
new one, whole.

Every trial's delay comes from the seed printed at the start, so that a
failing trial can be run again with --seed S --only SCENARIO:TRIAL.
"""

import argparse
import os
import random
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import invariant  # noqa: E402
import world as worlds  # noqa: E402
from world import pattern_bytes  # noqa: E402


def mixed_files(seed, small=24):
    """The sizes a copy treats differently, and some small ones."""
    rng = random.Random(seed)
    files = {
        "EMPTY.DAT": b"",
        "ONE.DAT": b"\x5a",
        "BLOCK.DAT": pattern_bytes(65521, 1),
        "BLOCK1.DAT": pattern_bytes(65522, 2),
        "POOL.DAT": pattern_bytes(654336, 3),
        "PASSES.DAT": pattern_bytes(1500000, 4),
    }
    for i in range(small):
        files[f"R{i:02d}.DAT"] = pattern_bytes(rng.randrange(0, 6000), 10 + i)
    return files


def many_files(seed, count=400):
    rng = random.Random(seed)
    return {f"F{i:04d}.TXT": pattern_bytes(rng.randrange(0, 300), i % 256) for i in range(count)}


class Scenario:
    """A move, the tree it starts from, where each source is to go, and the
    command that finishes it after a kill."""

    def __init__(self, name, files, args, target_dir, rename=None, existing=(), consent=False,
                 make_dir=False, only=None, recover=None):
        self.name, self.files, self.args = name, files, args
        self.target_dir, self.consent, self.make_dir = target_dir, consent, make_dir
        self.existing = set(existing)
        rename = rename or (lambda n: n)
        chosen = only or list(files)
        self.moves = {f"C/SRC/{n}": f"{target_dir}/{rename(n)}" for n in chosen}
        self.recover = recover or (lambda w: [a for a in args if not a.startswith("/")] + ["/N"])

    def tree(self):
        tree = {f"C/SRC/{n}": data for n, data in self.files.items()}
        if not self.make_dir:
            tree[self.target_dir] = None
        for source in self.existing:
            target = self.moves[source]
            tree[target] = b"an older file of that name\r\n" + target.encode()
        return tree

    def new_dirs(self):
        return {self.target_dir} if self.make_dir else set()


def scenarios():
    mixed = mixed_files(11)
    many = many_files(12)
    half = lambda files: [f"C/SRC/{n}" for i, n in enumerate(sorted(files)) if i % 2 == 0]

    def recover_new(w):
        if os.path.isdir(w.host("D/NEW")):
            return [r"C:\SRC\*.DAT", r"D:\NEW\*.BAK", "/N"]
        return [r"C:\SRC\*.DAT", r"D:\NEW\*.BAK", "/MN"]

    return [
        Scenario("cross", mixed, [r"C:\SRC\*.*", r"D:\DST"], "D/DST"),
        Scenario("same", many, [r"C:\SRC\*.*", r"C:\DST"], "C/DST"),
        Scenario("cross-replace", mixed, [r"C:\SRC\*.*", r"D:\DST", "/N"], "D/DST", existing=half(mixed), consent=True),
        Scenario("same-replace", many, [r"C:\SRC\*.*", r"C:\DST", "/N"], "C/DST", existing=half(many), consent=True),
        Scenario("cross-pattern-newdir", mixed, [r"C:\SRC\*.DAT", r"D:\NEW\*.BAK", "/M"], "D/NEW",
                 rename=lambda n: n.rsplit(".", 1)[0] + ".BAK", make_dir=True, recover=recover_new),
        Scenario("cross-single", mixed, [r"C:\SRC\PASSES.DAT", r"D:\DST"], "D/DST", only=["PASSES.DAT"]),
    ]

# timeout(1) kills with a timer of its own: a sleeping Python thread wakes
# late whenever another one holds the interpreter, and most kills would land
# after the run. It sends the signal to its whole process group, itself
# included, so a kill shows as timeout's own death by SIGKILL.
KILLED = -signal.SIGKILL


def killed_run(w, program, args, delay):
    return w.run("timeout", ["-s", "KILL", f"{delay:.6f}", program] + list(args), extra_env=QUICK_EXIT)


# In the sanitizer build the leak check at exit takes longer than the work:
# runs that are timed or killed skip it, so that the kills land in the work.
# Every other test keeps it.
QUICK_EXIT = {"ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))}


def sources_left(scenario, snap):
    return [s for s in scenario.moves if s in snap.files]


def trial(job):
    """One kill. Returns (scenario, index, delay, landed, state, problems),
    state being where the kill found the move: "none", "partway", "all"
    (files moved), with "+copy" when a target was caught half-written."""
    scenario_name, index, seed, window = job
    scenario = SCENARIOS[scenario_name]
    program = SESSION.programs["tarvex"]
    rng = random.Random(f"{seed}:{scenario.name}:{index}")
    delay = rng.uniform(*window)
    w = SESSION.world()
    try:
        w.build(scenario.tree())
        before = w.snapshot()
        outside = w.outside()
        code, out, err = killed_run(w, program, scenario.args, delay)
        landed = code == KILLED
        after = w.snapshot()
        problems = invariant.check(before, after, scenario.moves, scenario.consent, scenario.new_dirs(),
                                   outside, w.outside(), killed=landed)
        if not landed:
            problems += worlds.outcome_problems(code, out, err)
        left = sources_left(scenario, after)
        incomplete = any(t in after.files and s in after.files and after.files[t].data != before.files[s].data
                         and before.files[s].data.startswith(after.files[t].data)
                         for s, t in scenario.moves.items())
        state = "none" if len(left) == len(scenario.moves) else "all" if not left else "partway"
        if incomplete:
            state += "+copy"

        # Finish the move; it must leave every file whole at its target.
        if left:
            code, rout, rerr = w.run(program, scenario.recover(w))
            final = w.snapshot()
            problems += [f"recovery: {x}" for x in worlds.outcome_problems(code, rout, rerr)]
            if code != 0:
                problems.append(f"recovery exit {code}: {rout[-200:]!r}")
            problems += [f"recovery: {x}" for x in invariant.completed(before, final, scenario.moves)]
        else:
            problems += [f"after the run: {x}" for x in invariant.completed(before, after, scenario.moves)]
        return scenario.name, index, delay, landed, state, problems
    finally:
        w.close()


def measure(session, program, scenario, runs=3):
    """The wall time of a clean run, from the start of the process."""
    longest = 0.0
    for _ in range(runs):
        w = session.world()
        try:
            w.build(scenario.tree())
            start = time.monotonic()
            code, out, err = w.run(program, scenario.args, extra_env=QUICK_EXIT)
            longest = max(longest, time.monotonic() - start)
            problems = worlds.outcome_problems(code, out, err)
            if code != 0 or problems:
                raise SystemExit(f"{scenario.name}: the clean run fails (exit {code}): {problems} {out[-300:]!r}")
        finally:
            w.close()
    return longest


def startup_time(session, program):
    w = session.world()
    try:
        times = []
        for _ in range(3):
            start = time.monotonic()
            w.run(program, [], extra_env=QUICK_EXIT)
            times.append(time.monotonic() - start)
        return min(times)
    finally:
        w.close()


def clone_trial(job):
    """One kill of CLONE. The program file must be the old one or the new
    one; state says which, with "+litter" for a temporary copy left beside
    it (the copy is named only for the instant of its rename, so a kill
    lands there very rarely)."""
    index, seed, window = job
    program = SESSION.programs["tarvex"]
    rng = random.Random(f"{seed}:clone:{index}")
    delay = rng.uniform(*window)
    w = SESSION.world()
    try:
        prog_dir = w.host("prog")
        os.mkdir(prog_dir)
        copy = os.path.join(prog_dir, "tarvex")
        with open(program, "rb") as f:
            original = f.read()
        with open(copy, "wb") as f:
            f.write(original)
        os.chmod(copy, 0o755)
        code, out, err = killed_run(w, copy, ["/N", "CLONE"], delay)
        landed = code == KILLED
        with open(copy, "rb") as f:
            now = f.read()
        problems = []
        diff = [i for i in range(min(len(now), len(original))) if now[i] != original[i]] if now != original else []
        if len(now) != len(original) or len(diff) > 1:
            problems.append(f"program file not whole: {len(now)} bytes for {len(original)}, {len(diff)} bytes differ")
        if not landed:
            problems += worlds.outcome_problems(code, out, err)
        leftovers = sorted(set(os.listdir(prog_dir)) - {"tarvex"})
        state = ("new" if now != original else "old") + ("+litter" if leftovers else "")
        # Only the program's own temporary, as the other kills allow it.
        if any(not invariant.TEMPORARY_RE.match(name) for name in leftovers):
            problems.append(f"beside the program: {leftovers}")
        return "clone", index, delay, landed, state, problems
    finally:
        w.close()


def clone_window(session, program):
    w = session.world()
    try:
        os.mkdir(w.host("prog"))
        copy = os.path.join(w.host("prog"), "tarvex")
        longest = 0.0
        for _ in range(3):
            with open(program, "rb") as f, open(copy, "wb") as g:
                g.write(f.read())
            os.chmod(copy, 0o755)
            start = time.monotonic()
            w.run(copy, ["/N", "CLONE"], extra_env=QUICK_EXIT)
            longest = max(longest, time.monotonic() - start)
        return longest
    finally:
        w.close()


SESSION = None
SCENARIOS = {}


def report(name, duration, results, clone=False):
    landed = [r for r in results if r[3]]
    states = {}
    for r in landed:
        states[r[4]] = states.get(r[4], 0) + 1
    count = lambda *keys: sum(n for s, n in states.items() if s.split("+")[0] in keys)
    if clone:
        detail = (f"{count('old')} left the old file, {count('new')} the new one; "
                  f"{sum(n for s, n in states.items() if 'litter' in s)} left a temporary copy beside it")
    else:
        detail = (f"{count('none')} before any file moved, {count('partway')} partway, {count('all')} after the "
                  f"last; {sum(n for s, n in states.items() if 'copy' in s)} in the middle of a copy")
    print(f"  {name:22} run {duration * 1000:6.1f} ms: {len(landed):3} kills landed ({detail}), "
          f"{len(results) - len(landed)} ran out", flush=True)
    failed = False
    for scenario, index, delay, _, _, problems in results:
        if problems:
            failed = True
            print(f"FAIL {scenario}:{index} (kill after {delay * 1000:.2f} ms)")
            for problem in problems:
                print("     " + problem)
    return len(landed), failed


def main():
    global SESSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--faults")
    parser.add_argument("--kills", type=int, default=300, help="kills over all move scenarios")
    parser.add_argument("--clone-kills", type=int, default=40)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2))
    parser.add_argument("--only", help="SCENARIO or SCENARIO:TRIAL")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int(time.time()) % 100000
    print(f"kill: seed {seed} (replay with --seed {seed})", flush=True)

    SESSION = worlds.Session({"tarvex": args.program})
    program = SESSION.programs["tarvex"]
    failed = False
    move_kills = clone_kills = 0
    try:
        startup = startup_time(SESSION, program)
        every = scenarios()
        SCENARIOS.update((s.name, s) for s in every)
        only_name, only_trial = (args.only.split(":") + [None])[:2] if args.only else (None, None)
        per = max(1, args.kills // len(every))
        trials = lambda n: [int(only_trial)] if only_trial is not None else range(n)
        for scenario in every:
            if only_name and scenario.name != only_name:
                continue
            duration = measure(SESSION, program, scenario)
            # From about when the program starts working to just past its end.
            window = (startup * 0.8, duration * 1.05)
            results = worlds.parallel_map(trial, [(scenario.name, i, seed, window) for i in trials(per)], args.jobs)
            landed, bad = report(scenario.name, duration, results)
            move_kills += landed
            failed |= bad
        if not only_name or only_name == "clone":
            duration = clone_window(SESSION, program)
            window = (startup * 0.8, duration * 1.05)
            results = worlds.parallel_map(clone_trial, [(i, seed, window) for i in trials(args.clone_kills)],
                                          args.jobs)
            clone_kills, bad = report("clone", duration, results, clone=True)
            failed |= bad
        print(f"kill: {move_kills} move kills and {clone_kills} CLONE kills landed, "
              f"{'FAILURES' if failed else 'the invariant held after every one'}; seed {seed}")
    finally:
        SESSION.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
