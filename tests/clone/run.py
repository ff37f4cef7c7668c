#!/usr/bin/env python3
"""CLONE end to end: the defaults stored in a copy of the program file.

Each case works on a fresh copy of the built program in a temporary
directory, so the build itself is never changed. The position of the
defaults block is found from the program's own symbol table, independently
of the value the build recorded in the program.
"""
import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile

BANNER = b"\r\nTarvex v1.2 (c) 2026 The Tarvex developers\r\n"

# Accepted switch texts and the four bytes each stores.
ACCEPTED = [
    ("/", b"\0\0\0\0"),
    ("/N", b"\1\0\0\0"),
    ("/R", b"\0\1\0\0"),
    ("/M", b"\0\0\1\0"),
    ("/NR", b"\1\1\0\0"),
    ("/RN", b"\1\1\0\0"),
    ("/NM", b"\1\0\1\0"),
    ("/MN", b"\1\0\1\0"),
    ("/nr", b"\1\1\0\0"),
]
REFUSED = ["/RM", "/NRM", "/X", "/rm", "/NN", "NR"]

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL", what)


def defaults_offset(program):
    """File position of the NoQuery byte: the block's symbol, through its section."""
    syms = subprocess.run(["nm", program], capture_output=True, text=True, check=True).stdout
    address = next(int(l.split()[0], 16) for l in syms.splitlines() if l.endswith(" DefaultSwitches"))
    sections = subprocess.run(["readelf", "-SW", program], capture_output=True, text=True, check=True).stdout
    for line in sections.splitlines():
        parts = line.replace("[ ", "[").split()
        if len(parts) > 5 and parts[0].startswith("[") and parts[0] != "[Nr]":
            addr, off, size = int(parts[3], 16), int(parts[4], 16), int(parts[5], 16)
            if addr <= address < addr + size and parts[2] != "NOBITS":
                return address - addr + off + 6
    raise SystemExit("defaults block not found in " + program)


def run_with_errors(program, *args, env=None, stdin=b"", user=()):
    """Exit code, standard output and standard error; `user` is a command
    that runs it as another user."""
    full_env = dict(os.environ)
    # No language but a case's own.
    for name in ("TARVEX_FAULTS", "TARVEX_LOCALEDIR", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
        full_env.pop(name, None)
    full_env.update(env or {})
    p = subprocess.run([*user, program, *args], input=stdin, capture_output=True, env=full_env,
                       cwd=os.path.dirname(program))
    return p.returncode, p.stdout, p.stderr


def run(program, *args, env=None, stdin=b""):
    code, out, _ = run_with_errors(program, *args, env=env, stdin=stdin)
    return code, out


def lines(*texts):
    return BANNER + b"".join(t.encode() + b"\r\n" for t in texts)


def usage_values(program):
    _, out = run(program)
    return [l.rsplit(b" ", 1)[-1] for l in out.split(b"\r\n") if b"currently: " in l]


class Copy:
    """A copy of a program in its own directory, removed afterwards."""

    def __init__(self, source):
        self.dir = tempfile.mkdtemp(prefix="tarvex-clone-")
        self.path = os.path.join(self.dir, os.path.basename(source))
        shutil.copy2(source, self.path)

    def bytes(self):
        with open(self.path, "rb") as f:
            return f.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.dir)


def differing_positions(a, b):
    return [i for i in range(min(len(a), len(b))) if a[i] != b[i]] + ([len(a)] if len(a) != len(b) else [])


def test_accepted(program, offset):
    for text, stored in ACCEPTED:
        with Copy(program) as copy:
            before = copy.bytes()
            code, out = run(copy.path, text, "CLONE")
            shown = [b"ON" if b else b"OFF" for b in stored[:3]]
            expected = lines("CLONE successful", "NoQuery currently: " + shown[0].decode(),
                             "Rename currently: " + shown[1].decode(), "MakeNewDir currently: " + shown[2].decode())
            check(code == 0 and out == expected, f"{text} CLONE: exit {code}, output {out!r}")
            after = copy.bytes()
            check(after[offset:offset + 4] == stored, f"{text} CLONE stores {after[offset:offset + 4]!r}")
            check(all(offset <= i < offset + 4 for i in differing_positions(before, after)),
                  f"{text} CLONE changed bytes outside the block")
            check(usage_values(copy.path) == shown, f"{text} CLONE: next usage screen shows {usage_values(copy.path)}")
            run(copy.path, text, "CLONE")
            check(copy.bytes() == after, f"{text} CLONE twice differs from once")


