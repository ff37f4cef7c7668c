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

# The shared parser is loaded from the scenario directory, which is not ours
# to leave byte code in.
sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 120
NOBODY = 65534
ARGS = None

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
    scenarios = scn.parse_file(filtered, shown=path)
    starts = []
    for n, line in enumerate(lines, 1):
        m = re.match(r"^(===|\+\+\+)\s*([A-Za-z0-9_.-]+)\s*:", line)
        if m:
            starts.append((n, m.group(1), m.group(2)))
    # Each scenario's own lines; a variant that gives none of a key takes
    # its base's, as with every other key.
    own = {name: {} for _, _, name in starts}
    base_of, base = {}, None
    for n, kind, name in starts:
        base = name if kind == "===" else base
        base_of[name] = base
    for n, key, value in extras_by_line:
        owner = None
        for start, _, name in starts:
            if start < n:
                owner = name
        if owner is None:
            raise scn.FormatError(f"{scn.shown_path(path)}:{n}: {key} outside a scenario")
        own[owner].setdefault(key, []).append((n, value))
    extras = {}
    for sc in scenarios:
        lines = dict(own[base_of[sc.name]])
        lines.update(own[sc.name])
        ex = DosExtras()
        for n, value in lines.get("dos-image", []):
            ex.images |= set(value.split())
        for n, value in lines.get("dos-attrib", []):
            parts = value.split()
            letter, comps, _ = scn.parse_dos_path(parts[0], f"{scn.shown_path(path)}:{n}")
            ex.attribs[(letter, comps)] = parts[1:]
        extras[sc.name] = ex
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


def batch_file(start, tool, runs, env=None):
    """The batch file: the environment variables `env`, to the start
    directory, then each run, its exit code in RCn.TXT and its output in
    OUTn.TXT (n from 1)."""
    start_letter, start_comps = start
    lines = ["@echo off"] + [f"set {k}={v}" for k, v in (env or {}).items()]
    lines += [f"{start_letter}:", "cd \\" + "\\".join(start_comps)]
    for n, args in enumerate(runs, 1):
        # The batch processor takes "%" for itself.
        tail = args.replace("%", "%%")
        lines.append(f"{tool}:\\TARVEX.COM {tail}".rstrip() + f" <{tool}:\\STDIN.TXT >{tool}:\\OUT{n}.TXT")
        # "if errorlevel N" holds for every code from N up: the first one
        # that holds, counting down, is the code.
        lines += [f"if errorlevel {v} goto r{n}e{v}" for v in range(255, -1, -1)]
        for v in range(255, -1, -1):
            lines += [f":r{n}e{v}", f"echo {v}>{tool}:\\RC{n}.TXT", f"goto r{n}end"]
        lines.append(f":r{n}end")
    return "\r\n".join(lines) + "\r\n"


def run_dosbox(work, tooldir, tool, mounts, start, runs, program_mode=None, env=None):
    """Runs the batch of runs in one DOSBox; gives [(exit code or None, output)] and DOSBox's log."""
    with open(os.path.join(tooldir, "RUN.BAT"), "w", encoding="latin-1", newline="") as f:
        f.write(batch_file(start, tool, runs, env))
    mounts = mounts + [f"mount {tool} {tooldir}"]
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(CONFIG + "\n".join(mounts + [f"{tool}:", f"call {tool}:\\RUN.BAT", "exit"]) + "\n")
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TARVEX_", "SDL_"))}
    env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home)
    command = [ARGS.dosbox, "-conf", conf]
    if os.geteuid() == 0:
        # Root's DOSBox opens and deletes read-only files; nobody's does not.
        chown_tree(work, NOBODY)
        command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + command
    if program_mode is not None:
        os.chmod(os.path.join(tooldir, "TARVEX.COM"), program_mode)
    proc = subprocess.run(command, env=env, cwd=work, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=TIMEOUT)
    results = []
    for n in range(1, len(runs) + 1):
        code = None
        rc_path = os.path.join(tooldir, f"RC{n}.TXT")
        if os.path.exists(rc_path):
            with open(rc_path, "rb") as f:
                text = f.read().strip()
            code = int(text) if text.isdigit() else None
        out_path = os.path.join(tooldir, f"OUT{n}.TXT")
        output = open(out_path, "rb").read() if os.path.exists(out_path) else b""
        results.append((code, output))
    return results, proc.stdout.decode("latin-1", "replace")


