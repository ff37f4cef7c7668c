#!/usr/bin/env python3
"""Crash states of disks with a write cache: the move runs in a Linux guest
(linux_guest.py) whose drives are parts of one disk logged by the device
mapper's log-writes target, so that one log orders every write, flush and
FUA of them all; then the log is replayed onto the starting images up to
every write, and up to every flush but one write, or but one drive's
writes, of that flush's group (write_log.py): each state a disk could be
left in by a power cut. Each distinct state is judged as a power cut's
(linux_moves.py): the journal replayed, e2fsck -fn clean, every original
file's bytes whole at its source, its target or both, no name showing part
of a file.

    crash_states.py --program build/tarvex [--long] [--only KIND] [--seed S] [--jobs N]

The same moves with GNU mv in the program's place are the control: it
copies across file systems without a sync, and a cut must find it losing
files, else the states no longer reach where they matter and the test
fails. The short run (the test command) covers a wildcard move onto ext4
with data=ordered and with data=writeback, with the control on each;
--long adds one large file, a replace with /N and with each question
answered, the one rename across drives on one file system, a move within a
drive and CLONE, on both (and the control wherever mv copies).
"""

import argparse
import concurrent.futures
import os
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
import write_log  # noqa: E402

SECTOR = 512
LOG_BYTES = 256 << 20
# The source's reads slowed so that a wildcard's group of copies outlasts
# the journal's commit interval (5 s): a commit then falls inside it.
SLOW_READS = {"read": 120_000}


def kinds(program, seed, long):
    wb, ordered = "data=writeback", ""
    found = [linux_moves.wildcard("ext4", ordered, seed, files=40, throttle=SLOW_READS),
             linux_moves.wildcard("ext4", wb, seed, files=40, throttle=SLOW_READS)]
    if long:
        for options in (ordered, wb):
            suffix = "-writeback" if options else "-ordered"
            more = [linux_moves.large(options, 2 << 20), linux_moves.replace(options, seed, asked=False),
                    linux_moves.replace(options, seed, asked=True), linux_moves.one_rename(options, seed),
                    linux_moves.within(options, seed), linux_moves.clone(options, program)]
            for kind in more:
                kind.name += suffix
            found += more
    return found


def script(kind, program, sectors):
    """The guest's job: the device mapper's log over /dev/vda into /dev/vdb,
    each image a linear part of it; the move between two marks; then every
    drive unmounted, the source's first."""
    total = sum(sectors)
    lines = [f'dmsetup --noudevsync create log --table "0 {total} log-writes /dev/vda /dev/vdb" && dmsetup mknodes']
    at = 0
    devices = []
    for number, count in enumerate(sectors):
        lines.append(f'dmsetup --noudevsync create part{number} --table "0 {count} linear /dev/mapper/log {at}" '
                     f"&& dmsetup mknodes")
        devices.append(f"/dev/mapper/part{number}")
        at += count
    lines.append(linux_moves.guest_mount(kind, devices))
    lines += ["dmsetup message log 0 mark begin", "mark begin",
              linux_moves.command(kind, program), "rc=$?",
              "dmsetup message log 0 mark done", "mark done $rc",
              "echo '--- out'; cat /tmp/out; echo '--- err'; cat /tmp/err; echo '--- end'"]
    lines += [f"umount /mnt/{n}" for n in range(len(sectors))]
    lines.append("dmsetup --noudevsync remove " + " ".join(f"part{n}" for n in reversed(range(len(sectors)))) +
                 " log")
    return "\n".join(lines) + "\n"


def _written(path, block=65536):
    """The parts of an image file that hold anything but zeros: [(offset, bytes)]."""
    parts = []
    zero = bytes(block)
    with open(path, "rb") as f:
        at = 0
        while True:
            data = f.read(block)
            if not data:
                break
            if data != zero[:len(data)]:
                if parts and parts[-1][0] + len(parts[-1][1]) == at:
                    parts[-1] = (parts[-1][0], parts[-1][1] + data)
                else:
                    parts.append((at, data))
            at += len(data)
    return parts


def judge_state(job):
    kind, before, base, offsets, log, state, work, clone = job
    where = tempfile.mkdtemp(prefix="state-", dir=work)
    try:
        files = []
        for number, (offset, size) in enumerate(offsets):
            path = os.path.join(where, f"disk{number}.img")
            with open(path, "wb") as f:
                f.truncate(size)
                for at, data in base[number]:
                    f.seek(at)
                    f.write(data)
                write_log.apply(f, log, state.writes, offset, size)
            files.append(path)
        into = os.path.join(where, "tree")
        os.makedirs(into)
        problems = linux_moves.read_back(kind, files, into)
        return state, linux_moves.judge(kind, before, into, problems, clone)
    finally:
        if not os.environ.get("KEEP"): shutil.rmtree(where, ignore_errors=True)