def test_refused(program):
    for text in REFUSED:
        with Copy(program) as copy:
            before = copy.bytes()
            code, out = run(copy.path, text, "clone")
            if "/" not in text:
                # Without "/" the pair is an ordinary move of a file named NR.
                check(code == 3 and copy.bytes() == before, f"{text} clone is a move: exit {code}")
                continue
            check(code == 2 and out == lines(text + ": Invalid switch(s)", "CLONE terminated."),
                  f"{text} CLONE: exit {code}, output {out!r}")
            check(copy.bytes() == before, f"{text} CLONE changed the file")


def test_unopenable_and_altered(program, offset):
    with Copy(program) as copy:
        os.chmod(copy.path, os.stat(copy.path).st_mode & ~stat.S_IWUSR)
        before = copy.bytes()
        code, out = run(copy.path, "/N", "CLONE")
        check(code == 11 and out == lines(copy.path + ": unable to open file", "CLONE terminated."),
              f"read-only program: exit {code}, output {out!r}")
        check(copy.bytes() == before, "read-only program changed")

    for text in ("/N", "/X"):
        with Copy(program) as copy:
            data = bytearray(copy.bytes())
            data[offset - 6] ^= 0xFF
            with open(copy.path, "wb") as f:
                f.write(data)
            code, out = run(copy.path, text, "CLONE")
            check(code == 13 and out == lines(copy.path + ": has been altered...", "Unable to CLONE",
                                              "CLONE terminated."), f"altered marker {text}: exit {code}, {out!r}")
            check(copy.bytes() == bytes(data), f"altered marker {text}: file changed")

    # A stripped program keeps its data where it was: CLONE either refuses it
    # or writes the very bytes the running program reads.
    with Copy(program) as copy:
        subprocess.run(["strip", copy.path], check=True)
        code, _ = run(copy.path, "/M", "CLONE")
        check(code == 13 or usage_values(copy.path) == [b"OFF", b"OFF", b"ON"], f"stripped program: exit {code}")


def test_installed(program):
    """A program file that a package owns, or that the user may not
    replace, is refused as one that cannot be opened, with a note that
    says why and how to keep a copy of one's own; the copy then takes it."""
    with Copy(program) as copy:
        # A root that dpkg --root installed into, its database listing the
        # program; DPKG_ROOT names it, as it does for dpkg's own tools.
        root = os.path.join(copy.dir, "root")
        installed = os.path.join(root, "usr", "bin", "tarvex")
        admin = os.path.join(root, "var", "lib", "dpkg")
        os.makedirs(os.path.dirname(installed))
        os.makedirs(os.path.join(admin, "info"))
        shutil.copy2(copy.path, installed)
        with open(os.path.join(admin, "status"), "w") as f:
            f.write("Package: tarvex\nStatus: install ok installed\nMaintainer: T <t@example.org>\n"
                    "Architecture: amd64\nVersion: 1.2.0\nDescription: t\n\n")
        with open(os.path.join(admin, "info", "tarvex.list"), "w") as f:
            f.write("/.\n/usr\n/usr/bin\n/usr/bin/tarvex\n")
        before = copy.bytes()
        code, out, err = run_with_errors(installed, "/N", "CLONE", env={"DPKG_ROOT": root})
        personal = os.path.join(copy.dir, "tarvex")
        note = ("tarvex: %s belongs to the package tarvex, which CLONE does not rewrite (dpkg -V would flag it, "
                "and the next upgrade undo it); keep a copy of your own and CLONE that: cp %s ~/.local/bin/ && "
                "~/.local/bin/tarvex /N CLONE (man tarvex: CLONE)\n" % (installed, installed))
        check(code == 11 and out == lines(installed + ": unable to open file", "CLONE terminated.")
              and err == note.encode(), f"packaged program: exit {code}, output {out!r}, standard error {err!r}")
        with open(installed, "rb") as f:
            check(f.read() == before, "packaged program changed")
        # The way out: a copy of one's own, which no package owns.
        code, out = run(personal, "/N", "CLONE", env={"DPKG_ROOT": root})
        check(code == 0 and b"CLONE successful" in out, f"a copy of the packaged program: exit {code}, {out!r}")

    with Copy(program) as copy:
        # Run by a user who may not write the program's directory: as root,
        # the user nobody; otherwise the directory's own write bit cleared.
        user = ()
        if os.geteuid() == 0:
            os.chmod(copy.dir, 0o755)
            user = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")
        else:
            os.chmod(copy.dir, 0o555)
        before = copy.bytes()
        code, out, err = run_with_errors(copy.path, "/N", "CLONE", user=user)
        os.chmod(copy.dir, 0o755)
        check(code == 11 and out == lines(copy.path + ": unable to open file", "CLONE terminated.")
              and err.startswith(b"tarvex: CLONE replaces " + copy.path.encode() + b" whole, and this user may not"),
              f"program in a directory the user may not write: exit {code}, output {out!r}, standard error {err!r}")
        check(copy.bytes() == before, "program in a directory the user may not write changed")


