#!/usr/bin/env python3
"""Ctrl-C and Ctrl-Break at random instants of a cross-drive run on the
FreeDOS kernel: five files of 300,000 bytes moved from C: to D:, two of
them replacing files there (/N), with BREAK ON and OFF.

    ctrl_c.py --program TARVEX.COM [--trials N] [--seed S] [--only N] [--jobs N]

Each trial is one boot: the key comes a random moment after the banner (the
seed, printed first, replays the run; --only one trial of it). The run must
end with 255 unless it was over before the key, leave nothing behind (no
temporary TVX$nnnn.$$$, no file set aside), lose nothing (the reliability
invariant, every existing target replaced only by its whole source) and
leave both disks clean for fsck.fat -n.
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
from real_dos import disk_machine, fsck, missing_tools  # noqa: E402

COMMAND = "C:\\SRC\\*.DAT D:\\DST /N"
# The seconds after the banner in which the key falls: about the run's length.
WINDOW = 2.5
# Each trial's key and BREAK setting, in turn.
KINDS = [("ctrl-c", False), ("ctrl-c", True), ("ctrl-pause", False), ("ctrl-pause", True)]
REPORT = re.compile(r"\d+ File\(s\) moved")


def tree():
    files = {f"C/SRC/F{n}.DAT": world.pattern_bytes(300000, 17 * n + 3) for n in range(5)}
    files["D/DST/F1.DAT"] = b"the old F1\r\n"
    files["D/DST/F3.DAT"] = b"the old F3\r\n"
    return files


def trial(job):
    number, seed, program = job
    key, break_on = KINDS[number % len(KINDS)]
    delay = random.Random(f"{seed}:{number}").uniform(0, WINDOW)
    work = tempfile.mkdtemp(prefix="tarvex-ctrlc-")
    try:
        drives, before, m = disk_machine(work, tree(), program)
        seen = {}

        def during(session):
            if not session.wait_for_screen("Tarvex v"):
                raise OSError("the banner never came")
            time.sleep(delay)
            try:
                seen["before"] = session.screen()
                session.sendkey(key)
            except OSError:
                if session.proc.poll() is None:
                    raise
                seen["before"] = "1 File(s) moved"  # the whole boot was over
                return
            # A key that came after the run's end reaches the batch file,
            # whose shell asks whether to end it: it goes on.
            while session.proc.poll() is None:
                try:
                    screen = session.screen()
                except OSError:
                    break
                seen["after"] = screen
                if "Terminate batch job" in screen:
                    session.sendkey("n")
                    session.sendkey("ret")
                    return
                time.sleep(0.05)

        # The source's reads take host time, so that the key falls within
        # the run however fast the host runs the guest.
        m.drives["C"].options = "throttling.bps-read=600000"
        step = machine.Step(f"A:\\{machine.RUN_DIR}\\TARVEX.COM {COMMAND}", "C:\\", b"", redirect=False)
        m.run([step], during=during, break_on=break_on, timeout=120)
        problems = []
        for letter in "CD":
            problems += [f"fsck {letter}: {l}" for l in fsck(m.drives[letter].target, work)]
            m.read_back(letter, os.path.join(drives.dir, letter))
        after = world.Snapshot(drives)
        moves = {p: "D/DST/" + p.split("/")[-1] for p in before.files if p.startswith("C/")}
        problems += invariant.check(before, after, moves, consent=True)
        ended = REPORT.search(seen.get("before", "")) is not None
        if m.session_error:
            problems.append(f"the keyboard side failed: {m.session_error}")
        # 255, or 0 for a run whose last line (where DOS looks for the key
        # at the latest) came before the key: every file moved. A key after
        # the run may also cut the batch's own lines that read the code.
        complete = not any(p in after.files for p in moves)
        if not (step.code == 255 or (step.code == 0 and complete) or (step.code is None and ended)):
            problems.append(f"exit code {step.code}, expected 255" + (" or 0" if ended else ""))
        moved = sum(1 for p in moves if p not in after.files)
        return number, key, break_on, delay, ended, step.code, moved, problems
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True, help="TARVEX.COM")
    ap.add_argument("--trials", type=int, default=8)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--only", type=int, help="one trial again, by its number")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2), help="QEMU machines at once")
    args = ap.parse_args()
    missing = missing_tools()
    if missing:
        return skips.whole(missing)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    print(f"seed {seed} (replay: --seed {seed})")
    program = os.path.abspath(args.program)
    numbers = [args.only] if args.only is not None else range(args.trials)
    failed = interrupted = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for number, key, break_on, delay, ended, code, moved, problems in pool.map(
                trial, [(n, seed, program) for n in numbers]):
            failed += bool(problems)
            interrupted += not ended
            print(f"{'FAIL' if problems else 'PASS'} {number}: {key} {delay:.2f} s after the banner, "
                  f"BREAK {'ON' if break_on else 'OFF'}: exit code {code}, {moved} of 5 files moved"
                  + (" (the run was over before the key)" if ended else ""))
            for p in problems:
                print("    " + p)
            sys.stdout.flush()
    print(f"{len(numbers)} keys ({interrupted} during the run): {len(numbers) - failed} passed, {failed} failed; "
          f"seed {seed}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
