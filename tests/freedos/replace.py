#!/usr/bin/env python3
"""TARVEX.COM replacing files on FreeDOS, a kernel that keeps the dates the
program sets and enforces read-only: within a drive (the old file renamed
aside, the source in, the aside deleted) and across drives (the copy written
hidden as TVX$nnnn.$$$ in the drive's root, committed, then named), and a read-only target that
is refused. One boot; afterwards every file whole and dated, no temporary
left, no attribute changed.

    replace.py --dos-program build/TARVEX.COM
"""

import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "reliability"))
import machine  # noqa: E402
import skips  # noqa: E402
import world  # noqa: E402

# Each file: (bytes, modification time, read-only).
BEFORE = {
    "C/SRC/A.TXT": (b"new A\r\n", 700000000, False),
    "C/DST/A.TXT": (b"old A\r\n", 600000000, False),
    "C/SRC/B.DAT": (b"new B, several blocks " * 5000, 800000000, False),
    "D/DST/B.DAT": (b"old B\r\n", 600000000, False),
    "C/SRC/C.TXT": (b"new C\r\n", 900000000, False),
    "C/SRC/R.TXT": (b"R\r\n", 700000000, False),
    "D/RO/R.TXT": (b"a read-only R\r\n", 600000000, True),
}
STEPS = [
    (r"A:\TARVEX.COM C:\SRC\A.TXT C:\DST /N", 0),
    (r"A:\TARVEX.COM C:\SRC\B.DAT D:\DST /N", 0),
    (r"A:\TARVEX.COM C:\SRC\C.TXT D:\DST", 0),
    (r"A:\TARVEX.COM C:\SRC\R.TXT D:\RO /N", 4),
]
AFTER = {
    "C/DST/A.TXT": BEFORE["C/SRC/A.TXT"],
    "D/DST/B.DAT": BEFORE["C/SRC/B.DAT"],
    "D/DST/C.TXT": BEFORE["C/SRC/C.TXT"],
    "C/SRC/R.TXT": BEFORE["C/SRC/R.TXT"],
    "D/RO/R.TXT": BEFORE["D/RO/R.TXT"],
}


def build(root):
    for letter in "CD":
        os.makedirs(os.path.join(root, letter, "DST"), exist_ok=True)
    for rel, (data, when, ro) in BEFORE.items():
        world.put_file(os.path.join(root, rel), data, when, ro)


def tree(root):
    found = {}
    for base, _, files in os.walk(root):
        for name in files:
            path = os.path.join(base, name)
            st = os.stat(path)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = (f.read(), int(st.st_mtime) // 2 * 2, not st.st_mode & 0o200)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dos-program", required=True)
    args = parser.parse_args()
    if machine.qemu_missing():
        return skips.whole(machine.qemu_missing())
    work = tempfile.mkdtemp(prefix="tarvex-fd-replace-")
    try:
        trees = os.path.join(work, "trees")
        build(trees)
        m = machine.Machine(os.path.join(work, "machine"))
        for letter in "CD":
            m.hard_disk(letter, os.path.join(trees, letter))
        with open(args.dos_program, "rb") as f:
            m.put("TARVEX.COM", f.read())
        steps = m.run([machine.Step(command) for command, _ in STEPS])
        problems = []
        for (command, code), step in zip(STEPS, steps):
            if step.code != code:
                problems.append(f"{command}: exit code {step.code}, expected {code}: {step.output!r}")
        for letter in "CD":
            m.read_back(letter, os.path.join(trees, letter))
        got = tree(trees)
        want = {rel: (data, when // 2 * 2, ro) for rel, (data, when, ro) in AFTER.items()}
        for rel in sorted(set(got) | set(want)):
            if got.get(rel) != want.get(rel):
                g, w = got.get(rel), want.get(rel)
                problems.append(f"{rel}: " + ("unexpected" if w is None else "missing" if g is None else
                                              f"{len(g[0])} bytes, time {g[1]}, ro {g[2]}; "
                                              f"expected {len(w[0])}, {w[1]}, {w[2]}"))
        for rel, letters in machine.attributes(m.drives["D"].target).items():
            if "H" in letters or "S" in letters:
                problems.append(f"D:{rel} has attributes {sorted(letters)}")
        for p in problems:
            print("FAIL " + p)
        print(f"freedos replace: {len(STEPS)} moves, {'FAILED' if problems else 'every file whole and dated'}")
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
