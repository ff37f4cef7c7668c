#!/usr/bin/env python3
"""What only a real DOS gives, on the FreeDOS kernel in QEMU: Ctrl-C at each
question and in the middle of a copy, critical errors (a write-protected
floppy, read and write errors of the disk, a drive with no disk in it) and
the limits of FAT (a full root directory, a full disk, a thousand files).

    real_dos.py --program TARVEX.COM [--only NAME]... [--jobs N]

Each case is one boot. It prints what the program printed and its exit code,
checks them against the written behaviour, and checks the reliability
invariant (tests/reliability/invariant.py) on the trees read back from the
disks: nothing lost, at most an incomplete target beside an intact source.
"""

import argparse
import concurrent.futures
import fnmatch
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "reliability"))
import invariant  # noqa: E402
import machine  # noqa: E402
import world  # noqa: E402

BANNER = world.BANNER.decode("latin-1")
REPORT_RE = re.compile(r"\d+ File\(s\) moved")


class Drives:
    """The host side of a case's disks: DIR/C, DIR/D, ... as world.Snapshot reads them."""

    def __init__(self, directory, letters):
        self.dir, self.letters = directory, list(letters)
        for letter in self.letters:
            os.makedirs(os.path.join(directory, letter), exist_ok=True)

    def build(self, tree):
        """tree: {"C/SRC/A.DAT": bytes, or None for a directory}; every file dated DEFAULT_MTIME."""
        world.build_tree(self.dir, tree)


class Case:
    """One boot: trees, the command, what the keyboard or the disks do to it,
    and the outcome the written behaviour gives."""

    def __init__(self, name, title, tree, command, code, says=(), start="C:\\", stdin=b"", moves=None,
                 consent=False, new_dirs=(), floppy=None, blkdebug=None, during=None, break_on=False,
                 done=None, timeout=120):
        self.name, self.title, self.tree, self.command = name, title, tree, command
        self.code, self.says, self.start, self.stdin = code, says, start, stdin
        self.moves, self.consent, self.new_dirs = moves or {}, consent, new_dirs
        self.floppy = floppy or {}          # "write_protected" / "empty"
        self.blkdebug = blkdebug or {}      # letter -> function(image target) giving the configuration
        self.during, self.break_on, self.done, self.timeout = during, break_on, done, timeout


def letters_of(case):
    letters = {rel[0] for rel in case.tree} | {case.start[0]}
    letters |= set(re.findall(r"\b([A-F]):", case.command))
    return sorted(letters)


def run_case(case, program):
    work = tempfile.mkdtemp(prefix="tarvex-realdos-")
    try:
        letters = letters_of(case)
        drives = Drives(os.path.join(work, "drives"), [l for l in letters if l != "B" or not case.floppy.get("empty")])
        drives.build(case.tree)
        before = world.Snapshot(drives)
        m = machine.Machine(os.path.join(work, "machine"))
        for letter in letters:
            folder = os.path.join(drives.dir, letter)
            if letter == "B":
                m.floppy("B", None if case.floppy.get("empty") else folder,
                         write_protected=case.floppy.get("write_protected", False),
                         empty=case.floppy.get("empty", False))
            elif letter != "A":
                drive = m.hard_disk(letter, folder)
                if letter in case.blkdebug:
                    drive.blkdebug = case.blkdebug[letter](drive.target)
        with open(program, "rb") as f:
            m.put(machine.RUN_DIR + "/TARVEX.COM", f.read())
        screen = [""]

        def during(session):
            case.during(session)
            # What the program wrote, from the screen, until the batch ends.
            while session.proc.poll() is None:
                try:
                    screen[0] = session.screen()
                except OSError:
                    break
                time.sleep(0.05)

        keyboard = case.during is not None
        step = machine.Step(f"A:\\{machine.RUN_DIR}\\TARVEX.COM {case.command}", case.start,
                            None if keyboard else case.stdin, redirect=not keyboard)
        m.run([step], during=during if keyboard else None, break_on=case.break_on, timeout=case.timeout)
        output = screen[0] if keyboard else step.output.decode("latin-1").replace("\r\n", "\n")
        for letter in drives.letters:
            m.read_back(letter, os.path.join(drives.dir, letter))
        after = world.Snapshot(drives)

        lines = [f"    exit code {step.code}; the program printed:"]
        shown = output.strip("\n").split("\n")
        if len(shown) > 12:
            shown = shown[:5] + [f"({len(shown) - 10} lines)"] + shown[-5:]
        lines += ["      | " + l for l in shown]
        problems = []
        if step.code != case.code:
            problems.append(f"exit code {step.code}, expected {case.code}" +
                            (f" (QEMU status {m.status})" if step.code is None else ""))
        for text in case.says:
            if text is None:
                if REPORT_RE.search(output):
                    problems.append("a report was written")
            elif text not in output:
                problems.append(f"the output lacks {text!r}")
        problems += invariant.check(before, after, case.moves, case.consent, case.new_dirs)
        if case.done:
            problems += case.done(before, after)
        if m.session_error:
            problems.append(f"the keyboard side failed: {m.session_error}")
        return ("FAIL" if problems else "PASS"), lines + ["    " + p for p in problems]
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------- the keyboard

