#!/usr/bin/env python3
"""Nothing lost around the move, on the real conditions that other
processes and the host's file systems give: a writer appending to a source
while it is copied, a second view of one directory under another device
number (bindfs), an unprivileged user whose source directory is not
writable, the program's own output redirected into its target, and private
or executable files that must keep their owner and mode. Each case ends with
the one invariant.

    safety.py --program PATH --faults PATH

Root is needed for most cases (chown, setpriv, tmpfs, bindfs); without it
they are skipped with a notice.
"""

import argparse
import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import invariant  # noqa: E402
import world as worlds  # noqa: E402
from world import pattern_bytes  # noqa: E402

NOBODY, NOGROUP = 65534, 65534
CASES = []


def case(needs=()):
    def register(func):
        CASES.append((func, needs))
        return func
    return register


def judge(w, before, outside, result, exit, says=(), moves=None, consent=False, captured=True):
    code, out, err = result
    after = w.snapshot()
    problems = worlds.outcome_problems(code, out, err, captured)
    if code != exit:
        problems.append(f"exit code {code}, expected {exit}")
    for text in says:
        if text.encode("latin-1") not in out:
            problems.append(f"output lacks {text!r}")
    if problems and captured:
        problems.append("output: " + out.decode("latin-1").replace("\r\n", " | "))
    return problems + invariant.check(before, after, moves, consent, (), outside, w.outside())


def mode_owner(path):
    st = os.stat(path)
    return st.st_mode & 0o7777, st.st_uid, st.st_gid


# ------------------------------------------------------------------ the cases

@case(needs=("root",))
def writer_appends_during_the_copy(s, w):
    """A real writer appends to the source while a copy of many passes (a
    heap of 512 bytes) reads it: the source is kept, whole, with status 7,
    and the copy holds what was read, a prefix of it."""
    src = w.host("C/SRC/GROWS.DAT")
    w.build({"C/SRC/GROWS.DAT": pattern_bytes(4_000_000, 3), "D/DST": None})
    before, outside = w.snapshot(), w.outside()
    stop = threading.Event()

    def append():
        with open(src, "ab", buffering=0) as f:
            while not stop.is_set():
                f.write(b"appended while the copy ran\r\n")
                time.sleep(0.001)

    writer = threading.Thread(target=append)
    writer.start()
    try:
        result = w.run(s.programs["faults"], [r"C:\SRC\GROWS.DAT", r"D:\DST"], faults="maxavail=512")
    finally:
        stop.set()
        writer.join()
    # The writer's bytes are the source now; the copy may only be a prefix.
    before.files["C/SRC/GROWS.DAT"] = w.snapshot().files["C/SRC/GROWS.DAT"]
    return judge(w, before, outside, result, 7, [r"C:\SRC\GROWS.DAT: unable to delete file", "0 File(s) moved"],
                 moves={"C/SRC/GROWS.DAT": "D/DST/GROWS.DAT"})


def bindfs_view(w):
    """Drive D: is a bindfs view of drive C:'s directory: one directory under
    a second device number, which no same-file test can see through."""
    subprocess.run(["bindfs", "-o", "nonempty", "--no-allow-other", w.host("C"), w.host("D")], check=True)
    w.mounts.append(w.host("D"))


@case(needs=("root", "bindfs"))
def bindfs_alias_single(s, w):
    """C:\\SRC\\A.DAT moved onto D:\\SRC\\A.DAT, the same file seen through
    bindfs: the copy takes the name, and the source (now that copy) stays."""
    w.build({"C/SRC/A.DAT": pattern_bytes(300_000, 4), "C/SRC/B.DAT": pattern_bytes(5000, 5)})
    bindfs_view(w)
    before, outside = w.snapshot(), w.outside()
    result = w.run(s.programs["tarvex"], [r"C:\SRC\A.DAT", r"D:\SRC", "/N"])
    return judge(w, before, outside, result, 7, [r"C:\SRC\A.DAT: unable to delete file"])


@case(needs=("root", "bindfs"))
def bindfs_alias_wildcard(s, w):
    """The same for a wildcard run: it ends at the first file, nothing lost."""
    w.build({"C/SRC/A.DAT": pattern_bytes(300_000, 6), "C/SRC/B.DAT": pattern_bytes(5000, 7)})
    bindfs_view(w)
    before, outside = w.snapshot(), w.outside()
    result = w.run(s.programs["tarvex"], [r"C:\SRC\*.*", r"D:\SRC", "/N"])
    return judge(w, before, outside, result, 7, ["unable to delete file"])


def as_nobody(s, w, writable=()):
    """The world handed to the unprivileged user, every directory read-only
    to it but those named."""
    for path in (s.root, os.path.dirname(w.dir), w.dir, s.bin):
        os.chmod(path, 0o755)
    for base, dirs, files in os.walk(w.dir):
        for name in dirs + files:
            os.lchown(os.path.join(base, name), NOBODY, NOGROUP)
        os.lchown(base, NOBODY, NOGROUP)
    for base, dirs, _ in os.walk(w.dir):
        for name in dirs:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, w.dir)
            os.chmod(path, 0o755 if rel in writable or rel in w.letters else 0o555)


def setpriv(s, program):
    return ["--reuid=%d" % NOBODY, "--regid=%d" % NOGROUP, "--clear-groups", s.programs[program]]


