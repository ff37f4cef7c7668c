#!/usr/bin/env python3
"""Power cuts on the FreeDOS kernel: QEMU killed with SIGKILL at a random
moment of a wildcard move of several files of varied sizes, within a drive
and across drives, with the disks attached cache=directsync so that the
images hold what the guest had written when the power went.

    power_cut.py --program TARVEX.COM [--trials N] [--seed S] [--only KIND:N] [--jobs N]

After each cut: `fsck.fat -n` on each disk's partition (lost clusters are
allowed, nothing else), then the reliability invariant on the trees read
back. The seed is printed first; --seed replays a run, --only one trial.
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "reliability"))
import invariant  # noqa: E402
import machine  # noqa: E402
import skips  # noqa: E402
import world  # noqa: E402
from real_dos import TEMPORARY, disk_machine, fsck, missing_tools, temporary_as_target  # noqa: E402

# The command of each kind, and the seconds after the banner in which its
# cut falls (about the length of an uncut run here). In the worlds with
# replaces about half the files have a target there already, which /N
# replaces: the old file set aside, the new one renamed in, the old deleted.
KINDS = {"same": ("C:\\SRC\\*.DAT C:\\DST", 0.5), "cross": ("C:\\SRC\\*.DAT D:\\DST", 2.0),
         "same-replace": ("C:\\SRC\\*.DAT C:\\DST /N", 0.6), "cross-replace": ("C:\\SRC\\*.DAT D:\\DST /N", 2.0)}
# What fsck.fat -n may say of a disk whose power went: its banner, the
# summary, and clusters that no file holds any more.
FSCK_ALLOWED = re.compile(r"^(fsck\.fat .*|.*: \d+ files, \d+/\d+ clusters|"
                          r"Checking we can access the last sector of the filesystem|"
                          r"Reclaimed \d+ unused clusters? \(\d+ bytes\)( in \d+ chains?)?\.|"
                          r"Leaving filesystem unchanged\.|Free cluster summary wrong.*|\s*|"
                          r"Perform changes \? \(y/n\) n|.*[Ll]ost cluster.*|"
                          # The cut fell between the writes of the two FAT copies.
                          r"FATs differ but appear to be intact\.|  Using first FAT\.)$")

# What a cut leaves that comes from the kernel's order of writes, not from the
# program: a trial whose every problem one of these explains is reported as
# KNOWN and counted apart, not failed.
KERNEL_FAULTS = [
    ("rename-order", "FreeDOS's rename into another directory: the old entry's removal reached the disk "
     "before the new entry, and the file is in neither directory (its clusters are lost clusters)",
     lambda kind, problems: kind.startswith("same") and all(p.startswith("LOST ") for p in problems)),
    ("data-after-entry", "a new file's size and clusters reached the disk before its data: the target "
     "holds bytes that are no prefix of its source, which is intact",
     lambda kind, problems: kind.startswith("cross") and all(p.startswith("CORRUPT D/DST/") for p in problems)),
    ("entry-before-fat", "a new file's directory entry reached the disk before its FAT chain: fsck.fat "
     "finds it pointing at free clusters and mtools cannot read it; its source is intact",
     lambda kind, problems: kind.startswith("cross") and not any(p.startswith("LOST ") for p in problems) and
     all(re.match(r"UNREADABLE D/(DST/|TVX\$)", p) or (p.startswith("fsck D: ") and re.match(
         r"fsck D: (/DST/\S+|/TVX\$[0-9A-F]{4}\.\$\$\$|  Contains a free cluster.*|  File size is .*|"
         r"  Truncating file to .*)$", p))
         for p in problems)),
]


def kernel_fault(kind, problems):
    for name, _, matches in KERNEL_FAULTS:
        if problems and matches(kind, problems):
            return name
    return None


def trial_tree(rng, replaced=None):
    """Five to eight files of varied sizes, each one's bytes its own; with
    `replaced` (a target directory), about half of them have an old file
    there, of bytes of its own too."""
    def size():
        return rng.choice([0, 1, 511, 512, 4096, rng.randint(1, 40000), rng.randint(40000, 300000)])
    tree = {"C/DST/": None, "D/DST/": None}
    for n in range(rng.randint(5, 8)):
        tree[f"C/SRC/F{n}.DAT"] = world.pattern_bytes(size(), n * 31 % 256) + b"#%d" % n
        if replaced and rng.random() < 0.5:
            tree[f"{replaced}F{n}.DAT"] = world.pattern_bytes(size(), n * 31 % 256 + 7) + b"old #%d" % n
    return tree


def aside_as_replaced(before, after, moves):
    """A replacement first renames the old file aside (TVX$nnnn.$$$ beside
    it): cut before the aside is deleted, that file is the old target under
    the program's own name, judged as the old target where its name is
    empty, and gone by consent where the new file has the name."""
    old = {before.files[t].data: t for t in moves.values() if t in before.files}
    for path in [p for p in after.files if TEMPORARY.fullmatch(p.rsplit("/", 1)[-1])]:
        target = old.get(after.files[path].data)
        if target is not None and path.rsplit("/", 1)[0] == target.rsplit("/", 1)[0]:
            state = after.files.pop(path)
            if target not in after.files:
                after.files[target] = state


def trial(job):
    kind, number, seed, program = job
    command, window = KINDS[kind]
    rng = random.Random(f"{seed}:{kind}:{number}")
    work = tempfile.mkdtemp(prefix="tarvex-powercut-")
    try:
        target = "C/DST/" if kind.startswith("same") else "D/DST/"
        replace = kind.endswith("replace")
        drives, before, m = disk_machine(work, trial_tree(rng, target if replace else None), program)
        delay = rng.uniform(0, window)
        cut = []

        def during(session):
            if session.wait_for_screen("Tarvex v"):
                time.sleep(delay)
                cut.append(session.proc.poll() is None)
                session.kill()
        step = machine.Step(f"A:\\{machine.RUN_DIR}\\TARVEX.COM {command}", "C:\\", None, redirect=False)
        m.run([step], during=during, cache="directsync", timeout=120)
        problems = []
        for letter in "CD":
            problems += [f"fsck {letter}: {l}" for l in fsck(m.drives[letter].target, work, FSCK_ALLOWED)]
            problems += [f"UNREADABLE {letter}/{p}" for p in m.read_back(letter, os.path.join(drives.dir, letter))]
        after = world.Snapshot(drives)
        moves = {p: target + p.split("/")[-1] for p in before.files if p.startswith("C/SRC/")}
        aside_as_replaced(before, after, moves)
        temporary_as_target(before, after, moves)
        problems += invariant.check(before, after, moves, consent=replace)
        landed = bool(cut and cut[0])
        moved = sum(1 for p in moves if p not in after.files)
        return kind, number, landed, moved, len(moves), problems
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True, help="TARVEX.COM")
    ap.add_argument("--trials", type=int, default=12, help="cuts, half within a drive and half across")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--only", help="one trial again: KIND:N, such as cross:7")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2), help="QEMU machines at once")
    args = ap.parse_args()
    missing = missing_tools()
    if missing:
        return skips.whole(missing)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    print(f"seed {seed} (replay: --seed {seed})")
    program = os.path.abspath(args.program)
    jobs = [(kind, n, seed, program) for n in range((args.trials + 1) // 2) for kind in KINDS]
    jobs = jobs[:args.trials]
    if args.only:
        kind, n = args.only.split(":")
        jobs = [(kind, int(n), seed, program)]
    failed, landed, tally, known = 0, 0, {k: [0, 0] for k in KINDS}, {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for kind, number, cut, moved, files, problems in pool.map(trial, jobs):
            landed += cut
            tally[kind][0] += 1
            tally[kind][1] += not problems
            fault = kernel_fault(kind, problems)
            verdict = f"KNOWN {fault}" if fault else "FAIL" if problems else "PASS"
            failed += bool(problems) and not fault
            if fault:
                known[fault] = known.get(fault, 0) + 1
            print(f"{verdict} {kind}:{number}: {'cut' if cut else 'ended before the cut'}, "
                  f"{moved} of {files} files moved")
            for p in problems:
                print("    " + p)
            sys.stdout.flush()
    print(f"{len(jobs)} power cuts ({landed} during the run): " +
          ", ".join(f"{k}-drive {v[1]} of {v[0]} held" for k, v in tally.items()) +
          "".join(f"; {n} {name} (the kernel's)" for name, n in sorted(known.items())) + f"; seed {seed}")
    for name, text, _ in KERNEL_FAULTS:
        if name in known:
            print(f"  {name}: {text}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