def ctrl_c_at(question):
    """Ctrl-C once the screen shows the question."""
    def during(session):
        if not session.wait_for_screen(re.escape(question)):
            raise OSError(f"the question {question!r} never came")
        session.sendkey("ctrl-c")
    return during


def ctrl_c_after(text, seed):
    """Ctrl-C a random moment after the screen shows the text."""
    def during(session):
        if not session.wait_for_screen(re.escape(text)):
            raise OSError(f"{text!r} never came")
        time.sleep(random.Random(seed).uniform(0.1, 1.0))
        session.sendkey("ctrl-c")
    return during


# ---------------------------------------------------------------- the disks

def file_sectors(target, path):
    """The image sectors (absolute, for blkdebug) that hold a file's data, in order."""
    env = machine._mtools_env()
    info = subprocess.run(["minfo", "-i", target, "::"], capture_output=True, text=True, env=env).stdout

    def field(name):
        return int(re.search(re.escape(name) + r":\s*(\d+)", info).group(1))
    per_cluster = field("cluster size")
    first_data = (field("reserved (boot) sectors") + field("fats") * field("sectors per fat") +
                  field("max available root directory slots") * 32 // 512)
    chain = subprocess.run(["mshowfat", "-i", target, "::/" + path], capture_output=True, text=True,
                           env=env).stdout
    sectors = []
    for a, b in re.findall(r"(\d+)(?:-(\d+))?", chain.split(">")[0].split("<")[-1]):
        for cluster in range(int(a), int(b or a) + 1):
            start = first_data + (cluster - 2) * per_cluster
            sectors += range(start, start + per_cluster)
    offset = machine.PARTITION_SECTOR if "@@" in target else 0
    return [offset + s for s in sectors]


def blkdebug_error(kind, sector):
    return f"""[inject-error]
event = "{kind}_aio"
errno = "5"
sector = "{sector}"
once = "off"
"""


def read_error_in(path, fraction):
    """A read error at the sector that far into the file."""
    def config(target):
        sectors = file_sectors(target, path)
        return blkdebug_error("read", sectors[int(len(sectors) * fraction)])
    return config


def write_error_at(sector_in_data):
    """A write error at a sector of an empty disk's data area, where a new file's clusters go."""
    def config(target):
        first = file_sectors_probe(target)
        return blkdebug_error("write", first + sector_in_data)
    return config


def file_sectors_probe(target):
    """The image sector of the data area's first cluster."""
    env = machine._mtools_env()
    probe = os.path.join(os.path.dirname(target.split("@@")[0]), "probe.img")
    shutil.copyfile(target.split("@@")[0], probe)
    probe_target = probe + target[len(target.split("@@")[0]):]
    with open(probe + ".dat", "wb") as f:
        f.write(b"x")
    subprocess.run(["mcopy", "-i", probe_target, probe + ".dat", "::/PROBE.DAT"], check=True, env=env,
                   capture_output=True)
    sector = file_sectors(probe_target, "PROBE.DAT")[0]
    os.remove(probe)
    os.remove(probe + ".dat")
    return sector


# ---------------------------------------------------------------- the cases

FLOPPY_FREE = 1457664   # an empty 1.44 MB FAT12 floppy: 2847 clusters of 512 bytes


def whole(target, data):
    """The run finished the move: the target holds the bytes."""
    def done(before, after):
        state = after.files.get(target)
        return [] if state is not None and state.data == data else [f"{target} is not whole"]
    return done


def cases():
    small = world.pattern_bytes(3000, 1)
    big = world.pattern_bytes(2000000, 7)
    mid = world.pattern_bytes(300000, 3)
    many = {f"C/MANY/F{n:04d}.DAT": world.pattern_bytes(100 + n % 50, n % 256) for n in range(1000)}
    moved = {k: "C/OUT/" + k.split("/")[-1] for k in many}
    root = {f"D/R{n:04d}.TXT": b"%d" % n for n in range(512)}
    root_and_dir = dict({f"D/R{n:04d}.TXT": b"%d" % n for n in range(511)}, **{"D/DST/": None})
    return [
        # Ctrl-C: DOS calls int 23h, which ends the program at once with 255.
        Case("ctrl-c-replace", "Ctrl-C at the replace question", {"C/SRC/A.TXT": small, "D/A.TXT": b"old"},
             "C:\\SRC\\A.TXT D:\\", 255, ["Replace this file? <Y/N> ", None],
             moves={"C/SRC/A.TXT": "D/A.TXT"}, during=ctrl_c_at("<Y/N>")),
        Case("ctrl-c-menu", "Ctrl-C at the menu", {"C/SRC/A.TXT": small, "D/": None},
             "C:\\SRC\\A.TXT D:\\NEW", 255, ["0-Quit <0/1/2> ", None],
             moves={"C/SRC/A.TXT": "D/NEW/A.TXT"}, during=ctrl_c_at("<0/1/2>")),
        Case("ctrl-c-make-dir", "Ctrl-C at the make-directory question", {"C/SRC/A.TXT": small, "D/": None},
             "C:\\SRC\\*.TXT D:\\NEW", 255, ["Make new directory? <Y/N> ", None],
             moves={"C/SRC/A.TXT": "D/NEW/A.TXT"}, during=ctrl_c_at("<Y/N>")),
        Case("ctrl-c-copy", "Ctrl-C during a copy of several passes (BREAK ON)", {"C/BIG.DAT": big, "D/": None},
             "C:\\BIG.DAT D:\\", 255, ["C:\\BIG.DAT->D:\\BIG.DAT", None],
             moves={"C/BIG.DAT": "D/BIG.DAT"}, during=ctrl_c_after("BIG.DAT->", 1), break_on=True),
        # Critical errors: the handler fails the call without asking anyone.
        Case("write-protected-target", "a write-protected floppy as the target", {"C/A.TXT": small},
             "C:\\A.TXT B:\\", 4, ["C:\\A.TXT->B:\\A.TXT\n: unable to open/create file", "0 File(s) moved"],
             moves={"C/A.TXT": "B/A.TXT"}, floppy={"write_protected": True}),
        Case("read-error-source", "a read error in the middle of the source being copied",
             {"C/MID.DAT": mid, "D/": None}, "C:\\MID.DAT D:\\", 5, ["C:\\MID.DAT->D:\\MID.DAT", "0 File(s) moved"],
             moves={"C/MID.DAT": "D/MID.DAT"}, blkdebug={"C": read_error_in("MID.DAT", 0.5)}),
        Case("write-error-target", "a write error on the target", {"C/MID.DAT": mid, "D/": None},
             "C:\\MID.DAT D:\\", 6, ["C:\\MID.DAT->D:\\MID.DAT", "0 File(s) moved"],
             moves={"C/MID.DAT": "D/MID.DAT"}, blkdebug={"D": write_error_at(300)}),
        # Resolving the path is an untested operation: 150 + the critical
        # error's code, which FreeDOS gives as 12 (general failure) for
        # QEMU's drive without a disk, where MS-DOS says 2 (not ready).
        Case("no-disk-source", "a source on a drive with no disk in it", {"C/": None},
             "B:\\A.TXT C:\\", 162, ["Runtime error 162 at "], floppy={"empty": True}),
        Case("no-disk-target", "a target on a drive with no disk in it", {"C/A.TXT": small},
             "C:\\A.TXT B:\\", 162, ["Runtime error 162 at "], moves={"C/A.TXT": "B/A.TXT"},
             floppy={"empty": True}),
        # The limits of FAT.
        Case("root-full", "the target's root directory holds its 512 entries", dict(root, **{"C/A.TXT": small}),
             "C:\\A.TXT D:\\", 4, ["C:\\A.TXT->D:\\A.TXT\n: unable to open/create file", "0 File(s) moved"],
             moves={"C/A.TXT": "D/A.TXT"}),
        # The copy is written in the root and renamed into its directory;
        # with no room in the root it is written beside its target.
        Case("root-full-subdirectory", "a full root directory, the target in a subdirectory",
             dict(root_and_dir, **{"C/A.TXT": small}), "C:\\A.TXT D:\\DST", 0,
             ["C:\\A.TXT->D:\\DST\\A.TXT", "1 File(s) moved"], moves={"C/A.TXT": "D/DST/A.TXT"},
             done=whole("D/DST/A.TXT", small)),
        Case("disk-full", "a file one cluster larger than the floppy's free space",
             {"C/FULL.DAT": world.pattern_bytes(FLOPPY_FREE + 512, 5)}, "C:\\FULL.DAT B:\\", 6,
             ["C:\\FULL.DAT->B:\\FULL.DAT", "0 File(s) moved"], moves={"C/FULL.DAT": "B/FULL.DAT"}),
        Case("disk-exactly-full", "a file of exactly the floppy's free space",
             {"C/FULL.DAT": world.pattern_bytes(FLOPPY_FREE, 6)}, "C:\\FULL.DAT B:\\", 0,
             ["C:\\FULL.DAT->B:\\FULL.DAT", "1 File(s) moved"], moves={"C/FULL.DAT": "B/FULL.DAT"},
             done=whole("B/FULL.DAT", world.pattern_bytes(FLOPPY_FREE, 6))),
        # Renamed out of a directory that the search goes on reading: each
        # file once, in the directory's order.
        Case("thousand-files", "a directory of a thousand files moved to another directory",
             dict(many, **{"C/OUT/": None}), "C:\\MANY\\*.* C:\\OUT", 0,
             ["C:\\MANY\\F0000.DAT->C:\\OUT\\F0000.DAT\nC:\\MANY\\F0001.DAT",
              "C:\\MANY\\F0999.DAT->C:\\OUT\\F0999.DAT\n", "1000 File(s) moved"], moves=moved,
             done=lambda b, a: [f"{k} not moved" for k, t in moved.items() if t not in a.files], timeout=600),
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True, help="TARVEX.COM")
    ap.add_argument("--only", action="append", default=[], help="cases whose name matches; a glob, repeatable")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2), help="QEMU machines at once")
    args = ap.parse_args()
    missing = machine.qemu_missing()
    if missing:
        print(missing)
        return 0
    program = os.path.abspath(args.program)
    chosen = [c for c in cases() if not args.only or any(fnmatch.fnmatchcase(c.name, p) for p in args.only)]
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for case, (verdict, lines) in zip(chosen, pool.map(lambda c: run_case(c, program), chosen)):
            failed += verdict == "FAIL"
            print(f"{verdict} {case.name}: {case.title}")
            print("\n".join(lines))
            sys.stdout.flush()
    print(f"{len(chosen)} real-DOS cases on FreeDOS: {len(chosen) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
