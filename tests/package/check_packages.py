#!/usr/bin/env python3
"""Builds both packages and checks them as their users get them.

    python3 tests/package/check_packages.py --build-dir build --version 1.2.0

`cmake --build BUILD --target package` makes tarvex_VERSION_ARCH.deb and,
where the build has TARVEX.COM, TARVEX.ZIP. The FreeDOS package is read as
FreeDOS's installers read it (8.3 names, stored or deflated entries, the LSM
description), its sources are given back whole by their RESTORE.SH, and
BIN\\TARVEX.COM taken out of it runs the manual's first example that moves
a file, and then "/?", on FreeDOS in QEMU. The Debian package is read with
dpkg-deb (fields, files, modes), installed with dpkg into a scratch root,
run from there, found by man, removed again, and judged by lintian
--pedantic. Last, the README's commands for the packages run in two fresh
clones of the work tree, and must make the same bytes twice.
"""
import argparse
import concurrent.futures
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(REPO, "tests", "freedos"), os.path.join(REPO, "tests", "docs"), os.path.join(REPO, "tests")]

import machine  # noqa: E402
import skips  # noqa: E402
import run_examples  # noqa: E402  (the manual's examples, and its report of verdicts)
from run_examples import failures, report  # noqa: E402


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, **kwargs)


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def source(*parts):
    with open(os.path.join(REPO, *parts), "rb") as f:
        return f.read()


# ---------------------------------------------------------------- FreeDOS

# What FreeDOS's installers take for a name in a package: each part of the
# path a DOS 8.3 name of the characters DOS allows.
DOS_NAME = re.compile(r"[A-Za-z0-9!#$%&'()\-@^_`{}~]{1,8}(\.[A-Za-z0-9!#$%&'()\-@^_`{}~]{1,3})?$")
LSM_FIELDS = ["Title", "Version", "Entered-date", "Description", "Summary", "Keywords", "Author",
              "Maintained-by", "Platforms", "Copying-policy", "Languages"]
# The languages of po/, each a catalogue where FreeDOS finds it (NLS\), and
# the English one for a translator.
with open(os.path.join(REPO, "po", "LINGUAS")) as _f:
    LANGUAGES = [l.strip().upper() for l in _f if l.strip() and not l.startswith("#")]
CATALOGUES = {"NLS/TARVEX." + l: "nls/TARVEX." + l for l in LANGUAGES}
CATALOGUES["DOC/TARVEX/TARVEX.EN"] = "nls/TARVEX.EN"
# The package's own files; the sources, under SOURCE/TARVEX, come beside them.
ZIP_ENTRIES = ["APPINFO/TARVEX.LSM", "BIN/TARVEX.COM", "DOC/TARVEX/TARVEX.TXT", "DOC/TARVEX/LICENSE.TXT",
               "SOURCE/TARVEX/FILES.TXT", "SOURCE/TARVEX/RESTORE.SH"] + sorted(CATALOGUES)
# The project has no web page and no address of its own: a placeholder
# domain (RFC 2606) in what a package tells its users is a made-up one.
PLACEHOLDER = re.compile(r"\bexample\.(org|com|net)\b|@example\b", re.I)