def make_image(folder, image, attribs, letter):
    """A 1.44 MB FAT floppy image holding the folder's tree, dates kept."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")
    subprocess.run(["mformat", "-C", "-i", image, "-f", "1440", "::"], check=True, capture_output=True, env=env)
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


def catalogue_of(sc, args):
    """The DOS catalogue a scenario's language takes: its own of
    tests/scenarios/catalogues, else the one the build made beside the
    program (nls/TARVEX.LL). (file name, bytes), or None without a language."""
    if sc.lang is None:
        if sc.catalogue is not None:
            raise scn.FormatError(f"{sc.source}: {sc.name}: catalogue: needs lang:")
        return None
    name = "TARVEX." + sc.lang.upper()
    path = (os.path.join(scn.CATALOGUES, sc.catalogue + ".nls") if sc.catalogue is not None else
            os.path.join(os.path.dirname(args.program), "nls", name))
    with open(path, "rb") as f:
        return name, f.read()


def expected_output(sc):
    """The output a DOS gives: a language's scenario is written in UTF-8, as
    Linux shows it, and DOS shows it in code page 850."""
    expected = scn.expected_output(sc)
    return expected.decode("utf-8").encode("cp850") if sc.lang is not None else expected


def dos_skip(sc):
    """Why a scenario cannot run on a DOS machine at all, or None."""
    if "host-only" in sc.marks:
        return "SKIP", ["host-only"]
    if sc.faults is not None:
        return "SKIP", ["fault plan: no fault build for DOS"]
    return None


def run_scenario(sc, extras, args):
    if skip := dos_skip(sc):
        return skip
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
        env = {}
        catalogue = catalogue_of(sc, args)
        if catalogue is not None:
            # The convention's own layout: NLSPATH names a directory of them.
            os.mkdir(os.path.join(tooldir, "NLS"))
            with open(os.path.join(tooldir, "NLS", catalogue[0]), "wb") as f:
                f.write(catalogue[1])
            env = {"LANG": sc.lang.upper(), "NLSPATH": f"{tool}:\\NLS"}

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

        started = time.time()
        try:
            [(code, output)], log = run_dosbox(work, tooldir, tool, mounts, sc.start, [sc.args], env=env)
        except subprocess.TimeoutExpired:
            return "FAIL", [f"DOSBox did not end within {TIMEOUT} seconds"]

        problems = []
        if code is None:
            return "FAIL", ["no exit code: the batch file did not finish"] + log.strip().splitlines()[-3:]
        if code != sc.exit:
            problems.append(f"exit code {code}, expected {sc.exit}")
        if sc.output is not None:
            expected = expected_output(sc)
            if not scn.output_matches(expected, output):
                problems += scn.output_diff(expected, output)

        for letter, image in images.items():
            unpack_image(image, roots[letter])
        expected_tree = scn.expected_after(sc, set(roots))
        found = scn.scan(roots)
        # Files the program wrote in this run: DOSBox could not date them.
        for key, entry in found.files.items():
            exp = expected_tree.files.get(key)
            if exp is None or exp.date is None or exp.date == entry.date:
                continue
            if os.stat(scn.host_path(roots, *key)).st_mtime >= started - 2:
                exp.date = None
        problems += scn.compare_trees(expected_tree, found)
        for letter, image in images.items():
            problems += check_attributes(sc, extras, letter, image)
        return ("FAIL" if problems else "PASS"), problems
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_attributes(sc, extras, letter, image):
    """A file that stays on its image, in place or renamed, keeps its
    hidden and system attributes."""
    problems = []
    found = image_attributes(image)
    for (l, comps), entry in (sc.after.files.items() if sc.after else ()):
        if l != letter or entry.like is None or entry.like[0] != letter or entry.like not in extras.attribs:
            continue
        wanted = {f[1].upper() for f in extras.attribs[entry.like] if f.startswith("+")}
        got = found.get(comps, set())
        if not wanted <= got:
            problems.append(f"{scn.dos_name(l, comps)}: attributes {''.join(sorted(got)) or 'none'}, "
                            f"expected {''.join(sorted(wanted))} kept")
    return problems


# ---------------------------------------------------------------- the program file

USAGE = ("Usage: Tarvex SourcePath [TargetPath] [/Switches]\r\n"
         "Switches: /N  No Query on Existing File Replacement, currently: {}\r\n"
         "          /R  Rename File on Move (if appropriate), currently: {}\r\n"
         "          /M  Make New Directory on Move (if appropriate), currently: {}\r\n"
         "              (see documentation for detailed description)\r\n")


def defaults_offset(program):
    """DefaultsOffset as the image holds it, found through the linker's symbols."""
    elf = os.path.splitext(program)[0] + ".elf"
    listing = subprocess.run(["nm", "-P", elf], check=True, capture_output=True, text=True).stdout
    symbols = {f[0]: int(f[2], 16) for f in (l.split() for l in listing.splitlines()) if len(f) >= 3}
    with open(program, "rb") as f:
        image = f.read()
    at = symbols["DefaultsOffset"] - 0x100
    value = int.from_bytes(image[at:at + 4], "little")
    if value != symbols["DefaultSwitches"] + 6 - 0x100:
        raise ValueError(f"DefaultsOffset holds {value:#x}, the block's NoQuery byte is at "
                         f"{symbols['DefaultSwitches'] + 6 - 0x100:#x}")
    return value


