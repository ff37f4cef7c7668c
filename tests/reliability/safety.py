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
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import invariant  # noqa: E402
import world as worlds  # noqa: E402
from world import pattern_bytes  # noqa: E402

NOBODY, NOGROUP = 65534, 65534
CASES = worlds.Cases()
case = CASES.case


def judge(w, before, outside, result, exit, says=(), moves=None, consent=False, captured=True, warns=()):
    """`warns`: the lines, each ended by a line feed, that standard error
    must hold, and nothing else."""
    code, out, err = result
    after = w.snapshot()
    wanted = "".join(line + "\n" for line in warns).encode("latin-1")
    problems = [] if err == wanted else [f"standard error {err.decode('latin-1')!r}, expected {wanted.decode('latin-1')!r}"]
    problems += worlds.outcome_problems(code, out, b"", captured)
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
    and the copy holds what was read, a prefix of it. D:\DST is a file
    system of its own: on C:'s the file would be renamed, appends and all."""
    src = w.host("C/SRC/GROWS.DAT")
    w.mount_tmpfs("D/DST", "16m")
    w.build({"C/SRC/GROWS.DAT": pattern_bytes(4_000_000, 3), "D/DST": None})
    before, outside = w.snapshot(), w.outside()
    stop, started = threading.Event(), threading.Event()

    def append():
        # Without a pause: a copy to a tmpfs is over in a few milliseconds.
        with open(src, "ab", buffering=0) as f:
            while not stop.is_set():
                f.write(b"appended while the copy ran\r\n")
                started.set()
                time.sleep(0)

    writer = threading.Thread(target=append)
    writer.start()
    started.wait()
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


NOT_KEPT = "tarvex: {}: not kept, as its file system cannot hold them (said for the first file only): {}"


def acl_of(path):
    return subprocess.run(["getfacl", "-cp", path], check=True, capture_output=True, text=True).stdout


def attributes_of(path):
    return {name: os.getxattr(path, name) for name in sorted(os.listxattr(path))
            if not name.startswith("system.posix_acl")}


@case(needs=("root", "bindfs", "acl"), letters="CDE")
def acl_and_attributes_kept(s, w):
    """Across file systems the copy keeps its source's access ACL and
    extended attributes (as root the trusted ones too) before it takes its
    name. A target that holds neither (bindfs without extended attributes)
    gets no wider access than the ACL gave (group bits from its group
    entry, not its mask), and standard error says once what was not kept.
    A target directory's default ACL gives the copy nothing its source did
    not have."""
    w.mount_tmpfs("D", "4m")
    os.makedirs(w.host("E"), exist_ok=True)
    under = w.host("UNDER")
    os.mkdir(under)
    subprocess.run(["bindfs", "-o", "nonempty", "--xattr-none", "--no-allow-other", under, w.host("E")], check=True)
    w.mounts.append(w.host("E"))
    problems = []

    def private(name, data):
        """A file of group 100 (users) that the ACL gives that group nothing
        of, but its mask (its mode's group bits) read and write."""
        path = w.host("C/" + name)
        w.build({"C/" + name: data})
        os.chown(path, 0, 100)
        os.chmod(path, 0o640)
        subprocess.run(["setfacl", "-m", "u:nobody:rw,g::-", path], check=True)
        os.setxattr(path, "user.o", b"x")
        os.setxattr(path, "trusted.t", b"root's")

    private("P.TXT", b"pay\r\n")
    w.build({"D/DST": None})
    subprocess.run(["setfacl", "-d", "-m", "u:nobody:rwx", w.host("D/DST")], check=True)
    w.build({"C/PLAIN.TXT": b"plain\r\n"})
    os.chmod(w.host("C/PLAIN.TXT"), 0o600)
    want_acl = acl_of(w.host("C/P.TXT"))
    want_attributes = attributes_of(w.host("C/P.TXT"))

    # A target that holds it all.
    for source, target, moved in ((r"C:\P.TXT", "D:\\", "D/P.TXT"), (r"C:\PLAIN.TXT", r"D:\DST", "D/DST/PLAIN.TXT")):
        before, outside = w.snapshot(), w.outside()
        result = w.run(s.programs["tarvex"], [source, target])
        problems += judge(w, before, outside, result, 0, ["1 File(s) moved"],
                          moves={invariant.dos_to_snapshot(source): moved})
    if acl_of(w.host("D/P.TXT")) != want_acl:
        problems.append(f"D/P.TXT: ACL {acl_of(w.host('D/P.TXT'))!r}, expected {want_acl!r}")
    if attributes_of(w.host("D/P.TXT")) != want_attributes:
        problems.append(f"D/P.TXT: attributes {attributes_of(w.host('D/P.TXT'))}, expected {want_attributes}")
    if mode_owner(w.host("D/P.TXT")) != (0o660, 0, 100):
        problems.append(f"D/P.TXT: mode and owner {mode_owner(w.host('D/P.TXT'))}")
    plain = acl_of(w.host("D/DST/PLAIN.TXT"))
    if "nobody" in plain or mode_owner(w.host("D/DST/PLAIN.TXT"))[0] != 0o600:
        problems.append(f"D/DST/PLAIN.TXT took the directory's default ACL: {plain!r}")

    # A target that holds neither ACLs nor extended attributes.
    private("P.TXT", b"pay again\r\n")
    private("Q.TXT", b"queue\r\n")
    before, outside = w.snapshot(), w.outside()
    result = w.run(s.programs["tarvex"], [r"C:\?.TXT", "E:\\"])
    problems += judge(w, before, outside, result, 0, ["2 File(s) moved"],
                      moves={"C/P.TXT": "E/P.TXT", "C/Q.TXT": "E/Q.TXT"},
                      warns=[NOT_KEPT.format(r"E:\P.TXT", "access ACL (the group's permission bits are its group "
                                             "entry's), extended attributes user.o, trusted.t")])
    for name in ("P.TXT", "Q.TXT"):
        if mode_owner(w.host("E/" + name)) != (0o600, 0, 100):
            problems.append(f"E/{name}: mode and owner {mode_owner(w.host('E/' + name))}: access widened")
    return problems


