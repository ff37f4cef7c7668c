#!/usr/bin/env python3
"""Runs the end-to-end scenarios against TARVEX.COM in DOSBox.

    run_dosbox.py --program TARVEX.COM [--only NAME]... [--jobs N] DIR...

The scenario files (*.scn in each DIR, format in tests/scenarios/README.md)
are read by the host runner's own parser, so that both runners take every
scenario alike. Each scenario gets its drives as DOSBox mounts of temporary
directories, plus one tool drive (a letter the scenario never names) that
holds the program, the standard input, a batch file, the standard output
and the exit code. DOSBox runs headless; the batch file changes to the start
directory, runs the program with its input and output redirected inside
DOS, and writes the exit code found by a chain of "if errorlevel".

Skipped: host-only scenarios and fault plans (there is no fault build for
DOS). Run as root, DOSBox itself runs as the unprivileged user nobody, so
that a read-only file is refused as DOS refuses it.

DOSBox 0.74 is not DOS in one way that every cross-drive move shows: it
accepts the call that sets an open file's date and time (int 21h 5701h) and
ignores it. A file the program wrote during the run therefore has the date
of the run; for such files the date is reported as not checked instead of
compared. Every other date (renamed files, untouched files) is compared.

DOS-only scenarios (tests/dosbox/scenarios) may also carry lines
    dos-image: X        drive X: is a FAT disk image (imgmount), not a folder
    dos-attrib: PATH +h +s
which give files the hidden and system attributes that only such an image
can hold. They are taken out before the shared parser reads the file.
"""

import argparse
import concurrent.futures
import fnmatch
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 120
NOBODY = 65534

_spec = importlib.util.spec_from_file_location(
    "scenario_format", os.path.join(HERE, "..", "scenarios", "run.py"))
scn = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(scn)

CONFIG = """\
[sdl]
fullscreen=false
output=surface
autolock=false
[dosbox]
machine=svga_s3
memsize=16
[render]
frameskip=10
[cpu]
core=auto
cputype=auto
cycles=max
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=false
ems=false
umb=false
keyboardlayout=none
[ipx]
ipx=false
[autoexec]
"""


# ---------------------------------------------------------------- DOS-only extensions

class DosExtras:
    def __init__(self):
        self.images = set()
        self.attribs = {}  # (letter, comps) -> "+h +s" flags for mattrib


def read_scenarios(path, tmpdir):
    """Parses one .scn file; the DOS-only lines are taken out (as blank lines,
    keeping the line numbers) and applied to the scenario they stand in."""
    with open(path, encoding="latin-1") as f:
        lines = f.read().split("\n")
    extras_by_line, kept = [], []
    for n, line in enumerate(lines, 1):
        m = re.match(r"^(dos-image|dos-attrib):(.*)$", line.rstrip("\r"))
        if m:
            extras_by_line.append((n, m.group(1), m.group(2).strip()))
            kept.append("")
        else:
            kept.append(line)
    if not extras_by_line:
        return [(sc, DosExtras()) for sc in scn.parse_file(path)]
    filtered = os.path.join(tmpdir, os.path.basename(path))
    with open(filtered, "w", encoding="latin-1") as f:
        f.write("\n".join(kept))
    scenarios = scn.parse_file(filtered)
    starts = []
    for n, line in enumerate(lines, 1):
        m = re.match(r"^(===|\+\+\+)\s*([A-Za-z0-9_.-]+)\s*:", line)
        if m:
            starts.append((n, m.group(1), m.group(2)))
    extras = {sc.name: DosExtras() for sc in scenarios}
    base_of = {}
    base = None
    for n, kind, name in starts:
        if kind == "===":
            base = name
        base_of[name] = base
    for n, key, value in extras_by_line:
        owner = None
        for start, _, name in starts:
            if start < n:
                owner = name
        if owner is None:
            raise scn.FormatError(f"{os.path.basename(path)}:{n}: {key} outside a scenario")
        targets = [owner] if base_of[owner] != owner else [s for s, b in base_of.items() if b == owner]
        for t in targets:
            ex = extras[t]
            if key == "dos-image":
                for letter in value.split():
                    ex.images.add(letter)
            else:
                parts = value.split()
                letter, comps, _ = scn.parse_dos_path(parts[0], f"{path}:{n}")
                ex.attribs[(letter, comps)] = parts[1:]
    return [(sc, extras[sc.name]) for sc in scenarios]


# ---------------------------------------------------------------- one run

def tool_letter(sc, letters):
    """A drive letter for the program's own drive that the scenario never names."""
    text = sc.args + " " + " ".join(sc.output[1] if sc.output else [])
    named = {m.upper() for m in re.findall(r"([A-Za-z]):", text)}
    for letter in "YXWVUTSRQPONMLKJIHG":
        if letter not in letters and letter not in named and letter not in sc.missing:
            return letter
    raise scn.FormatError(f"{sc.source}: {sc.name}: no free drive letter for the program")