def built_catalogue(args, lang):
    """(file name, bytes) of the catalogue the build made for `lang`."""
    name = "TARVEX." + lang.upper()
    with open(os.path.join(os.path.dirname(args.program), "nls", name), "rb") as f:
        return name, f.read()


def alter_marker(program, offset):
    """The program file with a byte of CLONE's marker (before the settings at
    `offset`) changed, as a file edited by hand has it; the program still
    runs, and CLONE refuses it."""
    at = offset - 6
    with open(program, "r+b") as f:
        f.seek(at)
        byte = f.read(1)[0]
        f.seek(at)
        f.write(bytes([byte ^ 0xFF]))


def check_clone(args, runs, expected, program_mode=None, changes=None, lang=None, altered=False):
    """Runs the given command tails on one program file in one DOSBox and
    judges them (clone_verdict), in the language `lang` if given, with the
    marker altered before the first run if asked."""
    offset = defaults_offset(args.program)
    work = tempfile.mkdtemp(prefix="tarvex-dosbox-")
    try:
        tooldir = os.path.join(work, "tool")
        os.mkdir(tooldir)
        program = os.path.join(tooldir, "TARVEX.COM")
        shutil.copyfile(args.program, program)
        if altered:
            alter_marker(program, offset)
        open(os.path.join(tooldir, "STDIN.TXT"), "wb").close()
        env = {}
        if lang:
            name, data = built_catalogue(args, lang)
            with open(os.path.join(tooldir, name), "wb") as f:
                f.write(data)
            env = {"LANG": lang.upper(), "NLSPATH": "Y:\\"}
        with open(program, "rb") as f:
            before = f.read()
        results, log = run_dosbox(work, tooldir, "Y", [], ("Y", ()), runs, program_mode, env)
        with open(program, "rb") as f:
            after = f.read()
        return clone_verdict(runs, results, [(c, o.format(tool="Y")) for c, o in expected],
                             before, after, offset, changes, "cp850" if lang else "latin-1")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def clone_verdict(runs, results, expected, before, after, offset, changes, encoding="latin-1"):
    """Each run's exit code and output as expected, and the program file
    changed in exactly the bytes `changes` gives ({position from the
    defaults: byte}), or not at all."""
    problems = []
    for args_text, (code, output), (want_code, want_output) in zip(runs, results, expected):
        want = scn.BANNER + want_output.encode(encoding)
        if code != want_code:
            problems.append(f"{args_text or '(no parameters)'}: exit code {code}, expected {want_code}")
        if output != want:
            problems += [f"{args_text or '(no parameters)'}:"] + scn.output_diff(want, output)
    wanted = bytearray(before)
    for position, byte in (changes or {}).items():
        wanted[offset + position] = byte
    if len(after) != len(before):
        problems.append(f"TARVEX.COM is {len(after)} bytes, was {len(before)}")
    else:
        changed = [i for i in range(len(after)) if after[i] != wanted[i]]
        if changed:
            problems.append("TARVEX.COM differs at " + ", ".join(
                f"{i:#x} ({after[i]:#04x}, expected {wanted[i]:#04x})" for i in changed[:8]) +
                f"; DefaultsOffset is {offset:#x}")
    return ("FAIL" if problems else "PASS"), problems


