#!/usr/bin/env python3
"""Makes TARVEX.ZIP, the FreeDOS package of TARVEX.COM.

FreeDOS's installers (FDINST, FDNPKG, FDIMPLES) take a zip of Deflate
entries whose every name is a DOS 8.3 path: the description in
APPINFO/TARVEX.LSM, the program in BIN, its documents in DOC/TARVEX, its
catalogues of messages in NLS (the English one, a translator's start, in
DOC/TARVEX), and
the complete sources in SOURCE/TARVEX. The sources' own names are long
ones, which DOS would cut and mix up: each file stands there under an 8.3
name of each part of its path, with its bytes as they are, and FILES.TXT
lists every one with its name in the project, which RESTORE.SH gives back
on a system with long names. The documents have CR LF lines, as DOS
expects.
"""
import argparse
import datetime
import os
import re
import subprocess
import sys
import time
import zipfile


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def release_time(source_dir):
    """The time of the sources: SOURCE_DATE_EPOCH, else the last commit's, else now.

    Every entry gets it, so the same sources give the same package."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        p = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                           capture_output=True, text=True)
        epoch = p.stdout.strip() if p.returncode == 0 else ""
    stamp = datetime.datetime.fromtimestamp(int(epoch) if epoch else time.time(), datetime.timezone.utc)
    # Zip holds no dates before 1980.
    return max(stamp, datetime.datetime(1980, 1, 1, tzinfo=datetime.timezone.utc))


def source_files(source_dir):
    """The files that git tracks, as they stand in the work tree (what was built)."""
    p = subprocess.run(["git", "-C", source_dir, "ls-files", "-z"], capture_output=True)
    if p.returncode != 0:
        sys.exit("make_package: %s is no git work tree: %s" % (source_dir, p.stderr.decode(errors="replace").strip()))
    names = [n.decode() for n in p.stdout.split(b"\0") if n]
    return sorted(n for n in names if os.path.isfile(os.path.join(source_dir, n)))


# What DOS allows in a name besides letters and digits.
DOS_CHARACTERS = re.compile(r"[^A-Z0-9!#$%&'()\-@^_`{}~]")


def short_form(name):
    """A name's 8.3 form: upper case, a leading dot dropped, the last dot
    the one before the extension, every character that DOS refuses (other
    dots among them) an underscore, the name cut to 8 and the extension to 3."""
    base, dot, extension = name.lstrip(".").upper().rpartition(".")
    if not dot:
        base, extension = extension, ""
    return DOS_CHARACTERS.sub("_", base)[:8] or "_", DOS_CHARACTERS.sub("_", extension)[:3]


def joined(base, extension):
    return base + ("." + extension if extension else "")


def dos_names(paths):
    """{path: DOS path} for the project's paths ("/" between the parts):
    each part its 8.3 form. Where names of one directory share a form, a
    name that is its own form once in upper case keeps it, and the others
    take the next free NAME~N, in byte order, so that no two files meet."""
    names_in = {}
    for path in paths:
        parts = tuple(path.split("/"))
        for depth in range(len(parts)):
            names_in.setdefault(parts[:depth], set()).add(parts[depth])
    short = {}
    for parent, names in names_in.items():
        taken = set()
        for name in sorted(names, key=lambda n: (joined(*short_form(n)) != n.upper(), n)):
            base, extension = short_form(name)
            candidate, number = joined(base, extension), 0
            while candidate in taken:
                number += 1
                suffix = "~%d" % number
                candidate = joined(base[:8 - len(suffix)] + suffix, extension)
            taken.add(candidate)
            short[parent + (name,)] = candidate
    return {path: "/".join(short[tuple(path.split("/")[:depth])] for depth in range(1, path.count("/") + 2))
            for path in paths}


def read(*parts):
    with open(os.path.join(*parts), "rb") as f:
        return f.read()


def add(archive, name, data, stamp, mode=0o644):
    info = zipfile.ZipInfo(name, date_time=stamp.timetuple()[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = mode << 16
    archive.writestr(info, data, compresslevel=9)


def lsm(fields):
    lines = ["Begin3"] + ["%s:%s%s" % (key, " " * (15 - len(key)), value) for key, value in fields] + ["End"]
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, help="the package to write, TARVEX.ZIP")
    parser.add_argument("--program", required=True, help="TARVEX.COM")
    parser.add_argument("--source", required=True, help="the repository: the manual, the licence, the sources")
    parser.add_argument("--version", required=True)
    parser.add_argument("--author", required=True)
    parser.add_argument("--nls", required=True, help="the DOS catalogues the build made, TARVEX.LL")
    args = parser.parse_args()

    # The catalogues go where FreeDOS programs find theirs, NLS\ (NLSPATH);
    # the English one is a translator's start, and no language to choose.
    catalogues = sorted(n for n in os.listdir(args.nls) if n.startswith("TARVEX."))
    # Each names its language on its first line (tools/catalogues.py).
    languages = {}
    for name in catalogues:
        m = re.search(rb"messages in (.+?) \(", read(args.nls, name).split(b"\r\n", 1)[0])
        languages[name[7:]] = m.group(1).decode("ascii") if m else name[7:]

    stamp = release_time(args.source)

    sources = source_files(args.source)
    places = dos_names(sources)
    listing = []
    for name in sources:
        mode = 0o755 if os.access(os.path.join(args.source, name), os.X_OK) else 0o644
        listing.append("%-44s %o  %s\r\n" % (places[name].replace("/", "\\"), mode, name))

    description = lsm([
        ("Title", "Tarvex"),
        ("Version", args.version),
        ("Entered-date", stamp.strftime("%Y-%m-%d")),
        ("Description", "Moves files the MS-DOS way, within a drive and across drives"),
        ("Summary", "Moves a file, a directory's files or a wildcard pattern's: within a drive by "
                    "renaming, across drives by a copy that keeps each file's date. Renames on the "
                    "way (*.BAK), makes the target directory, keeps its defaults in its own file."),
        ("Keywords", "move, file, rename, copy, wildcard, directory"),
        ("Languages", ", ".join(["English"] + ["%s (%s)" % (languages[n[7:]], n[7:])
                                               for n in catalogues if n != "TARVEX.EN"])),
        ("Author", args.author),
        ("Maintained-by", args.author),
        ("Platforms", "DOS, FreeDOS"),
        ("Copying-policy", "MIT License"),
    ])

    tmp = args.out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as package:
        add(package, "APPINFO/TARVEX.LSM", description, stamp)
        add(package, "BIN/TARVEX.COM", read(args.program), stamp)
        add(package, "DOC/TARVEX/TARVEX.TXT", crlf(read(args.source, "docs", "TARVEX.TXT")), stamp)
        add(package, "DOC/TARVEX/LICENSE.TXT", crlf(read(args.source, "LICENSE")), stamp)
        for name in catalogues:
            add(package, ("DOC/TARVEX/" if name == "TARVEX.EN" else "NLS/") + name, read(args.nls, name), stamp)
        add(package, "SOURCE/TARVEX/FILES.TXT", "".join(listing).encode("ascii"), stamp)
        add(package, "SOURCE/TARVEX/RESTORE.SH", read(args.source, "packaging", "freedos", "restore.sh"), stamp, 0o755)
        for name in sources:
            mode = 0o755 if os.access(os.path.join(args.source, name), os.X_OK) else 0o644
            add(package, "SOURCE/TARVEX/" + places[name], read(args.source, name), stamp, mode)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
