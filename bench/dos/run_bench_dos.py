#!/usr/bin/env python3
"""TARVEX.COM side by side with what a DOS user would do instead, on FreeDOS
in QEMU, on the same prepared disks, in one run.

    bench/dos/run_bench_dos.py [--smoke] [--program TARVEX.COM] [--rounds N] [--files N] > report.md

Cases, each against its reference:
  same-small  N small files, C:\\SRC\\*.TXT to C:\\DST: a minimal program
              (minren.s, assembled here) that finds each file and renames it
              with int 21h 56h, writing one line per file;
  cross-small the same files to D:\\DST, and
  big-cross   one file of 8,000,000 bytes to D:\\DST: FreeCOM's
              COPY C:\\SRC\\*.TXT D:\\DST, then DEL C:\\SRC\\*.TXT.

Every run boots the FreeDOS floppy afresh on disks made afresh (untimed).
Two clocks time it:
  - the emulated machine's own: QEMU counts instructions (-icount), so that
    the guest's time is its work, whatever else the host is doing; TICKS.COM
    (ticks.s) reads the BIOS tick count just before and just after the
    command, 256 ns of guest time an instruction;
  - the host's wall clock, the whole boot from QEMU's start to its end.
What the machine does around each command (the shell's batch lines and its
exit-code ladder) is timed alone, in runs whose commands do nothing, and taken
off. The targets are judged on the guest's clock, without that: on a shared
host the wall clock of one boot varies by several times. The programs take turns at going first.
Every run is checked: each file in the target with its bytes, nothing left in
C:\\SRC, and Tarvex's output ending with its count line. Progress goes to
standard error, the report (Markdown) to standard output. --smoke: tiny
trees, one round, no target judged.
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "freedos"))
sys.path.insert(0, os.path.join(REPO, "tests"))
import machine  # noqa: E402
import skips  # noqa: E402

SMALL_BYTES = 1024
TICKS_PER_SECOND = 1193182 / 65536
# The guest's clock: 2^8 ns an instruction, and no sleeping while it waits.
ICOUNT = "shift=8,sleep=off"
BIG_NAME = "BIG.TXT"

# Targets: ratios of the medians, Tarvex / reference, whole boots.
TARGETS = {"same-small": 1.03, "cross-small": 1.00, "big-cross": 0.90}


def log(text):
    print(text, file=sys.stderr, flush=True)


class TimedMachine(machine.Machine):
    """The machine with QEMU counting instructions: the guest's clock then
    measures the guest's work alone."""

    def qemu_command(self, cache="directsync", monitor=None):
        return super().qemu_command(cache, monitor) + ["-icount", ICOUNT]