def test_injected(faults, offset_faults):
    cases = [
        ("write#1=29", 6, ": error writing file"),
        ("write#1=short:2", 6, ": error writing file"),
        ("read#1=30", 5, ": error reading file"),
        ("open#1=2", 10, ": not found"),
        ("open#1=4", 11, ": unable to open file"),
    ]
    for plan, code_expected, message in cases:
        with Copy(faults) as copy:
            before = copy.bytes()
            code, out = run(copy.path, "/N", "CLONE", env={"TARVEX_FAULTS": plan})
            check(code == code_expected and out == lines(copy.path + message, "CLONE terminated."),
                  f"faults {plan}: exit {code}, output {out!r}")
            check(copy.bytes() == before, f"faults {plan}: file changed")


def drive_of_two_files(copy):
    """Drive C: beside the copy, with C:\\A\\F.TXT holding "A" and C:\\B\\F.TXT "B"."""
    c = os.path.join(copy.dir, "c")
    for d in ("A", "B"):
        os.makedirs(os.path.join(c, d))
        with open(os.path.join(c, d, "F.TXT"), "w") as f:
            f.write(d)
    return c, {"TARVEX_DRIVES": "C=" + c}


def test_stored_defaults_change_runs(program, offset):
    with Copy(program) as copy:
        run(copy.path, "/M", "CLONE")
        os.makedirs(os.path.join(copy.dir, "c", "WORK"))
        with open(os.path.join(copy.dir, "c", "WORK", "A.TXT"), "w") as f:
            f.write("a")
        env = {"TARVEX_DRIVES": "C=" + os.path.join(copy.dir, "c")}
        code, out = run(copy.path, r"C:\WORK\A.TXT", r"C:\NEW", env=env)
        check(code == 0 and out == lines(r"Making directory: C:\NEW", r"C:\WORK\A.TXT->C:\NEW\A.TXT",
                                         "        1 File(s) moved"), f"stored /M: exit {code}, {out!r}")

    with Copy(program) as copy:
        run(copy.path, "/N", "CLONE")
        c, env = drive_of_two_files(copy)
        code, out = run(copy.path, r"C:\A\F.TXT", r"C:\B", env=env)
        check(code == 0 and out == lines(r"C:\A\F.TXT->C:\B\F.TXT", "        1 File(s) moved"),
              f"stored /N replaces without asking: exit {code}, {out!r}")
        with open(os.path.join(c, "A", "F.TXT"), "w") as f:
            f.write("again")
        code, out = run(copy.path, r"C:\B\F.TXT", r"C:\A", "/R", env=env)
        check(code == 0 and out == lines(r"C:\B\F.TXT->C:\A\F.TXT", "        1 File(s) moved"),
              f"a switch text without N keeps a stored N: exit {code}, {out!r}")
        with open(os.path.join(c, "A", "F.TXT")) as f:
            check(f.read() == "A", "the stored N replaced the target with the source")

    # A block edited by hand to hold another byte than 1: any byte but 0 is
    # ON, for the run as for the usage screen.
    with Copy(program) as copy:
        data = bytearray(copy.bytes())
        data[offset:offset + 3] = b"\x07\x00\x80"
        with open(copy.path, "wb") as f:
            f.write(data)
        check(usage_values(copy.path) == [b"ON", b"OFF", b"ON"], f"stored 7, 0, 128: {usage_values(copy.path)}")
        _, env = drive_of_two_files(copy)
        code, out = run(copy.path, r"C:\A\F.TXT", r"C:\B", env=env)
        check(code == 0 and out == lines(r"C:\A\F.TXT->C:\B\F.TXT", "        1 File(s) moved"),
              f"a stored NoQuery of 7 replaces without asking: exit {code}, {out!r}")
        code, out = run(copy.path, r"C:\B\F.TXT", r"C:\NEW", env=env)
        check(code == 0 and out == lines(r"Making directory: C:\NEW", r"C:\B\F.TXT->C:\NEW\F.TXT",
                                         "        1 File(s) moved"),
              f"a stored MakeNewDir of 128 makes the directory: exit {code}, {out!r}")


