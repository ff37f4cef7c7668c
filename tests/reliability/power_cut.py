#!/usr/bin/env python3
"""Power cuts under a real kernel: the Linux build runs in a Linux guest
(linux_guest.py) whose drives are virtio disk images attached
cache=unsafe, and QEMU is killed with SIGKILL at a seeded random instant,
during the move or in the seconds after it; what the guest kernel had not
handed to QEMU is lost, as in a power cut.

    power_cut.py --program build/tarvex [--long [--trials N]] [--seed S] [--only [mv:]KIND:N] [--jobs N]

After each cut every image is replayed as the next mount would (journal,
log), must be clean by its check (e2fsck -fn, xfs_repair -n), and is read
back and judged (linux_moves.py): every original file's bytes whole at its
source, its target or both, no name showing part of a file, CLONE's program
file old or new. Half the cuts fall while the move runs (the target disk's
writes slowed so that a cut lands inside a sync), half in the fifteen
seconds after it, when a move that did not sync is still being written
back. GNU mv in the program's place is the control: across file systems it
must lose files in some cuts, else the cuts no longer land where they
matter and the test fails. The seed is printed first; --seed replays a run
(the instants are the machine's, so a race may need a few replays), --only
one trial.
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
import linux_guest  # noqa: E402
import linux_moves  # noqa: E402
import skips  # noqa: E402

# The seconds a cut after the move may wait: a journal commits every 5 s,
# and data not synced is written back after 30 s.
AFTER = 15.0
# The target disk's writes slowed so that a cut during the move lands
# inside its syncs more often than not; less so for one large file and for
# CLONE's program file.
SLOW_WRITES = 512 << 10
SLOW_LARGE = 4 << 20


def kinds(program, seed):
    """(kind, the seconds its move takes here at most, about; the cuts of
    the short run)."""
    wb = "data=writeback"
    table = [(linux_moves.wildcard("ext4", "", seed, files=60), 2),
             (linux_moves.wildcard("ext4", wb, seed, files=60), 2),
             (linux_moves.wildcard("xfs", "", seed, files=60), 2),
             (linux_moves.large(wb, 20 << 20), 1),
             (linux_moves.replace(wb, seed, asked=False), 1),
             (linux_moves.replace(wb, seed, asked=True), 1),
             (linux_moves.one_rename(wb, seed), 1),
             (linux_moves.within(wb, seed), 1),
             (linux_moves.clone(wb, program), 1)]
    rows = []
    for kind, short in table:
        if not kind.name.startswith("wildcard"):
            kind.name += "-writeback"
        rate = SLOW_LARGE if kind.clone or kind.name.startswith("large") else SLOW_WRITES
        kind.throttle = {"write": rate}
        written = sum(len(data) for path, data in kind.tree.items() if data is not None and path.startswith("C/"))
        rows.append((kind, 0.5 + written / rate, short))
    return rows


def trial(job):
    kind, estimate, number, who, seed, kit, top, clone = job
    rng = random.Random(f"{seed}:{kind.name}:{number}")
    work = tempfile.mkdtemp(prefix=f"{kind.name}-{who}-{number}-", dir=top)
    try:
        before, files = linux_moves.make_images(kind, work)
        script = "\n".join([linux_moves.guest_mount(kind, [f"/dev/vd{chr(97 + n)}" for n in range(len(files))]),
                            "mark begin", linux_moves.command(kind, who), "mark done $?", "sleep 60"]) + "\n"
        run = linux_guest.Run(kit, os.path.join(work, "guest"), script)
        for f in files:
            run.disk(f, kind.throttle if f == files[-1] else None)
        # Even trials cut during the move, odd ones after it.
        after = number % 2 == 1
        delay = rng.uniform(0, AFTER if after else estimate)
        run.start()
        landed = "not cut"
        try:
            begun = run.wait_for("begin", timeout=180)
            if begun is not None:
                mark = run.wait_for("done", timeout=300) if after else begun
                if mark is not None:
                    time.sleep(max(0.0, mark + delay - time.monotonic()))
                    done = run.mark("done")
                    landed = ("after" if done else "during") + f" (+{delay:.1f} s)"
        finally:
            run.kill()
        if landed == "not cut":
            return kind, number, who, landed, [f"the guest never reached the move: {run.output[-600:]!r}"]
        problems = [f"the guest could not mount disk {m.split()[-1]} ({kind.images[int(m.split()[-1])].fs})"
                    for m, _ in run.marks if m.startswith("mount failed")]
        done = run.mark("done")
        if who == "tarvex" and done not in (None, "done 0"):
            problems.append(f"the move ended with status {done.split()[-1]}")
        if os.environ.get("TARVEX_TIMES") and done:
            print(f"  {kind.name} {who}: the move took {run.wait_for('done') - begun:.1f} s")
        into = os.path.join(work, "after")
        os.makedirs(into)
        problems += linux_moves.read_back(kind, files, into)
        return kind, number, who, landed, linux_moves.judge(kind, before, into, problems, clone)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--long", action="store_true",
                    help="--trials cuts of every kind, each with the control where mv copies")
    ap.add_argument("--trials", type=int, default=10, help="cuts of each kind of move on the long run")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--only", help="one trial again: KIND:N, such as wildcard-ext4:3 (mv:KIND:N for the control)")
    ap.add_argument("--jobs", type=int, default=min(4, len(os.sched_getaffinity(0))), help="QEMU machines at once")
    args = ap.parse_args()
    if os.geteuid() != 0:
        return skips.whole("SKIP power cuts: needs root (loop mounts for xfs, the kernel's fetch)")
    reason = linux_guest.missing(("mkfs.xfs", "xfs_repair"))
    if reason:
        return skips.whole(reason)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    print(f"seed {seed} (replay: --seed {seed})", flush=True)
    program = os.path.abspath(args.program)
    top = tempfile.mkdtemp(prefix="tarvex-power-cut-")
    started = time.monotonic()
    try:
        kit = linux_guest.Kit([program, shutil.which("mv")], top)
        clone = linux_moves.clone_result(program, top)
        jobs = []
        for kind, estimate, short in kinds(program, seed):
            # The short run cuts each kind during its move, and the
            # wildcards after it too, with the control beside them.
            trials = args.trials if args.long else short
            for n in range(trials):
                jobs.append((kind, estimate, n, "tarvex", seed, kit, top, clone))
                if kind.control and (args.long or short > 1):
                    jobs.append((kind, estimate, n, "mv", seed, kit, top, clone))
        if args.only:
            parts = args.only.split(":")
            who = "mv" if parts[0] == "mv" else "tarvex"
            name, number = parts[-2], int(parts[-1])
            jobs = [j for j in jobs if j[0].name == name and j[2] == number and j[3] == who]
        failed = 0
        tally = {}
        control = [0, 0]
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            for kind, number, who, landed, problems in pool.map(trial, jobs):
                if who == "mv":
                    control[0] += 1
                    control[1] += bool(problems)
                    print(f"CONTROL {kind.name}:{number} (GNU mv): cut {landed}, "
                          + (f"lost: {'; '.join(problems[:3])}" if problems else "nothing lost"), flush=True)
                    continue
                held = tally.setdefault(kind.name, [0, 0])
                held[0] += 1
                held[1] += not problems
                failed += bool(problems)
                print(f"{'FAIL' if problems else 'PASS'} {kind.name}:{number}: cut {landed}", flush=True)
                for p in problems:
                    print("    " + p)
        print(f"{sum(v[0] for v in tally.values())} power cuts: " +
              ", ".join(f"{k} {v[1]} of {v[0]} held" for k, v in tally.items()) +
              f"; the control (GNU mv) lost files in {control[1]} of {control[0]} cuts; seed {seed}; "
              f"{time.monotonic() - started:.0f} s")
        if control[0] and not control[1] and not args.only:
            print("FAIL the control: GNU mv lost nothing; the cuts no longer land where a move without a sync "
                  "loses files")
            failed += 1
        return 1 if failed else 0
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