@case(needs=("root", "fusefat"))
def fat_target(s, w):
    """A FAT stick as the target (fusefat: no modes, owners, links, unnamed
    files or RENAME_NOREPLACE): files are moved onto it, a replace needs
    consent and then takes the old file's place, a name refused stays as
    it was; standard error says once that the permission bits were not
    kept."""
    w.mount_fat("D")
    w.build({"C/SRC/A.TXT": pattern_bytes(70000, 11), "C/SRC/B.TXT": pattern_bytes(300, 12),
             "C/SRC/C.TXT": pattern_bytes(5, 13), "C/ONE/C.TXT": pattern_bytes(9, 14), "D/DST": None,
             "D/DST/B.TXT": b"old B\r\n", "D/DST/C.TXT": b"old C\r\n"})
    before, outside = w.snapshot(), w.outside()
    moves = {f"C/SRC/{n}": f"D/DST/{n}" for n in ("A.TXT", "B.TXT", "C.TXT")}
    # B.TXT may be replaced, C.TXT not.
    result = w.run(s.programs["tarvex"], [r"C:\SRC\*.TXT", r"D:\DST"], stdin=b"y\nn\n")
    problems = judge(w, before, outside, result, 0, ["2 File(s) moved"], moves=moves, consent={"D/DST/B.TXT"},
                     warns=[NOT_KEPT.format(r"D:\DST\A.TXT", "permission bits")])
    after = w.snapshot()
    problems += [f"{p}" for p in invariant.completed(before, after, {k: v for k, v in moves.items() if "C.TXT" not in k})]
    if not before.files["D/DST/C.TXT"].same(after.files.get("D/DST/C.TXT")):
        problems.append("D/DST/C.TXT replaced without consent")
    hidden = [n for n in os.listdir(w.host("D/DST")) if n.startswith(".")]
    if hidden:
        problems.append(f"left on the FAT drive: {hidden}")
    return problems


@case(needs=("root", "fusefat"))
def fat_source_and_within(s, w):
    """A FAT stick as the source drive, and a move within it: a file
    renamed into another directory, and a rename onto an existing name
    that is refused (answered no) leaves both files as they were."""
    w.mount_fat("C")
    w.build({"C/SRC/A.TXT": pattern_bytes(9000, 15), "C/SRC/B.TXT": pattern_bytes(10, 16),
             "C/SUB/B.TXT": b"keep me\r\n", "C/SUB/D.TXT": pattern_bytes(77, 17), "D/DST": None})
    before, outside = w.snapshot(), w.outside()
    result = w.run(s.programs["tarvex"], [r"C:\SRC\A.TXT", r"D:\DST"])
    problems = judge(w, before, outside, result, 0, ["1 File(s) moved"], moves={"C/SRC/A.TXT": "D/DST/A.TXT"})
    result = w.run(s.programs["tarvex"], [r"C:\SUB\D.TXT", "C:\\"])
    problems += judge(w, before, outside, result, 0, ["1 File(s) moved"],
                      moves={"C/SRC/A.TXT": "D/DST/A.TXT", "C/SUB/D.TXT": "C/D.TXT"})
    result = w.run(s.programs["tarvex"], [r"C:\SRC\B.TXT", r"C:\SUB"], stdin=b"n\n")
    problems += judge(w, before, outside, result, 0, ["Replace this file?", "0 File(s) moved"],
                      moves={"C/SRC/A.TXT": "D/DST/A.TXT", "C/SUB/D.TXT": "C/D.TXT"})
    after = w.snapshot()
    problems += invariant.completed(before, after, {"C/SRC/A.TXT": "D/DST/A.TXT", "C/SUB/D.TXT": "C/D.TXT"})
    return problems