# CLONE's lines in each shipped language: a success, a refused switch text,
# a program that cannot be opened, one altered, and (with the fault build)
# one not found and one that cannot be read or written.
LANGUAGES = {
    "de": {"done": ["CLONE erfolgreich", "NoQuery derzeit: EIN", "Rename derzeit: AUS", "MakeNewDir derzeit: EIN"],
           "usage": [b"EIN", b"AUS", b"EIN"], "switches": ": Ungültige(r) Schalter", "cannot open": ": Datei kann nicht geöffnet werden",
           "altered": [": wurde verändert...", "CLONE nicht möglich"], "not found": ": nicht gefunden",
           "read": ": Fehler beim Lesen der Datei", "write": ": Fehler beim Schreiben der Datei",
           "terminated": "CLONE abgebrochen."},
    "es": {"done": ["CLONE realizado", "NoQuery actual: sí", "Rename actual: no", "MakeNewDir actual: sí"],
           "usage": ["sí".encode(), b"no", "sí".encode()], "switches": ": Opción(es) no válida(s)",
           "cannot open": ": no se puede abrir el archivo", "altered": [": ha sido modificado...", "No se puede hacer CLONE"],
           "not found": ": no se encuentra", "read": ": error al leer el archivo", "write": ": error al escribir el archivo",
           "terminated": "CLONE terminado."},
}


def test_languages(program, offset, faults):
    locales = os.path.join(os.path.dirname(program), "locale")
    for lang, said in LANGUAGES.items():
        env = {"LANG": f"{lang}_{lang.upper()}.UTF-8", "TARVEX_LOCALEDIR": locales}
        with Copy(program) as copy:
            code, out = run(copy.path, "/NM", "CLONE", env=env)
            check(code == 0 and out == lines(*said["done"]), f"{lang}: /NM CLONE: exit {code}, {out!r}")
            _, out = run(copy.path, env=env)
            shown = [l.rsplit(b" ", 1)[-1] for l in out.split(b"\r\n")[3:6]]
            check(shown == said["usage"], f"{lang}: the usage screen after /NM CLONE shows {shown}")
            code, out = run(copy.path, "/X", "CLONE", env=env)
            check(code == 2 and out == lines("/X" + said["switches"], said["terminated"]),
                  f"{lang}: /X CLONE: exit {code}, {out!r}")
        with Copy(program) as copy:
            os.chmod(copy.path, os.stat(copy.path).st_mode & ~stat.S_IWUSR)
            code, out = run(copy.path, "/N", "CLONE", env=env)
            check(code == 11 and out == lines(copy.path + said["cannot open"], said["terminated"]),
                  f"{lang}: read-only program: exit {code}, {out!r}")
        with Copy(program) as copy:
            data = bytearray(copy.bytes())
            data[offset - 6] ^= 0xFF
            with open(copy.path, "wb") as f:
                f.write(data)
            code, out = run(copy.path, "/N", "CLONE", env=env)
            check(code == 13 and out == lines(copy.path + said["altered"][0], said["altered"][1], said["terminated"]),
                  f"{lang}: altered marker: exit {code}, {out!r}")
        if faults:
            for plan, code_expected, key in (("open#1=2", 10, "not found"), ("read#1=30", 5, "read"),
                                             ("write#1=29", 6, "write")):
                with Copy(faults) as copy:
                    code, out = run(copy.path, "/N", "CLONE", env=dict(env, TARVEX_FAULTS=plan))
                    check(code == code_expected and out == lines(copy.path + said[key], said["terminated"]),
                          f"{lang}: faults {plan}: exit {code}, {out!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--faults")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    offset = defaults_offset(program)
    test_accepted(program, offset)
    test_refused(program)
    test_unopenable_and_altered(program, offset)
    test_installed(program)
    if args.faults:
        test_injected(os.path.abspath(args.faults), defaults_offset(args.faults))
    test_stored_defaults_change_runs(program, offset)
    test_languages(program, offset, os.path.abspath(args.faults) if args.faults else None)
    print(f"clone: {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