def lsm_problems(data, version):
    problems = []
    if not data.endswith(b"\r\n") or data.replace(b"\r\n", b"").count(b"\n") or data.count(b"\r") != data.count(b"\r\n"):
        problems.append("its lines do not all end in CR LF")
    lines = data.decode("ascii", "replace").split("\r\n")[:-1]
    if not lines or lines[0] != "Begin3":
        problems.append("the first line is not Begin3")
    if not lines or lines[-1] != "End":
        problems.append("the last line is not End")
    fields = {}
    for line in lines[1:-1]:
        m = re.fullmatch(r"([A-Za-z-]+):\s+(\S.*)", line)
        if not m:
            problems.append("not a Key: value line: %r" % line)
        else:
            fields[m.group(1)] = m.group(2)
    for key in LSM_FIELDS:
        if key not in fields:
            problems.append("no %s" % key)
    if fields.get("Version") != version:
        problems.append("Version %r, not %s" % (fields.get("Version"), version))
    if not re.fullmatch(r"\d{4}-\d{2}-\d{2}", fields.get("Entered-date", "")):
        problems.append("Entered-date is not YYYY-MM-DD")
    if not {"DOS", "FreeDOS"} <= set(re.split(r"[,\s]+", fields.get("Platforms", ""))):
        problems.append("Platforms does not name DOS and FreeDOS")
    named = re.findall(r"\(([A-Z]{2})\)", fields.get("Languages", ""))
    if not fields.get("Languages", "").startswith("English") or sorted(named) != sorted(LANGUAGES):
        problems.append("Languages %r does not name English and %s" % (fields.get("Languages"), ", ".join(LANGUAGES)))
    problems += ["%s names a placeholder: %s" % (key, value) for key, value in fields.items() if PLACEHOLDER.search(value)]
    return problems


def tracked_files():
    """{path: (bytes, executable)} of the files that git tracks, as they stand in the work tree."""
    names = [n for n in run("git", "-C", REPO, "ls-files").stdout.split("\n")
             if n and os.path.isfile(os.path.join(REPO, n))]
    return {n: (source(n), os.access(os.path.join(REPO, n), os.X_OK)) for n in names}