def batch_file(sc, tool, args):
    start_letter, start_comps = sc.start
    lines = ["@echo off", f"{start_letter}:", "cd \\" + "\\".join(start_comps)]
    # The batch processor takes "%" for itself.
    tail = args.replace("%", "%%")
    lines.append(f"{tool}:\\TARVEX.COM {tail}".rstrip() + f" <{tool}:\\STDIN.TXT >{tool}:\\OUT.TXT")
    # "if errorlevel N" holds for every code from N up: the first one that
    # holds, counting down, is the code.
    lines += [f"if errorlevel {v} goto e{v}" for v in range(255, -1, -1)]
    for v in range(255, -1, -1):
        lines += [f":e{v}", f"echo {v}>{tool}:\\RC.TXT", "goto end"]
    lines.append(":end")
    return "\r\n".join(lines) + "\r\n"


def make_image(folder, image, attribs, letter):
    """A 1.44 MB FAT floppy image holding the folder's tree, dates kept."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")
    subprocess.run(["mformat", "-i", image, "-f", "1440", "::"], check=True, capture_output=True, env=env)
    for name in sorted(os.listdir(folder)):
        subprocess.run(["mcopy", "-i", image, "-s", "-m", "-Q", os.path.join(folder, name), "::"],
                       check=True, capture_output=True, env=env)
    for (l, comps), flags in attribs.items():
        if l == letter:
            subprocess.run(["mattrib", "-i", image] + flags + ["::/" + "/".join(comps)],
                           check=True, capture_output=True, env=env)


def unpack_image(image, folder):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")
    shutil.rmtree(folder)
    os.mkdir(folder)
    listing = subprocess.run(["mdir", "-i", image, "-b", "::"], capture_output=True, env=env)
    if listing.returncode == 0 and listing.stdout.strip():
        subprocess.run(["mcopy", "-i", image, "-s", "-m", "-n", "-Q", "::/*", folder],
                       check=True, capture_output=True, env=env)


def image_attributes(image):
    """(comps) -> set of attribute letters, for files of the image."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")
    out = subprocess.run(["mattrib", "-i", image, "-/", "::"], capture_output=True, env=env).stdout
    result = {}
    for line in out.decode("latin-1").splitlines():
        m = re.match(r"^(.{4,}?)\s+::/(.*)$", line)
        if m:
            result[tuple(m.group(2).split("/"))] = {c for c in m.group(1) if c in "AHSR"}
    return result


def chown_tree(path, uid):
    for dirpath, dirnames, filenames in os.walk(path):
        os.chown(dirpath, uid, uid)
        for name in filenames:
            os.chown(os.path.join(dirpath, name), uid, uid)