CLONE_DONE = "CLONE successful\r\nNoQuery currently: {}\r\nRename currently: {}\r\nMakeNewDir currently: {}\r\n"

# name, title, command tails, [(exit code, output after the banner; {tool}
# is the program's drive)], and how the program file starts and may change.
PROGRAM_FILE_CHECKS = [
    ("clone-nm-program-file", "CLONE /NM writes 1 0 1 0 at DefaultsOffset, and the next run shows them",
     ["/NM CLONE", ""], [(0, CLONE_DONE.format("ON", "OFF", "ON")), (0, USAGE.format("ON", "OFF", "ON"))],
     dict(changes={0: 1, 1: 0, 2: 1, 3: 0})),
    ("clone-twice-program-file", "CLONE /rn then / leaves the settings as built, the file as it was",
     ["/rn CLONE", "", "/ CLONE"],
     [(0, CLONE_DONE.format("ON", "ON", "OFF")), (0, USAGE.format("ON", "ON", "OFF")),
      (0, CLONE_DONE.format("OFF", "OFF", "OFF"))], {}),
    ("clone-read-only-program-file", "CLONE on a read-only program file cannot open it, status 11",
     ["/N CLONE"], [(11, "{tool}:\\TARVEX.COM: unable to open file\r\nCLONE terminated.\r\n")],
     dict(program_mode=0o444)),
    ("clone-altered-program-file", "CLONE on a program file whose marker was altered, status 13, nothing written",
     ["/N CLONE"], [(13, "{tool}:\\TARVEX.COM: has been altered...\r\nUnable to CLONE\r\nCLONE terminated.\r\n")],
     dict(altered=True)),
    # In each shipped language: CLONE's lines, and the usage screen after it.
    ("clone-nm-program-file-de", "CLONE /NM in German, then the usage screen",
     ["/NM CLONE", "", "/X CLONE"],
     [(0, "CLONE erfolgreich\r\nNoQuery derzeit: EIN\r\nRename derzeit: AUS\r\nMakeNewDir derzeit: EIN\r\n"),
      (0, "Aufruf: Tarvex Quelle [Ziel] [/Schalter]\r\n"
          "Schalter: /N  Vorhandene Dateien ohne Rückfrage ersetzen, derzeit: EIN\r\n"
          "          /R  Datei beim Verschieben umbenennen (wo passend), derzeit: AUS\r\n"
          "          /M  Verzeichnis beim Verschieben anlegen (wo nötig), derzeit: EIN\r\n"
          "              (ausführliche Beschreibung in der Dokumentation)\r\n"),
      (2, "/X: Ungültige(r) Schalter\r\nCLONE abgebrochen.\r\n")],
     dict(changes={0: 1, 1: 0, 2: 1, 3: 0}, lang="de")),
    ("clone-nm-program-file-es", "CLONE /NM in Spanish, then the usage screen",
     ["/NM CLONE", "", "/X CLONE"],
     [(0, "CLONE realizado\r\nNoQuery actual: sí\r\nRename actual: no\r\nMakeNewDir actual: sí\r\n"),
      (0, "Uso: Tarvex Origen [Destino] [/Opciones]\r\n"
          "Opciones: /N  Reemplazar archivos existentes sin preguntar, actual: sí\r\n"
          "          /R  Renombrar el archivo al moverlo (si procede), actual: no\r\n"
          "          /M  Crear un directorio nuevo al mover (si procede), actual: sí\r\n"
          "              (véase la documentación para una descripción detallada)\r\n"),
      (2, "/X: Opción(es) no válida(s)\r\nCLONE terminado.\r\n")],
     dict(changes={0: 1, 1: 0, 2: 1, 3: 0}, lang="es")),
    ("clone-read-only-program-file-de", "CLONE on a read-only program file, in German",
     ["/N CLONE"], [(11, "{tool}:\\TARVEX.COM: Datei kann nicht geöffnet werden\r\nCLONE abgebrochen.\r\n")],
     dict(program_mode=0o444, lang="de")),
    ("clone-altered-program-file-de", "CLONE on an altered program file, in German",
     ["/N CLONE"], [(13, "{tool}:\\TARVEX.COM: wurde verändert...\r\nCLONE nicht möglich\r\nCLONE abgebrochen.\r\n")],
     dict(altered=True, lang="de")),
    ("clone-altered-program-file-es", "CLONE on an altered program file, in Spanish",
     ["/N CLONE"], [(13, "{tool}:\\TARVEX.COM: ha sido modificado...\r\nNo se puede hacer CLONE\r\nCLONE terminado.\r\n")],
     dict(altered=True, lang="es")),
    ("clone-read-only-program-file-es", "CLONE on a read-only program file, in Spanish",
     ["/N CLONE"], [(11, "{tool}:\\TARVEX.COM: no se puede abrir el archivo\r\nCLONE terminado.\r\n")],
     dict(program_mode=0o444, lang="es")),
]