class Case:
    def __init__(self, key, title, files, size, cross, reference_name):
        self.key, self.title, self.files, self.size, self.cross = key, title, files, size, cross
        self.reference_name = reference_name
        self.times = {"tarvex": [], "reference": []}   # the guest's seconds
        self.walls = {"tarvex": [], "reference": []}   # the host's seconds, whole boots


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="tarvex-dosbench-", dir=args.work)
        with open(args.program, "rb") as f:
            self.tarvex = f.read()
        self.minren = self.assemble("minren")
        self.ticks = self.assemble("ticks")
        self.failures = []
        # Runs whose one or two commands do nothing: guest and wall seconds.
        self.idle = {1: ([], []), 2: ([], [])}

    def assemble(self, name):
        source = os.path.join(HERE, name + ".s")
        obj = os.path.join(self.work, name + ".o")
        com = os.path.join(self.work, name + ".com")
        subprocess.run(["as", "--32", "-o", obj, source], check=True)
        # -N: no page alignment between code and data, a flat image from 100h.
        subprocess.run(["ld", "-m", "elf_i386", "-N", "-Ttext", "0x100", "--oformat", "binary",
                        "-o", com, obj], check=True)
        with open(com, "rb") as f:
            return f.read()

    # ------------------------------------------------------------ one run

    def tree(self, case, seed):
        """The host folder of C: (SRC with the case's files, DST when the move
        stays on C:), and the files' bytes by name."""
        folder = os.path.join(self.work, "c-tree")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "SRC"))
        if not case.cross:
            os.mkdir(os.path.join(folder, "DST"))
        rng = random.Random(seed)
        contents = {}
        for n in range(case.files):
            name = BIG_NAME if case.files == 1 else f"F{n:05d}.TXT"
            data = rng.randbytes(case.size)
            contents[name] = data
            with open(os.path.join(folder, "SRC", name), "wb") as f:
                f.write(data)
        return folder, contents

    def steps(self, case, who):
        """The timed command(s) of the run, between two readings of the clock."""
        clock = machine.Step("A:\\TICKS.COM", stdin=None)
        between = self.commands(case, who)
        return [clock] + between + [machine.Step("A:\\TICKS.COM", stdin=None)]

    def commands(self, case, who):
        if who == "tarvex":
            target = "D:\\DST" if case.cross else "C:\\DST"
            # The reference of the cross-drive cases is two commands, each
            # followed by the machine's exit-code ladder: Tarvex's run has a
            # second step that does nothing, so that both pay it twice.
            steps = [machine.Step(f"A:\\TARVEX.COM C:\\SRC\\*.TXT {target}", stdin=None)]
            if case.cross:
                steps.append(machine.Step("rem", stdin=None, redirect=False))
            return steps
        if not case.cross:
            return [machine.Step("A:\\MINREN.COM", stdin=None)]
        return [machine.Step("copy C:\\SRC\\*.TXT D:\\DST", stdin=None),
                machine.Step("del C:\\SRC\\*.TXT", stdin=None)]

    def one(self, case, who, seed):
        m = TimedMachine(os.path.join(self.work, "m"))
        folder, contents = self.tree(case, seed)
        m.hard_disk("C", folder)
        if case.cross:
            d_folder = os.path.join(self.work, "d-tree")
            shutil.rmtree(d_folder, ignore_errors=True)
            os.makedirs(os.path.join(d_folder, "DST"))
            m.hard_disk("D", d_folder)
        m.put("TARVEX.COM" if who == "tarvex" else "MINREN.COM", self.tarvex if who == "tarvex" else self.minren)
        m.put("TICKS.COM", self.ticks)
        steps = self.steps(case, who)
        start = time.monotonic()
        m.run(steps, timeout=self.args.timeout, cache="writeback")
        wall = time.monotonic() - start
        self.check(case, who, m, steps, contents)
        shutil.rmtree(m.work, ignore_errors=True)
        return self.guest_seconds(steps[0], steps[-1]), wall

    @staticmethod
    def guest_seconds(before, after):
        try:
            ticks = int(after.output[:8], 16) - int(before.output[:8], 16)
        except ValueError:
            return float("nan")
        if ticks < 0:
            ticks += 0x1800B0  # past midnight
        return ticks / TICKS_PER_SECOND

    def check(self, case, who, m, steps, contents):
        problem = None
        c_back = os.path.join(self.work, "c-back")
        m.read_back("C", c_back)
        target_root = c_back
        if case.cross:
            target_root = os.path.join(self.work, "d-back")
            m.read_back("D", target_root)
        left = os.listdir(os.path.join(c_back, "SRC")) if os.path.isdir(os.path.join(c_back, "SRC")) else None
        dst = os.path.join(target_root, "DST")
        moved = sorted(os.listdir(dst)) if os.path.isdir(dst) else []
        if m.status != machine.POWERED_OFF:
            problem = f"the batch did not reach its end (QEMU status {m.status})"
        elif any(not s.output[:8].strip() for s in (steps[0], steps[-1])):
            problem = "no reading of the clock before and after"
        elif left is None or left:
            problem = f"C:\\SRC holds {len(left or [])} files (or is gone)"
        elif moved != sorted(contents):
            problem = f"{len(moved)} files in DST, want {len(contents)}"
        else:
            for name in moved:
                with open(os.path.join(dst, name), "rb") as f:
                    if f.read() != contents[name]:
                        problem = f"{name} differs from its source"
                        break
        if problem is None and who == "tarvex":
            out = steps[1].output
            if steps[1].code != 0 or not re.search(rb" %d File\(s\) moved\r\n$" % case.files, out):
                problem = f"Tarvex exit code {steps[1].code}, output ends {out[-60:]!r}"
        if problem:
            self.failures.append(f"{case.key}, {who}: {problem}")
            log(f"  FAILED {case.key} {who}: {problem}")

    def idle_run(self, commands):
        m = TimedMachine(os.path.join(self.work, "m"))
        m.hard_disk("C")
        m.put("TICKS.COM", self.ticks)
        steps = ([machine.Step("A:\\TICKS.COM", stdin=None)] +
                 [machine.Step("rem", stdin=None, redirect=False) for _ in range(commands)] +
                 [machine.Step("A:\\TICKS.COM", stdin=None)])
        start = time.monotonic()
        m.run(steps, timeout=120, cache="writeback")
        wall = time.monotonic() - start
        guest = self.guest_seconds(steps[0], steps[-1])
        if m.status != machine.POWERED_OFF or guest != guest:
            self.failures.append(f"idle run of {commands} command(s): QEMU status {m.status}, no clock reading")
        shutil.rmtree(m.work, ignore_errors=True)
        return guest, wall

    # ------------------------------------------------------------ all runs

    def cases(self):
        a = self.args
        n = a.files
        chosen = [
            Case("same-small", f"{n} files of {SMALL_BYTES} B, C:\\SRC\\*.TXT to C:\\DST", n, SMALL_BYTES, False,
                 "minimal find + rename (56h) + a line per file"),
            Case("cross-small", f"{n} files of {SMALL_BYTES} B, C:\\SRC\\*.TXT to D:\\DST", n, SMALL_BYTES, True,
                 "COPY C:\\SRC\\*.TXT D:\\DST, DEL C:\\SRC\\*.TXT"),
            Case("big-cross", f"1 file of {a.big_bytes:,} B, C: to D:", 1, a.big_bytes, True,
                 "COPY C:\\SRC\\*.TXT D:\\DST, DEL C:\\SRC\\*.TXT"),
        ]
        if a.cases:
            wanted = a.cases.split(",")
            chosen = [c for c in chosen if c.key in wanted]
        return chosen

    def run_all(self):
        cases = self.cases()
        for r in range(self.args.rounds):
            for commands, (guests, walls) in self.idle.items():
                guest, wall = self.idle_run(commands)
                guests.append(guest)
                walls.append(wall)
                log(f"idle, {commands} command(s), round {r + 1}: {guest:.3f} s guest, {wall:.3f} s wall")
        for case in cases:
            log(f"{case.key}: {case.title}")
            for r in range(self.args.rounds):
                order = ("tarvex", "reference") if r % 2 == 0 else ("reference", "tarvex")
                for who in order:
                    guest, wall = self.one(case, who, seed=r)
                    case.times[who].append(guest)
                    case.walls[who].append(wall)
                    log(f"  round {r + 1} {who:9} {guest:8.3f} s guest, {wall:8.3f} s wall")
        return cases

    def report(self, cases):
        judge = not self.args.smoke
        def median(values):
            values = [v for v in values if v == v]  # a failed run has no reading (and failed the benchmark)
            return statistics.median(values) if values else float("nan")
        idle = {k: (median(g), median(w)) for k, (g, w) in self.idle.items()}
        qemu = subprocess.run([machine.QEMU, "--version"], capture_output=True, text=True).stdout.splitlines()[0]
        print(f"# TARVEX.COM on FreeDOS vs what a DOS user would do, {time.strftime('%Y-%m-%d %H:%M %Z')}")
        print()
        print(f"- {qemu}, TCG, -icount {ICOUNT}, FreeDOS boot floppy {machine.boot_image()}; "
              "FAT16 hard disks, cache=writeback")
        print(f"- program: {os.path.abspath(self.args.program)} ({len(self.tarvex):,} bytes)")
        print(f"- {'smoke' if self.args.smoke else 'full'} run: {self.args.rounds} round(s) per case, "
              "the two taking turns at going first, disks made afresh before every run; "
              "output redirected to A:")
        print("- guest: the emulated machine's clock around the command(s), less what the same run "
              f"with commands that do nothing takes ({idle[1][0]:.3f} s for one, {idle[2][0]:.3f} s for two); "
              f"wall: the host's, whole boots (an idle one: {idle[1][1]:.3f} s)")
        print()
        print("| case | reference | Tarvex guest | reference guest | ratio | target "
              "| Tarvex wall | reference wall | wall ratio |")
        print("|---|---|---:|---:|---:|---|---:|---:|---:|")
        missed = []
        for case in cases:
            # Both runs of a case have as many commands: the reference's.
            commands = 2 if case.cross else 1
            t = median(case.times["tarvex"]) - idle[commands][0]
            ref = median(case.times["reference"]) - idle[commands][0]
            ratio = t / ref if ref > 0 else float("inf")
            tw = median(case.walls["tarvex"])
            rw = median(case.walls["reference"])
            limit = TARGETS[case.key]
            ok = ratio <= limit
            if judge and not ok:
                missed.append(f"{case.key} {ratio:.3f} > {limit:.2f}")
            verdict = ("met" if ok else "MISSED") if judge else "not judged"
            print(f"| {case.key}: {case.title} | {case.reference_name} | {t:.3f} s | {ref:.3f} s | {ratio:.3f} "
                  f"| <= {limit:.2f} {verdict} | {tw:.3f} s | {rw:.3f} s | {tw / rw:.3f} |")
        print()
        print("All times: seconds, in round order, guest clock (the idle run not taken off) / wall clock.")
        print()
        for commands, (guests, walls) in self.idle.items():
            print(f"- idle, {commands} command(s): " + " ".join(f"{g:.3f}/{w:.3f}" for g, w in zip(guests, walls)))

        def both(case, who):
            return " ".join(f"{g:.3f}/{w:.3f}" for g, w in zip(case.times[who], case.walls[who]))
        for case in cases:
            print(f"- {case.key}: Tarvex {both(case, 'tarvex')}; reference {both(case, 'reference')}")
        print()
        if self.failures:
            print("Runs that did not move what they should:")
            for failure in self.failures:
                print(f"- {failure}")
            print()
        if judge:
            print("Targets: " + ("all met." if not missed else "MISSED: " + "; ".join(missed)))
        else:
            print("Smoke run: sizes too small to judge the targets.")
        return not self.failures and not missed

    def cleanup(self):
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(REPO, "build", "TARVEX.COM"))
    parser.add_argument("--smoke", action="store_true", help="tiny trees, one round, no targets judged")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--files", type=int, default=200, help="small files per case")
    parser.add_argument("--big-bytes", type=int, default=8_000_000)
    parser.add_argument("--cases", help="a comma-separated choice of same-small, cross-small, big-cross")
    parser.add_argument("--timeout", type=int, default=900, help="seconds one boot may take")
    # Disk images in memory: the BIOS polls the emulated disk for as long as
    # the host takes, and that time would count to the guest's clock.
    parser.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="where the disk images go (/dev/shm by default)")
    args = parser.parse_args()
    if args.smoke:
        args.rounds, args.files, args.big_bytes = 1, 5, 100_000
    missing = machine.qemu_missing()
    if missing:
        return skips.whole(missing)
    for tool in ("as", "ld"):
        if shutil.which(tool) is None:
            sys.exit(f"run_bench_dos: {tool} is missing (binutils)")
    if not os.path.isfile(args.program):
        sys.exit(f"run_bench_dos: no program at {args.program}")
    bench = Bench(args)
    try:
        ok = bench.report(bench.run_all())
    finally:
        bench.cleanup()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