def restore_problems(package, tmp):
    """SOURCE/TARVEX taken out of the package and given back its long names
    by its own RESTORE.SH: the project's tracked files, byte for byte, with
    their executable bits."""
    unpacked = os.path.join(tmp, "unpacked")
    restored = os.path.join(tmp, "restored")
    for info in package.infolist():
        if info.filename.startswith("SOURCE/TARVEX/") and not info.is_dir():
            path = os.path.join(unpacked, *info.filename.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(package.read(info))
    p = run("sh", os.path.join(unpacked, "SOURCE", "TARVEX", "RESTORE.SH"), restored)
    if p.returncode != 0:
        return ["sh RESTORE.SH: exit code %d, %s" % (p.returncode, p.stderr)]
    got = {}
    for directory, _, files in os.walk(restored):
        for name in files:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                got[os.path.relpath(path, restored)] = (f.read(), os.access(path, os.X_OK))
    expected = tracked_files()
    problems = []
    if set(got) != set(expected):
        problems.append("RESTORE.SH gives back %d files; lacking %s, more: %s"
                        % (len(got), sorted(set(expected) - set(got))[:5], sorted(set(got) - set(expected))[:5]))
    problems += ["RESTORE.SH gives back another %s%s" % (n, "" if got[n][0] != expected[n][0] else "'s mode")
                 for n in sorted(set(got) & set(expected)) if got[n] != expected[n]][:5]
    return problems


def manual_names(names):
    """What the manual must name of the package: its files, its documents'
    and its sources' directories, and the two files that tell of the sources."""
    places = set()
    for name in names:
        parts = name.split("/")
        if parts[0] == "DOC":
            places.add("\\".join(parts[:2]))
        elif parts[0] == "SOURCE":
            places.add("\\".join(parts[:2]))
            if name in ZIP_ENTRIES:
                places.add(parts[-1])
        else:
            places.add("\\".join(parts))
    return places


def check_zip(path, build_dir, version, tmp):
    problems = []
    with zipfile.ZipFile(path) as package:
        infos = package.infolist()
        names = [i.filename for i in infos]
        for info in infos:
            parts = info.filename.rstrip("/").split("/")
            if not all(DOS_NAME.match(p) for p in parts):
                problems.append("%s is not a path of 8.3 names" % info.filename)
            if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
                problems.append("%s is neither stored nor deflated" % info.filename)
        folded = [n.upper() for n in names]
        problems += ["%s is there twice, for DOS" % n for n in sorted({n for n in folded if folded.count(n) > 1})]
        missing = [n for n in ZIP_ENTRIES if n not in names]
        strays = [n for n in names if n not in ZIP_ENTRIES and not n.startswith("SOURCE/TARVEX/")]
        if missing or strays:
            problems.append("entries lacking %s, more: %s" % (", ".join(missing), ", ".join(strays)))
        bad = package.testzip()
        if bad:
            problems.append("%s does not match its CRC" % bad)
        if not problems:
            problems += ["APPINFO/TARVEX.LSM: " + p for p in lsm_problems(package.read("APPINFO/TARVEX.LSM"), version)]
            with open(os.path.join(build_dir, "TARVEX.COM"), "rb") as f:
                expected = {"BIN/TARVEX.COM": f.read(), "DOC/TARVEX/TARVEX.TXT": source("docs", "TARVEX.TXT"),
                            "DOC/TARVEX/LICENSE.TXT": crlf(source("LICENSE"))}
            for name, built in CATALOGUES.items():
                with open(os.path.join(build_dir, *built.split("/")), "rb") as f:
                    expected[name] = f.read()
            for name, data in expected.items():
                if package.read(name) != data:
                    problems.append("%s is not the build's file (with CR LF lines)" % name)
            listing = package.read("SOURCE/TARVEX/FILES.TXT")
            if crlf(listing) != listing:
                problems.append("SOURCE/TARVEX/FILES.TXT's lines do not all end in CR LF")
            problems += restore_problems(package, tmp)
            manual = source("docs", "TARVEX.TXT").decode("latin-1")
            problems += ["the manual does not say where the package puts %s" % n
                         for n in sorted(manual_names(names)) if n not in manual]
    report(not problems, "TARVEX.ZIP: 8.3 names, deflated, the LSM, the program, its documents, the sources "
           "that RESTORE.SH gives back whole, each named in the manual", "\n".join(problems))


def first_moving_example():
    """The manual's example tree and its first command that moves files."""
    lines = source("docs", "TARVEX.TXT").decode("latin-1").split("\r\n")
    for commands in run_examples.parse_sessions(lines):
        for c in commands:
            if c["args"]:
                return run_examples.parse_tree(lines), c
    raise SystemExit("the manual has no example that moves a file")


def check_on_freedos(zip_path, tmp):
    missing = machine.qemu_missing()
    if missing:
        print(skips.notice(missing))
        if skips.STRICT:
            failures.append("TARVEX.ZIP on FreeDOS: " + missing)
        return
    with zipfile.ZipFile(zip_path) as package:
        program = package.read("BIN/TARVEX.COM")
    tree, example = first_moving_example()
    work = os.path.join(tmp, "freedos")
    drives = run_examples.Drives(work)
    run_examples.build_tree(drives, tree)
    m = machine.Machine(os.path.join(work, "machine"))
    for letter, folder in sorted(drives.roots.items()):
        m.hard_disk(letter, folder)
    m.put("TARVEX.COM", program)
    expected, answers = run_examples.split_answers(example["output"], "\r\n")
    command = "A:\\TARVEX.COM " + " ".join(example["args"])
    # Then "/?", FreeDOS's own way of asking a command for its usage.
    step, usage = m.run([machine.Step(command, start=example["dir"], stdin=answers.encode("latin-1")),
                         machine.Step("A:\\TARVEX.COM /?")])
    for letter, folder in drives.roots.items():
        m.read_back(letter, folder)
    code, checks = run_examples.parse_notes(example["notes"], "the manual's line %d" % example["line"])
    problems = run_examples.outcome_problems(drives, expected, code, checks, step.output, step.code)
    if usage.code != 0 or b"\r\nUsage: Tarvex SourcePath [TargetPath] [/Switches]\r\n" not in usage.output:
        problems.append("TARVEX /?: exit code %s, %r" % (usage.code, usage.output))
    report(not problems, "FreeDOS: BIN\\TARVEX.COM from TARVEX.ZIP runs %s (the manual's line %d), then /?"
           % (" ".join(["TARVEX"] + example["args"]), example["line"]), "\n".join(problems))


# ---------------------------------------------------------------- Debian

# Tags of lintian --pedantic that the package carries on purpose, and why.
LINTIAN_EXPLAINED = {
    # The project answers under its name and has no address of its own: a
    # made-up one would send a user's mail nowhere. An address, once there
    # is one, goes in cmake/packaging.cmake and the changelog, and these go.
    "malformed-contact": "the Maintainer is the project's name, without an address",
    "bogus-mail-host-in-debian-changelog": "the changelog's entries are signed with the project's name alone",
}


def readme_package_commands():
    """The commands that the README's section on the packages gives for making them."""
    readme = source("README.md").decode("utf-8")
    section = re.search(r"^## Packages\n(.*?)(?=^## )", readme, re.S | re.M)
    blocks = re.findall(r"^```\w*\n(.*?)^```", section.group(1) if section else "", re.S | re.M)
    block = next((b for b in blocks if "--target package" in b), None)
    return [line for line in block.split("\n") if line.strip()] if block else []


def fresh_clone(directory):
    """A clone of the repository that holds the work tree as it stands,
    edits not yet committed included: what a contributor would commit."""
    p = run("git", "clone", "-q", REPO, directory)
    if p.returncode != 0:
        return p.stderr
    wanted = tracked_files()
    for name in run("git", "-C", directory, "ls-files").stdout.split("\n"):
        if name and name not in wanted and os.path.lexists(os.path.join(directory, name)):
            os.remove(os.path.join(directory, name))
    for name, (data, executable) in wanted.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755 if executable else 0o644)
    p = run("git", "-C", directory, "add", "-A")
    return None if p.returncode == 0 else p.stderr