# ---------------------------------------------------------------- the set

class ProgramFileCheck:
    """A check of CLONE on the program file itself, which no scenario file can describe."""

    def __init__(self, name, title, check):
        self.name, self.title, self.check, self.file = name, title, check, "program_file"


def scenario_set(args, check_clone):
    """The scenarios of args.dirs with their DOS-only lines, and the program
    file checks run by check_clone(args, runs, expected, **options); those
    that args.only selects. Gives (items, None), or (None, exit status)."""
    tmp = tempfile.mkdtemp(prefix="tarvex-dos-scn-")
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
        return None, 2
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for name, title, runs, expected, options in PROGRAM_FILE_CHECKS:
        scenarios.append((ProgramFileCheck(name, title, lambda a, r=runs, e=expected, o=options:
                                           check_clone(a, r, e, **o)), None))
    if args.only:
        scenarios = [(sc, ex) for sc, ex in scenarios
                     if any(fnmatch.fnmatchcase(sc.name, p) or fnmatch.fnmatchcase(sc.file, p)
                            for p in args.only)]
        if not scenarios:
            print("no scenario matches --only")
            return None, 2
    return scenarios, None


def run_set(args, scenarios, run_scenario, label):
    """Runs the set, args.jobs at once; prints the verdicts and totals."""
    def one(item):
        sc, extras = item
        try:
            if isinstance(sc, ProgramFileCheck):
                return sc.check(args)
            return run_scenario(sc, extras, args)
        except (scn.FormatError, OSError, subprocess.CalledProcessError, ValueError) as e:
            return "FAIL", [f"could not run: {e}"]

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = ((sc, *outcome) for (sc, _), outcome in zip(scenarios, pool.map(one, scenarios)))
        return scn.report(results, len(scenarios), label)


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
    global ARGS
    ARGS = args
    args.program = os.path.abspath(args.program)
    if shutil.which(args.dosbox) is None:
        print(f"{args.dosbox} not found: install the Debian package dosbox (scripts/install-deps does)")
        return 1
    scenarios, status = scenario_set(args, check_clone)
    if scenarios is None:
        return status
    return run_set(args, scenarios, run_scenario, "scenarios in DOSBox")

if __name__ == "__main__":
    sys.exit(main())
