#!/usr/bin/env python3
"""TARVEX.COM, running on FreeDOS, holds its image: the code and constant
data behind the head are those of TARVEX.bin byte for byte. The build only
proves that the packer's own model of the unpacker gives the image; this
proves it of the unpacker that runs, for every byte, not only for the code
the other tests happen to reach. One boot: the program is stopped at its
replace question while the machine's memory is saved.

    unpacked.py --program build/TARVEX.COM    (TARVEX.bin, TARVEX.elf beside it)
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import machine  # noqa: E402
import skips  # noqa: E402


def constant_part(elf):
    """The image's offsets from _start (behind the head, whose settings the
    run changes) to the start of .data."""
    symbols = subprocess.run(["nm", "-P", elf], check=True, capture_output=True, text=True).stdout
    start = next(int(f[2], 16) for f in (l.split() for l in symbols.splitlines()) if f[0] == "_start")
    sections = subprocess.run(["size", "-A", elf], check=True, capture_output=True, text=True).stdout
    data = next(int(f[2]) for f in (l.split() for l in sections.splitlines()) if f and f[0] == ".data")
    return start - 0x100, data - 0x100


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="TARVEX.COM")
    args = parser.parse_args()
    if machine.qemu_missing():
        return skips.whole(machine.qemu_missing())
    stem = os.path.splitext(args.program)[0]
    with open(stem + ".bin", "rb") as f:
        image = f.read()
    begin, end = constant_part(stem + ".elf")
    work = tempfile.mkdtemp(prefix="tarvex-fd-unpacked-")
    try:
        c = os.path.join(work, "C")
        os.makedirs(os.path.join(c, "B"))
        for name in ("A.TXT", "B/A.TXT"):
            with open(os.path.join(c, name), "wb") as f:
                f.write(b"a\r\n")
        m = machine.Machine(os.path.join(work, "machine"))
        m.hard_disk("C", c)
        with open(args.program, "rb") as f:
            m.put("TARVEX.COM", f.read())
        memory = os.path.join(work, "memory.bin")

        def during(session):
            session.wait_for_screen("Replace this file")
            session.monitor(f'pmemsave 0 0xA0000 "{memory}"')
            session.sendkey("n")
            session.sendkey("ret")

        [step] = m.run([machine.Step("A:\\TARVEX.COM C:\\A.TXT C:\\B", stdin=None, redirect=False)],
                       during=during)
        if m.session_error or not os.path.exists(memory):
            print(f"FAIL no memory saved at the question: {m.session_error!r}\n{m.log[-2000:]}")
            return 1
        with open(memory, "rb") as f:
            saved = f.read()
        # The program's segment: a PSP (int 20h at its start) with the head's
        # block behind the first jump at 100h.
        block = image[3:begin]
        places = [p for p in range(0, len(saved) - 0x100 - len(image), 16)
                  if saved[p:p + 2] == b"\xcd\x20" and saved[p + 0x103:p + 0x100 + begin] == block]
        problems = []
        if len(places) != 1:
            problems.append(f"the program's head found {len(places)} times in memory")
        for p in places:
            running = saved[p + 0x100:p + 0x100 + end]
            wrong = [i for i in range(begin, end) if running[i] != image[i]]
            if wrong:
                problems.append(f"{len(wrong)} bytes differ from TARVEX.bin, the first at "
                                + ", ".join(f"{i + 0x100:#x}" for i in wrong[:8]))
        for problem in problems:
            print("FAIL " + problem)
        print(f"freedos unpacked: {end - begin} bytes of code and constants "
              + ("FAILED" if problems else "as in TARVEX.bin"))
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