def run_scenario(sc, extras, args):
    if "host-only" in sc.marks:
        return "SKIP", ["host-only"]
    if sc.faults is not None:
        return "SKIP", ["fault plan: no fault build for DOS"]
    letters = scn.drive_letters(sc)
    tool = tool_letter(sc, letters)
    work = tempfile.mkdtemp(prefix="tarvex-dosbox-")
    try:
        roots = {l: os.path.join(work, "drive_" + l) for l in sorted(letters)}
        scn.build_before(sc, roots, [])
        tooldir = os.path.join(work, "tool")
        os.mkdir(tooldir)
        shutil.copyfile(args.program, os.path.join(tooldir, "TARVEX.COM"))
        with open(os.path.join(tooldir, "STDIN.TXT"), "wb") as f:
            f.write(sc.stdin)
        with open(os.path.join(tooldir, "RUN.BAT"), "w", encoding="latin-1", newline="") as f:
            f.write(batch_file(sc, tool, sc.args))

        images = {}
        for letter in sorted(extras.images):
            images[letter] = os.path.join(work, f"drive_{letter}.img")
            make_image(roots[letter], images[letter], extras.attribs, letter)

        mounts = []
        for letter in sorted(letters):
            if letter in images:
                mounts.append(f"imgmount {letter} {images[letter]} -t floppy")
            else:
                mounts.append(f"mount {letter} {roots[letter]}")
        mounts.append(f"mount {tool} {tooldir}")
        conf = os.path.join(work, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(CONFIG + "\n".join(mounts + [f"{tool}:", f"call {tool}:\\RUN.BAT", "exit"]) + "\n")

        home = os.path.join(work, "home")
        os.mkdir(home)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TARVEX_", "SDL_"))}
        env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home)
        command = [args.dosbox, "-conf", conf]
        if os.geteuid() == 0:
            chown_tree(work, NOBODY)
            command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + command
        started = time.time()
        try:
            proc = subprocess.run(command, env=env, cwd=work, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return "FAIL", [f"DOSBox did not end within {TIMEOUT} seconds"]

        problems = []
        rc_path = os.path.join(tooldir, "RC.TXT")
        if not os.path.exists(rc_path):
            log = proc.stdout.decode("latin-1", "replace").strip().splitlines()[-3:]
            return "FAIL", ["no exit code: the batch file did not finish"] + log
        with open(rc_path, "rb") as f:
            code = int(f.read().strip() or b"-1")
        if code != sc.exit:
            problems.append(f"exit code {code}, expected {sc.exit}")
        out_path = os.path.join(tooldir, "OUT.TXT")
        output = open(out_path, "rb").read() if os.path.exists(out_path) else b""
        if sc.output is not None:
            expected = scn.expected_output(sc)
            if not scn.output_matches(expected, output):
                problems += scn.output_diff(expected, output)

        for letter, image in images.items():
            unpack_image(image, roots[letter])
        expected_tree = scn.expected_after(sc, set(roots))
        found = scn.scan(roots)
        # Files the program wrote in this run: DOSBox could not date them.
        for key, spec in found.files.items():
            exp = expected_tree.files.get(key)
            if exp is None or exp.date is None or exp.date == spec.date:
                continue
            path = scn.host_path(roots, *key)
            if os.stat(path).st_mtime >= started - 2:
                exp.date = None
        problems += scn.compare_trees(expected_tree, found)
        for letter, image in images.items():
            problems += check_attributes(sc, extras, letter, image)
        return ("FAIL" if problems else "PASS"), problems
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_attributes(sc, extras, letter, image):
    """Hidden and system files must keep their attributes wherever they end."""
    wanted = {}
    for (l, comps), flags in extras.attribs.items():
        if l == letter:
            wanted[comps] = {f[1].upper() for f in flags if f.startswith("+")}
    problems = []
    found = image_attributes(image)
    expected_files = {c for (l, c) in (sc.after.files if sc.after else {}) if l == letter}
    for comps, attrs in found.items():
        if comps in wanted and comps in expected_files and not wanted[comps] <= attrs:
            problems.append(f"{letter}:\\{chr(92).join(comps)}: attributes {''.join(sorted(attrs))}, "
                            f"expected {''.join(sorted(wanted[comps]))} kept")
    return problems


# ---------------------------------------------------------------- the set

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True, help="TARVEX.COM")
    ap.add_argument("--only", action="append", default=[],
                    help="run only scenarios whose name (or file name) matches; a glob, repeatable")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2),
                    help="DOSBox instances at once")
    ap.add_argument("--dosbox", default="dosbox", help="the DOSBox program")
    ap.add_argument("dirs", nargs="+", help="directories of *.scn files")
    args = ap.parse_args()
    args.program = os.path.abspath(args.program)
    if shutil.which(args.dosbox) is None:
        print(f"{args.dosbox} not found: install the Debian package dosbox (scripts/install-deps does)")
        return 1

    tmp = tempfile.mkdtemp(prefix="tarvex-dosbox-scn-")
    scenarios, names = [], set()
    try:
        for d in args.dirs:
            if not os.path.isdir(d):
                continue
            for fn in sorted(os.listdir(d)):
                if not fn.endswith(".scn"):
                    continue
                for sc, extras in read_scenarios(os.path.join(d, fn), tmp):
                    if sc.name in names:
                        raise scn.FormatError(f"{sc.source}: scenario name {sc.name} used twice")
                    names.add(sc.name)
                    sc.file = fn[:-4]
                    scenarios.append((sc, extras))
    except scn.FormatError as e:
        print(f"scenario format error: {e}")
        return 2
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if args.only:
        scenarios = [(sc, ex) for sc, ex in scenarios
                     if any(fnmatch.fnmatchcase(sc.name, p) or fnmatch.fnmatchcase(sc.file, p)
                            for p in args.only)]
        if not scenarios:
            print("no scenario matches --only")
            return 2

    def one(item):
        sc, extras = item
        try:
            return run_scenario(sc, extras, args)
        except (scn.FormatError, OSError, subprocess.CalledProcessError, ValueError) as e:
            return "FAIL", [f"could not run: {e}"]

    counts = {"PASS": 0, "FAIL": 0, "SKIP": 0}
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for (sc, _), (verdict, notes) in zip(scenarios, pool.map(one, scenarios)):
            counts[verdict] += 1
            print(f"{verdict} {sc.name}: {sc.title}" + (f" ({notes[0]})" if verdict == "SKIP" else ""))
            if verdict == "FAIL":
                for n in notes:
                    print("    " + n)
            sys.stdout.flush()
    took = time.monotonic() - started
    print(f"{len(scenarios)} scenarios in DOSBox: {counts['PASS']} passed, {counts['FAIL']} failed, "
          f"{counts['SKIP']} skipped ({took:.1f} s)")
    return 1 if counts["FAIL"] else 0


if __name__ == "__main__":
    sys.exit(main())