@case(needs=("root",))
def one_file_system_across_drives(s, w):
    """C: and D: on one file system: a move across them is one rename a
    file, as within a drive (the file keeps its inode, its exact times, and
    so its other hard names), with the copy's transcript, a replace only
    with consent and as one rename over the old file. Where a rename would
    not give the copy's result, the copy is made: a read-only source is
    refused as before, and a target directory on another mount of the same
    file system (a bind mount) gets a copy."""
    w.build({"C/SRC/A.DAT": pattern_bytes(70000, 21), "C/SRC/B.DAT": pattern_bytes(10, 22),
             "C/OTHER/H.DAT": pattern_bytes(500, 23), "C/SRC/HARD.DAT": ("hard", "C/OTHER/H.DAT"),
             "C/SRC/RO.DAT": ("ro", b"read-only\r\n"), "C/SRC/BOUND.DAT": pattern_bytes(300, 24),
             "D/DST/B.DAT": b"the old B\r\n", "D/MNT": None})
    os.utime(w.host("C/SRC/A.DAT"), ns=(1_000_000_123, 981_173_106_987_654_321))
    ino = {name: os.stat(w.host("C/SRC/" + name)).st_ino for name in ("A.DAT", "B.DAT", "HARD.DAT")}
    problems = []

    def step(args, stdin, exit, lines, moves, consent=False):
        before, outside = w.snapshot(), w.outside()
        result = w.run(s.programs["tarvex"], args, stdin=stdin)
        want = "".join(line + "\r\n" for line in lines)
        found = judge(w, before, outside, result, exit, moves=moves, consent=consent)
        if not result[1].endswith(want.encode("latin-1")):
            found.append(f"output {result[1].decode('latin-1')!r}, expected it to end {want!r}")
        return found

    problems += step([r"C:\SRC\?.DAT", r"D:\DST"], b"y\n", 0,
                     [r"C:\SRC\A.DAT->D:\DST\A.DAT", r"C:\SRC\B.DAT->D:\DST\B.DAT: Already exists on target drive.",
                      "Replace this file? <Y/N>         2 File(s) moved"],
                     {"C/SRC/A.DAT": "D/DST/A.DAT", "C/SRC/B.DAT": "D/DST/B.DAT"}, consent={"D/DST/B.DAT"})
    problems += step([r"C:\SRC\HARD.DAT", r"D:\DST"], b"", 0,
                     [r"C:\SRC\HARD.DAT->D:\DST\HARD.DAT", "        1 File(s) moved"], {"C/SRC/HARD.DAT": "D/DST/HARD.DAT"})
    for name in ino:
        if os.stat(w.host("D/DST/" + name)).st_ino != ino[name]:
            problems.append(f"D/DST/{name} is a new file, not its source renamed")
    if os.stat(w.host("D/DST/HARD.DAT")).st_ino != os.stat(w.host("C/OTHER/H.DAT")).st_ino:
        problems.append("D/DST/HARD.DAT no longer shares its file with C/OTHER/H.DAT")
    if os.stat(w.host("D/DST/A.DAT")).st_mtime_ns != 981_173_106_987_654_321:
        problems.append(f"D/DST/A.DAT: modification time {os.stat(w.host('D/DST/A.DAT')).st_mtime_ns} ns")

    problems += step([r"C:\SRC\RO.DAT", r"D:\DST"], b"", 4,
                     [r"C:\SRC\RO.DAT->D:\DST\RO.DAT: unable to open/create file", "        0 File(s) moved"], {})

    # Another mount of the same file system: no rename reaches it.
    elsewhere = tempfile.mkdtemp(prefix="tarvex-bind-", dir=os.path.dirname(s.root))
    try:
        subprocess.run(["mount", "--bind", elsewhere, w.host("D/MNT")], check=True)
        w.mounts.append(w.host("D/MNT"))
        old = os.stat(w.host("C/SRC/BOUND.DAT")).st_ino
        problems += step([r"C:\SRC\BOUND.DAT", r"D:\MNT"], b"", 0,
                         [r"C:\SRC\BOUND.DAT->D:\MNT\BOUND.DAT", "        1 File(s) moved"],
                         {"C/SRC/BOUND.DAT": "D/MNT/BOUND.DAT"})
        if os.stat(w.host("D/MNT/BOUND.DAT")).st_ino == old:
            problems.append("D/MNT/BOUND.DAT: the same inode across two mounts")
    finally:
        subprocess.run(["umount", w.host("D/MNT")], check=False)
        w.mounts.remove(w.host("D/MNT"))
        shutil.rmtree(elsewhere, ignore_errors=True)
    return problems


# ------------------------------------------------------------------ running

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--faults", required=True)
    parser.add_argument("--only", action="append", help="run this case alone (may be given again)")
    args = parser.parse_args()
    session = worlds.Session({"tarvex": args.program, "faults": args.faults})
    try:
        return CASES.run("safety", session, args.only)
    finally:
        session.close()


if __name__ == "__main__":
    sys.exit(main())
