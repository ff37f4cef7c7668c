#!/usr/bin/env python3
"""Runs the end-to-end scenarios against TARVEX.COM on the FreeDOS kernel in QEMU.

    run_freedos.py --program TARVEX.COM [--only NAME]... [--jobs N] DIR...

The same scenario files as the DOSBox runner, read by its parser (with the
DOS-only lines), and the same checks of CLONE on the program file. One boot
per scenario: each drive of the scenario is a FAT disk made from its tree
before (C: to F: hard disks; A: is the boot floppy, which also holds the
program, its input and its output in a directory of their own), and read
back afterwards. Everything is
compared, file dates included: the FreeDOS kernel keeps the date the program
sets, and it enforces the read-only attribute itself, as root or not.

Skipped: host-only scenarios, fault plans, and drive letters the machine
has no disk for (B:, G: and beyond).
"""

import argparse
import importlib.util
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
import machine  # noqa: E402
import skips  # noqa: E402

_spec = importlib.util.spec_from_file_location("run_dosbox", os.path.join(HERE, "..", "dosbox", "run_dosbox.py"))
dosbox = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(dosbox)
scn = dosbox.scn

TIMEOUT = 120
DISK_LETTERS = "ACDEF"


def run_scenario(sc, extras, args):
    if skip := dosbox.dos_skip(sc):
        return skip
    letters = scn.drive_letters(sc)
    others = sorted(set(letters) - set(DISK_LETTERS))
    if others:
        return "SKIP", [f"drive {others[0]}: has no disk on this machine"]
    work = tempfile.mkdtemp(prefix="tarvex-freedos-")
    try:
        roots = {l: os.path.join(work, "drive_" + l) for l in sorted(letters)}
        scn.build_before(sc, roots, [])
        m = machine.Machine(os.path.join(work, "machine"))
        for letter, root in roots.items():
            drive = m.floppy("A", root) if letter == "A" else m.hard_disk(letter, root)
            for (l, comps), flags in extras.attribs.items():
                if l == letter:
                    machine._mtools("mattrib", "-i", drive.target, *flags, "::/" + "/".join(comps))
        # In the run's own directory, out of the way of a scenario's A:.
        program = machine.RUN_DIR + "\\TARVEX.COM"
        with open(args.program, "rb") as f:
            m.put(program, f.read())
        env = {}
        catalogue = dosbox.catalogue_of(sc, args)
        if catalogue is not None:
            m.put(machine.RUN_DIR + "\\" + catalogue[0], catalogue[1])
            env = {"LANG": sc.lang.upper(), "NLSPATH": m.run_path}
        start = sc.start[0] + ":\\" + "\\".join(sc.start[1])
        [step] = m.run([machine.Step(f"A:\\{program} {sc.args}".rstrip(), start, sc.stdin, env=env)],
                       timeout=TIMEOUT)
        if step.code is None:
            return "FAIL", [f"no exit code: the batch did not finish (QEMU status {m.status})"] + \
                m.log.strip().splitlines()[-12:]
        problems = []
        if step.code != sc.exit:
            problems.append(f"exit code {step.code}, expected {sc.exit}")
        if sc.output is not None:
            expected = dosbox.expected_output(sc)
            if not scn.output_matches(expected, step.output):
                problems += scn.output_diff(expected, step.output)
        for letter, root in roots.items():
            m.read_back(letter, root)
        problems += scn.compare_trees(scn.expected_after(sc, set(roots)), scn.scan(roots))
        for letter in roots:
            if any(l == letter for l, _ in extras.attribs):
                problems += dosbox.check_attributes(sc, extras, letter, m.drives[letter].target)
        return ("FAIL" if problems else "PASS"), problems
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_clone(args, runs, expected, program_mode=None, changes=None, lang=None, altered=False):
    """The command tails on one program file, A:\\TARVEX.COM, in one boot
    (a read-only file when program_mode has no write bit; in the language
    `lang`, the marker altered before the first run, if asked)."""
    offset = dosbox.defaults_offset(args.program)
    work = tempfile.mkdtemp(prefix="tarvex-freedos-")
    try:
        m = machine.Machine(work)
        program = os.path.join(work, "TARVEX.COM")
        shutil.copyfile(args.program, program)
        if altered:
            dosbox.alter_marker(program, offset)
        with open(program, "rb") as f:
            before = f.read()
        m.put("TARVEX.COM", before)
        env = {}
        if lang:
            name, data = dosbox.built_catalogue(args, lang)
            m.put(name, data)
            env = {"LANG": lang.upper(), "NLSPATH": "A:\\"}
        if program_mode is not None and not program_mode & 0o200:
            machine._mtools("mattrib", "-i", m.floppy_image, "+r", "::/TARVEX.COM")
        steps = m.run([machine.Step(f"A:\\TARVEX.COM {r}".rstrip(), "A:\\", b"", env=env) for r in runs],
                      timeout=TIMEOUT)
        after = m.get("TARVEX.COM") or b""
        return dosbox.clone_verdict(runs, [(s.code, s.output) for s in steps],
                                    [(c, o.format(tool="A")) for c, o in expected],
                                    before, after, offset, changes, "cp850" if lang else "latin-1")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True, help="TARVEX.COM")
    ap.add_argument("--only", action="append", default=[],
                    help="run only scenarios whose name (or file name) matches; a glob, repeatable")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2), help="QEMU machines at once")
    ap.add_argument("dirs", nargs="+", help="directories of *.scn files")
    args = ap.parse_args()
    args.program = os.path.abspath(args.program)
    missing = machine.qemu_missing()
    if missing:
        return skips.whole(missing)
    scenarios, status = dosbox.scenario_set(args, check_clone)
    if scenarios is None:
        return status
    return dosbox.run_set(args, scenarios, run_scenario, "scenarios on FreeDOS")


if __name__ == "__main__":
    sys.exit(main())