def one(kind, program, kit, work, jobs, clone):
    """The move of `kind` by `program` ("tarvex" or "mv"): (states, losing
    states [(name, problems)], the run's own problems)."""
    before, files = linux_moves.make_images(kind, work)
    sizes = [os.path.getsize(f) for f in files]
    disk = os.path.join(work, "disk.img")
    with open(disk, "wb") as out:
        for f in files:
            with open(f, "rb") as part:
                shutil.copyfileobj(part, out)
    base = [_written(f) for f in files]
    log_file = os.path.join(work, "log.img")
    with open(log_file, "wb") as f:
        f.truncate(LOG_BYTES)
    run = linux_guest.Run(kit, os.path.join(work, "guest"), script(kind, program, [s // SECTOR for s in sizes]))
    run.disk(disk, kind.throttle)
    run.disk(log_file)
    run.start()
    run.wait(timeout=600)
    guest_seconds = time.monotonic() - run.started
    output = run.output.decode(errors="replace")
    own = []
    done = run.mark("done")
    if done is None:
        return 0, [], [f"the guest did not finish the move: {output[-800:]!r}"]
    if program == "tarvex" and done != "done 0":
        own.append(f"the run itself failed ({done}): {output.split('--- out', 1)[-1][:600]!r}")
    log = write_log.read(log_file)
    marks = log.marks()
    offsets, at = [], 0
    for size in sizes:
        offsets.append((at, size))
        at += size
    drives = [(o // SECTOR, s // SECTOR) for o, s in offsets]
    states = list(write_log.crash_states(log, drives, start=marks["begin"]))
    losing = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for state, problems in pool.map(judge_state, [(kind, before, base, offsets, log, s, work, clone)
                                                       for s in states]):
            if problems:
                losing.append((state.name, problems))
    judged = time.monotonic() - run.started - guest_seconds
    if os.environ.get("TARVEX_TIMES"):
        print(f"  {kind.name} {program}: guest {guest_seconds:.1f} s, {len(states)} states judged in {judged:.1f} s")
    return len(states), losing, own


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--long", action="store_true", help="every kind of move, on both journal modes")
    ap.add_argument("--only", action="append", help="a kind by name (repeatable)")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--jobs", type=int, default=min(4, len(os.sched_getaffinity(0))))
    ap.add_argument("--no-control", action="store_true", help="the program alone")
    ap.add_argument("--verbose", action="store_true", help="every problem of every losing state")
    args = ap.parse_args()
    if os.geteuid() != 0:
        return skips.whole("SKIP crash states: needs root (loop mounts for xfs, the kernel's fetch)")
    reason = linux_guest.missing(("dmsetup",))
    if reason:
        return skips.whole(reason)
    seed = args.seed if args.seed is not None else 29
    print(f"seed {seed} (replay: --seed {seed})", flush=True)
    program = os.path.abspath(args.program)
    top = tempfile.mkdtemp(prefix="tarvex-crash-states-")
    started = time.monotonic()
    try:
        kit = linux_guest.Kit([program, shutil.which("mv")], top)
        clone = linux_moves.clone_result(program, top)
        chosen = [k for k in kinds(program, seed, args.long or bool(args.only))
                  if not args.only or k.name in args.only]
        runs = [(k, "tarvex") for k in chosen] + [(k, "mv") for k in chosen if k.control and not args.no_control]
        failed = False
        control_states = control_losing = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, min(len(runs), args.jobs))) as pool:
            futures = []
            for number, (kind, who) in enumerate(runs):
                work = os.path.join(top, f"{number:02d}-{kind.name}-{who}")
                os.makedirs(work)
                futures.append(pool.submit(one, kind, who, kit, work, max(1, args.jobs // 2), clone))
            for (kind, who), future in zip(runs, futures):
                states, losing, own = future.result()
                if who == "mv":
                    control_states += states
                    control_losing += len(losing)
                    print(f"CONTROL {kind.name} (GNU mv): {states} crash states, {len(losing)} losing files"
                          + (f": e.g. {losing[0][0]}: {'; '.join(losing[0][1][:3])}" if losing else ""), flush=True)
                    if own:
                        failed = True
                        print("    " + "\n    ".join(own))
                    continue
                verdict = "FAIL" if losing or own else "PASS"
                failed |= bool(losing or own)
                print(f"{verdict} {kind.name}: {kind.title}: {states} crash states, {len(losing)} losing files",
                      flush=True)
                for problem in own:
                    print("    " + problem)
                for name, problems in (losing if args.verbose else losing[:5]):
                    print(f"    {name}: " + "; ".join(problems if args.verbose else problems[:4]))
        if any(who == "mv" for _, who in runs) and control_losing == 0:
            failed = True
            print(f"FAIL the control: GNU mv lost nothing in {control_states} crash states; the states no longer "
                  "reach where a copy without a sync loses files")
        print(f"{'FAILED' if failed else 'passed'} in {time.monotonic() - started:.0f} s; seed {seed}")
        return 1 if failed else 0
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