@case(needs=("root",))
def unprivileged_same_drive_replace(s, w):
    """An unprivileged user whose source directory is not writable: the
    rename is refused by the host, which is no existing target; the target
    that does exist stays (no consent is given to the checker)."""
    w.build({"C/SRC/A.DAT": b"new A\r\n", "C/DST/A.DAT": b"old A\r\n", "C/DST/B.DAT": b"old B\r\n"})
    as_nobody(s, w, writable=("C/DST",))
    before, outside = w.snapshot(), w.outside()
    result = w.run("setpriv", setpriv(s, "tarvex") + [r"C:\SRC\A.DAT", r"C:\DST", "/N"])
    return judge(w, before, outside, result, 11, [": Non-specific error moving file", "0 File(s) moved"])


@case(needs=("root",))
def unprivileged_cross_drive(s, w):
    """The same user across drives: the copy is made, the source cannot go,
    status 7, both whole."""
    w.build({"C/SRC/A.DAT": pattern_bytes(70000, 8), "D/DST": None})
    as_nobody(s, w, writable=("D/DST",))
    before, outside = w.snapshot(), w.outside()
    result = w.run("setpriv", setpriv(s, "tarvex") + [r"C:\SRC\A.DAT", r"D:\DST"])
    return judge(w, before, outside, result, 7, [r"C:\SRC\A.DAT: unable to delete file"],
                 moves={"C/SRC/A.DAT": "D/DST/A.DAT"})


@case()
def output_redirected_into_the_target(s, w):
    """tarvex C:\\A.TXT D:\\ /N > d/A.TXT: the shell empties the old target
    and points the output at it; the copy takes the name whole, and the
    program's lines go to the file the name no longer holds."""
    w.build({"C/A.TXT": pattern_bytes(100_000, 9), "D/A.TXT": b"the old target\r\n"})
    before, outside = w.snapshot(), w.outside()
    with open(w.host("D/A.TXT"), "wb") as out:
        result = w.run(s.programs["tarvex"], [r"C:\A.TXT", "D:\\", "/N"], stdout=out)
    problems = judge(w, before, outside, (result[0], b"", result[2]), 0, moves={"C/A.TXT": "D/A.TXT"},
                     consent=True, captured=False)
    with open(w.host("D/A.TXT"), "rb") as f:
        if f.read() != before.files["C/A.TXT"].data:
            problems.append("D/A.TXT does not hold the moved file")
    return problems


@case(needs=("root",))
def owner_and_mode_kept(s, w):
    """A private file of another user arrives private and still that user's,
    an executable stays executable, a file open to all keeps the bits the
    umask would take: across drives, and inside one drive across a mount
    point."""
    w.mount_tmpfs("C/MNT", "1m")
    tree = {"C/SRC/P.DAT": b"private\r\n", "C/SRC/X.SH": b"#!/bin/sh\r\n", "C/SRC/W.DAT": b"all\r\n", "D/DST": None}
    w.build(tree)
    os.chown(w.host("C/SRC/P.DAT"), NOBODY, NOGROUP)
    os.chmod(w.host("C/SRC/P.DAT"), 0o600)
    os.chmod(w.host("C/SRC/X.SH"), 0o755)
    os.chmod(w.host("C/SRC/W.DAT"), 0o666)
    modes = {"P.DAT": (0o600, NOBODY, NOGROUP), "X.SH": (0o755, 0, 0), "W.DAT": (0o666, 0, 0)}
    problems = []
    umask = os.umask(0o022)
    for target, rel in ((r"D:\DST", "D/DST"), (r"C:\MNT", "C/MNT")):
        before, outside = w.snapshot(), w.outside()
        result = w.run(s.programs["tarvex"], [r"C:\SRC\*.*", target])
        problems += judge(w, before, outside, result, 0, ["3 File(s) moved"],
                          moves={f"C/SRC/{name}": f"{rel}/{name}" for name in modes})
        for name, want in modes.items():
            got = mode_owner(w.host(f"{rel}/{name}"))
            if got != want:
                problems.append(f"{rel}/{name}: mode and owner {oct(got[0])} {got[1]}:{got[2]}, "
                                f"expected {oct(want[0])} {want[1]}:{want[2]}")
        # Back for the second round.
        for name in modes:
            shutil.move(w.host(f"{rel}/{name}"), w.host(f"C/SRC/{name}"))
    os.umask(umask)
    return problems


# ------------------------------------------------------------------ running

def missing(needs):
    if "root" in needs and not worlds.is_root():
        return "needs root"
    if "bindfs" in needs and (shutil.which("bindfs") is None or not os.path.exists("/dev/fuse")):
        return "needs bindfs and /dev/fuse"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--faults", required=True)
    args = parser.parse_args()
    session = worlds.Session({"tarvex": args.program, "faults": args.faults})
    failed = skipped = 0
    try:
        for func, needs in CASES:
            reason = missing(needs)
            if reason:
                print(f"SKIP {func.__name__} ({reason})")
                skipped += 1
                continue
            w = session.world()
            try:
                problems = func(session, w)
            except (OSError, subprocess.SubprocessError) as e:
                problems = [f"the case could not be set up or run: {e}"]
            finally:
                w.close()
            print(("FAIL " if problems else "PASS ") + func.__name__)
            for p in problems:
                print("     " + p)
            failed += bool(problems)
    finally:
        session.close()
    print(f"safety: {len(CASES)} cases, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