def start_fresh_clones(tmp, pool):
    """The README's commands, pasted into a shell in each of two fresh
    clones, begun in the pool while the other checks run: (the commands,
    the clones, their builds to come), each build giving what went wrong or
    None."""
    commands = readme_package_commands()
    script = "set -e\n" + "\n".join(commands) + "\n"
    clones = [os.path.join(tmp, "clone-%d" % n) for n in (1, 2)]

    def build(clone):
        trouble = fresh_clone(clone)
        if trouble:
            return "git clone: " + trouble
        p = run("bash", "-c", script, cwd=clone)
        return None if p.returncode == 0 else "exit code %d\n%s%s" % (p.returncode, p.stdout[-3000:], p.stderr[-3000:])

    return commands, clones, [pool.submit(build, clone) for clone in clones] if commands else []


def check_fresh_clones(started, names):
    """The README's commands make the packages from a fresh clone, and twice,
    in two clones, byte for byte the same. (Two fresh builds are compared,
    not the build under test: a tree built bit by bit as its sources changed
    may differ from a fresh one in bytes that say nothing of what the
    package holds, such as the build ID.)"""
    commands, clones, builds = started
    if not commands:
        report(False, "README.md: the commands that make the packages", "no block of its section Packages "
               "holds cmake --build ... --target package")
        return
    troubles = [b.result() for b in builds]
    if any(troubles):
        report(False, "README.md's commands in a fresh clone make the packages: " + "; ".join(commands),
               "\n".join(t for t in troubles if t))
        return
    problems = []
    for name in names:
        paths = [os.path.join(clone, "build", name) for clone in clones]
        if not all(os.path.isfile(p) for p in paths):
            problems.append("%s is not made in build/" % name)
            continue
        sums = [hashlib.sha256(open(p, "rb").read()).hexdigest() for p in paths]
        print("    sha256 %s  %s\n    sha256 %s  %s" % (sums[0], paths[0], sums[1], paths[1]))
        if sums[0] != sums[1]:
            problems.append("%s differs: %s" % (name, run("cmp", *paths).stdout.strip()))
    report(not problems, "README.md's commands (%s) in two fresh clones make %s, the same bytes twice"
           % ("; ".join(commands), " and ".join(names)), "\n".join(problems))


def deb_listing(deb):
    """{path: (mode text, owner)} of the package's files, without the leading "."."""
    entries = {}
    for line in run("dpkg-deb", "-c", deb).stdout.splitlines():
        fields = line.split(None, 5)
        entries[fields[5].split(" -> ")[0].lstrip(".")] = (fields[0], fields[1])
    return entries


def gzip_problems(data, name):
    """What keeps it from being gzip -9n: a name or a time in the header, or less than the best compression."""
    problems = []
    if data[:3] != b"\x1f\x8b\x08" or data[3] & 0x08 or data[4:8] != b"\0\0\0\0" or data[8] != 2:
        problems.append("%s is not compressed as gzip -9n does (no name, no time, the best compression)" % name)
    return problems


def check_deb(deb, version, has_dos, tmp):
    problems = []
    fields = {}
    for key in ("Package", "Version", "Section", "Priority", "Architecture", "Maintainer", "Depends", "Description"):
        fields[key] = run("dpkg-deb", "-f", deb, key).stdout.rstrip("\n")
    expected = {"Package": "tarvex", "Version": version, "Section": "utils",
                "Architecture": run("dpkg", "--print-architecture").stdout.strip()}
    for key, value in expected.items():
        if fields[key] != value:
            problems.append("%s: %r, expected %r" % (key, fields[key], value))
    if not re.search(r"\blibc6 \(>= [0-9.]+\)", fields["Depends"]):
        problems.append("Depends %r does not name the C library that dpkg-shlibdeps finds" % fields["Depends"])
    if len(fields["Description"].split("\n")) < 3:
        problems.append("the Description has no long description")
    # There is no home page to name, and no address but the project's name.
    control = run("dpkg-deb", "-f", deb).stdout
    problems += ["the control file names a placeholder: " + line for line in control.splitlines()
                 if PLACEHOLDER.search(line)]
    if re.search(r"^Homepage:", control, re.M):
        problems.append("the control file names a home page, and there is none")

    files = {"/usr/bin/tarvex": "-rwxr-xr-x", "/usr/share/man/man1/tarvex.1.gz": "-rw-r--r--",
             "/usr/share/doc/tarvex/copyright": "-rw-r--r--", "/usr/share/doc/tarvex/changelog.gz": "-rw-r--r--",
             "/usr/share/doc/tarvex/TARVEX.TXT.gz": "-rw-r--r--"}
    for language in LANGUAGES:
        files["/usr/share/locale/%s/LC_MESSAGES/tarvex.mo" % language.lower()] = "-rw-r--r--"
    if has_dos:
        files["/usr/share/tarvex/TARVEX.COM"] = "-rw-r--r--"
        for name in ["TARVEX." + l for l in LANGUAGES] + ["TARVEX.EN"]:
            files["/usr/share/tarvex/NLS/" + name] = "-rw-r--r--"
    listing = deb_listing(deb)
    held = {path: mode for path, (mode, _) in listing.items() if not path.endswith("/")}
    if held != files:
        problems.append("files %s, expected %s" % (sorted(held.items()), sorted(files.items())))
    for path, (mode, owner) in listing.items():
        if path.endswith("/") and mode != "drwxr-xr-x":
            problems.append("directory %s has mode %s" % (path, mode))
        if owner != "root/root":
            problems.append("%s belongs to %s" % (path, owner))

    root = os.path.join(tmp, "root")
    unpacked = os.path.join(tmp, "unpacked")
    os.makedirs(unpacked)
    run("dpkg-deb", "-x", deb, unpacked)
    doc = os.path.join(unpacked, "usr", "share", "doc", "tarvex")
    # Debian's policy: the man page, the changelog and every document over
    # 4 KB compressed.
    for name, original in ((os.path.join(unpacked, "usr", "share", "man", "man1", "tarvex.1.gz"), source("docs", "tarvex.1")),
                           (os.path.join(doc, "changelog.gz"), source("packaging", "debian", "changelog")),
                           (os.path.join(doc, "TARVEX.TXT.gz"), source("docs", "TARVEX.TXT"))):
        with open(name, "rb") as f:
            data = f.read()
        problems += gzip_problems(data, os.path.basename(name))
        if gzip.decompress(data) != original:
            problems.append("%s is not its source compressed" % os.path.basename(name))
        elif PLACEHOLDER.search(original.decode("latin-1")):
            problems.append("%s names a placeholder address" % os.path.basename(name))
    changelog = source("packaging", "debian", "changelog").decode()
    if not changelog.startswith("tarvex (%s) " % version):
        problems.append("the changelog's first entry is not version %s" % version)
    with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
        copyright_text = f.read()
    licence = " ".join(source("LICENSE").decode().split("\n\n", 2)[2].split())
    if not copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n") \
            or licence not in " ".join(w for w in copyright_text.split() if w != "."):
        problems.append("usr/share/doc/tarvex/copyright is not the licence in Debian's machine-readable form")
    if PLACEHOLDER.search(copyright_text):
        problems.append("usr/share/doc/tarvex/copyright names a placeholder")
    sections = run("readelf", "-S", "-W", os.path.join(unpacked, "usr", "bin", "tarvex")).stdout
    if ".symtab" in sections or ".debug_" in sections:
        problems.append("usr/bin/tarvex is not stripped")
    report(not problems, "tarvex_%s.deb: fields, files and modes, the compressed and the Debian files" % version,
           "\n".join(problems))

    # Installed with dpkg into a root of its own: the machine's packages
    # stay as they are, and so Depends cannot be met there.
    problems = []
    for directory in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(root, "var", "lib", "dpkg", directory))
    for name in ("status", "available"):
        open(os.path.join(root, "var", "lib", "dpkg", name), "w").close()
    dpkg = ["dpkg", "--root=" + root, "--force-not-root", "--force-depends", "--log=/dev/null"]
    p = run(*dpkg, "-i", deb)
    if p.returncode != 0:
        problems.append("dpkg -i: " + p.stdout + p.stderr)
    program = os.path.join(root, "usr", "bin", "tarvex")
    p = run(program, "--version", cwd=tmp)
    if p.returncode != 0 or p.stdout.splitlines()[:1] != ["tarvex " + version]:
        problems.append("tarvex --version: exit code %d, %r" % (p.returncode, p.stdout))
    # The package's catalogue is found where it put it: the user's language
    # with no more than LANG.
    p = subprocess.run([program, "--version"], capture_output=True, cwd=tmp,
                       env=dict(os.environ, LANG="de_DE.UTF-8", LANGUAGE="", LC_ALL="", LC_MESSAGES=""))
    if "Dies ist freie Software" not in p.stdout.decode("utf-8", "replace"):
        problems.append("LANG=de_DE.UTF-8 tarvex --version: %r" % p.stdout)
    # --help names the DOS manual where the package put it, compressed.
    p = subprocess.run([program, "--help"], capture_output=True, cwd=tmp)
    manual = os.path.join(root, "usr", "share", "doc", "tarvex", "TARVEX.TXT.gz")
    if p.returncode != 0 or ("; the DOS manual: %s\n" % manual).encode() not in p.stdout or b"\r" in p.stdout:
        problems.append("tarvex --help: exit code %d, %r" % (p.returncode, p.stdout[-200:]))
    # The package's file is the package's: CLONE refuses it, even for root,
    # and says how to keep a copy of one's own.
    p = run(program, "/N", "CLONE", cwd=tmp, env=dict(os.environ, DPKG_ROOT=root))
    if p.returncode != 11 or not p.stdout.endswith(": unable to open file\nCLONE terminated.\n") \
            or "belongs to the package tarvex" not in p.stderr:
        problems.append("tarvex /N CLONE: exit code %d, %r %r" % (p.returncode, p.stdout, p.stderr))
    # A copy of one's own takes it: the stripped program still finds its
    # defaults block.
    personal = os.path.join(tmp, "tarvex")
    shutil.copy2(program, personal)
    p = run(personal, "/N", "CLONE", cwd=tmp, env=dict(os.environ, DPKG_ROOT=root))
    if p.returncode != 0 or "CLONE successful" not in p.stdout:
        problems.append("a copy of tarvex, /N CLONE: exit code %d, %r" % (p.returncode, p.stdout))
    man = os.path.join(root, "usr", "share", "man")
    p = run("man", "-w", "tarvex", env=dict(os.environ, MANPATH=man))
    if p.stdout.strip() != os.path.join(man, "man1", "tarvex.1.gz"):
        problems.append("man -w tarvex: %r %r" % (p.stdout, p.stderr))
    p = run(*dpkg, "-r", "tarvex")
    left = [os.path.join(d, f) for d, _, fs in os.walk(os.path.join(root, "usr")) for f in fs]
    if p.returncode != 0 or left:
        problems.append("dpkg -r: exit code %d, left %s %s" % (p.returncode, left, p.stderr))
    report(not problems, "dpkg -i into a scratch root: tarvex --version, in German too, --help, CLONE refused and on a copy, "
           "man -w tarvex; dpkg -r removes it all",
           "\n".join(problems))

    # lintian, pedantic: nothing to say, but for the tags explained here,
    # which are judged here, an error's among them; its status tells only
    # whether it ran.
    p = run("lintian", "--allow-root", "--display-info", "--pedantic", "--fail-on", "none", deb)
    tags = [line for line in p.stdout.splitlines() if line.strip()]
    for line in tags:
        print("    lintian: " + line)
    bad = [line for line in tags if line.split()[2:3] and line.split()[2] not in LINTIAN_EXPLAINED]
    report(p.returncode == 0 and not bad, "lintian --pedantic: no tag that is not explained", p.stderr + "\n".join(bad))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--version", required=True, help="the project's version, from CMake")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    for tool in ("dpkg-deb", "dpkg-shlibdeps", "lintian", "man"):
        if shutil.which(tool) is None:
            print("FAIL %s is not installed (scripts/install-deps installs it)" % tool)
            return 1
    p = run("cmake", "--build", build, "--target", "package")
    if p.returncode != 0:
        print("FAIL cmake --build %s --target package\n%s%s" % (build, p.stdout, p.stderr))
        return 1
    arch = run("dpkg", "--print-architecture").stdout.strip()
    deb = os.path.join(build, "tarvex_%s_%s.deb" % (args.version, arch))
    has_dos = os.path.isfile(os.path.join(build, "TARVEX.COM"))
    tmp = tempfile.mkdtemp(prefix="tarvex-package-")
    pool = concurrent.futures.ThreadPoolExecutor(2)
    try:
        fresh = start_fresh_clones(tmp, pool)
        check_deb(deb, args.version, has_dos, os.path.join(tmp, "deb"))
        if has_dos:
            zip_path = os.path.join(build, "TARVEX.ZIP")
            check_zip(zip_path, build, args.version, os.path.join(tmp, "zip"))
            check_on_freedos(zip_path, tmp)
        check_fresh_clones(fresh, [os.path.basename(deb)] + (["TARVEX.ZIP"] if has_dos else []))
    finally:
        pool.shutdown()
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d failed." % len(failures))
        return 1
    print("Both packages hold what their installers and users expect.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
