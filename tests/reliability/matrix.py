#!/usr/bin/env python3
"""The fault matrix: every failure of the move engine and of CLONE, on the
same-drive path, the cross-drive path and CLONE, with the invariant checked
after each.

    matrix.py --program PATH --faults PATH [--only GLOB]...

Faults are real wherever the system can give them: read-only files, a
directory in the way, chattr +i, a small tmpfs filled to its last byte or
inode, a drive whose directory is missing, /dev/full and a pipe closed under
the program, standard input at its end or unreadable. The rest (a read or
write error, no memory, a failing delete) come from the fault-injecting
build. Where a path never performs the operation, its row shows that the
fault leaves that path unharmed (a read-only source still moves by rename,
the same-drive path runs with no memory at all, CLONE asks nothing).
"""

import argparse
import fnmatch
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import invariant  # noqa: E402
import skips  # noqa: E402
import world as worlds  # noqa: E402
from world import pattern_bytes  # noqa: E402

KINDS = ["open", "create", "read", "write", "full disk", "delete", "no memory", "drive not ready",
         "stdout failing", "stdin at end"]
PATHS = ["same", "cross", "clone"]


def files(**sizes):
    """C:\\SRC with the named files: files(A_DAT=10) gives C/SRC/A.DAT."""
    return {f"C/SRC/{n.replace('_', '.')}": pattern_bytes(size, i + 1) for i, (n, size) in enumerate(sizes.items())}


def moved(tree, target_dir, names=None):
    return {p: f"{target_dir}/{p.rsplit('/', 1)[1]}" for p in tree
            if p.startswith("C/SRC/") and tree[p] is not None and (names is None or p.rsplit('/', 1)[1] in names)}


class Row:
    def __init__(self, kind, path, title, tree=None, args=(), exit=0, says=(), stdin=b"", faults=None, setup=None,
                 stdout=None, moves=None, consent=False, new_dirs=(), root=False, letters="CD", missing="",
                 clone_changes=False, program=None, prepare=None, known=None, max_files=None, plain_only=False):
        self.kind, self.path, self.title = kind, path, title
        self.tree, self.args, self.exit, self.says = tree or {}, list(args), exit, list(says)
        self.stdin, self.faults, self.setup, self.stdout = stdin, faults, setup, stdout
        self.moves = moves if moves is not None else {}
        self.consent, self.new_dirs, self.root = consent, set(new_dirs), root
        self.letters, self.missing = letters, missing
        self.clone_changes = clone_changes
        # prepare runs before the files and the program copy are put in
        # place (mounts), setup after them (flags, chattr).
        self.prepare = prepare
        # A fault of the program that this row shows and known.py names.
        self.known = known
        self.max_files = max_files
        # The sanitizers' runtime takes handles of its own at start and gives
        # them back, so the fewest handles to start with leave the copy room.
        self.plain_only = plain_only
        self.program = program or ("faults" if faults else "tarvex")
        self.real = faults is None

    @property
    def name(self):
        return f"{self.path}/{self.kind}/{self.title}"


# ------------------------------------------------------------------ the rows

def same_rows():
    rows = []
    t = files(A_DAT=100, B_DAT=2000) | {"C/DST": None}
    wild = [r"C:\SRC\*.*", r"C:\DST"]
    ro = dict(t)
    ro["C/SRC/A.DAT"] = ("ro", ro["C/SRC/A.DAT"])
    rows.append(Row("open", "same", "a read-only source, which no copy could open, moves by rename",
                    ro, wild, 0, ["2 File(s) moved"], moves=moved(t, "C/DST")))
    # As few handles as the program can start with: the standard three, one
    # that the loader and a directory's listing need for a moment, and in the
    # sanitizer build the sanitizer's own.
    rows.append(Row("open", "same", "no free file handle: renames need none",
                    t, wild, 0, ["2 File(s) moved"], max_files="fewest", moves=moved(t, "C/DST")))

    def protected(w):
        w.mount_tmpfs("C/SRC", "1m")
        w.build(t)
        w.write_protect("C/SRC")

    rows.append(Row("write", "same", "the disk is write-protected (a read-only mount): the rename is refused",
                    {"C/DST": None}, [r"C:\SRC\A.DAT", r"C:\DST"], 11, [": Non-specific error moving file"],
                    setup=protected, root=True))
    rows.append(Row("create", "same", "the target directory cannot be made in an immutable directory",
                    t | {"C/LOCK": None}, [r"C:\SRC\*.*", r"C:\LOCK\NEW", "/M"], 9,
                    [r"Cannot make new directory: C:\LOCK\NEW"], setup=lambda w: w.freeze("C/LOCK"), root=True))
    rows.append(Row("create", "same", "injected: making the directory fails",
                    t, [r"C:\SRC\*.*", r"C:\NEW", "/M"], 9, [r"Cannot make new directory: C:\NEW"], faults="mkdir=5"))
    big = files(**{f"F{i:03d}_TXT": 10 for i in range(6)}) | {"C/DST": None}
    rows.append(Row("read", "same", "injected: the directory search fails after two files",
                    big, wild, 161, ["2 File(s) moved"], faults="findnext#2=161",
                    moves=moved(big, "C/DST", ["F000.TXT", "F001.TXT"])))
    rows.append(Row("write", "same", "injected: a rename fails with a write fault; the run goes on",
                    big, wild, 0, [": Non-specific error moving file", "5 File(s) moved"], faults="rename#2=160",
                    moves=moved(big, "C/DST")))
    # A drive is one volume: a mount point inside it is crossed by a copy.
    def usb(w):
        w.mount_tmpfs("C/USB", "1m")
        w.build({"C/USB/A.DAT": b"backup A\r\n", "C/USB/B.DAT": b"backup B\r\n"})

    rows.append(Row("write", "same", "another file system inside the drive: the layer copies across",
                    {"C/SRC/A.DAT": b"across a mount\r\n"}, [r"C:\SRC\A.DAT", r"C:\MNT"], 0, ["1 File(s) moved"],
                    setup=lambda w: w.mount_tmpfs("C/MNT", "64k"), moves={"C/SRC/A.DAT": "C/MNT/A.DAT"}, root=True))
    rows.append(Row("write", "same", "/N onto another file system inside the drive: each old file replaced",
                    t, [r"C:\SRC\*.*", r"C:\USB", "/N"], 0, ["2 File(s) moved"], prepare=usb,
                    moves=moved(t, "C/USB"), consent=True, root=True))
    rows.append(Row("write", "same", "/N onto another file system, the sources immutable: the copies stay too",
                    t, [r"C:\SRC\*.*", r"C:\USB", "/N"], 0, [": Non-specific error moving file", "0 File(s) moved"],
                    prepare=usb, setup=lambda w: w.freeze("C/SRC"), moves=moved(t, "C/USB"), consent=True,
                    root=True))

    def full_inodes(w):
        w.mount_tmpfs("C/SRC", "1m,nr_inodes=8")
        w.build(t)
        w.build({"C/SRC/DST": None})
        i = 0
        try:
            while True:
                os.mkdir(w.host(f"C/SRC/FILL{i}"))
                i += 1
        except OSError:
            pass

    rows.append(Row("full disk", "same", "a full disk: renames need no room and succeed",
                    {}, [r"C:\SRC\*.DAT", r"C:\SRC\DST"], 0, ["2 File(s) moved"], setup=full_inodes,
                    moves={"C/SRC/A.DAT": "C/SRC/DST/A.DAT", "C/SRC/B.DAT": "C/SRC/DST/B.DAT"}, root=True))
    rows.append(Row("full disk", "same", "a full disk: the new directory cannot be made",
                    {}, [r"C:\SRC\*.DAT", r"C:\SRC\NEW", "/M"], 9, [r"Cannot make new directory: C:\SRC\NEW"],
                    setup=full_inodes, root=True))
    old = t | {"C/DST/A.DAT": ("ro", b"an older read-only A\r\n")}
    rows.append(Row("delete", "same", "/N: the existing read-only target cannot be deleted",
                    old, wild + ["/N"], 5, ["Runtime error 005"], moves=moved(t, "C/DST"), consent=True))
    linked = t | {"C/KEEP.DAT": b"another file, never named\r\n", "C/DST/A.DAT": ("link", "../KEEP.DAT"),
                  "C/KEEP2.DAT": b"a second name of it is replaced\r\n", "C/DST/B.DAT": ("hard", "C/KEEP2.DAT")}
    rows.append(Row("delete", "same", "/N: the existing targets are other files' second names (links)",
                    linked, wild + ["/N"], 0, ["2 File(s) moved"], moves=moved(t, "C/DST"), consent=True))
    rows.append(Row("delete", "same", "the source cannot leave its immutable directory: the rename is refused",
                    t, [r"C:\SRC\A.DAT", r"C:\DST"], 11, [": Non-specific error moving file", "0 File(s) moved"],
                    setup=lambda w: w.freeze("C/SRC"), root=True))
    # No consent for the checker: the old target must still be there.
    rows.append(Row("delete", "same", "/N, the source immutable: nothing asked, the old target stays",
                    t | {"C/DST/A.DAT": b"an older A\r\n"}, [r"C:\SRC\A.DAT", r"C:\DST", "/N"], 11,
                    [": Non-specific error moving file", "0 File(s) moved"], setup=lambda w: w.freeze("C/SRC"),
                    root=True))
    rows.append(Row("delete", "same", "injected: the existing target cannot be replaced",
                    t | {"C/DST/A.DAT": b"an older A\r\n"}, wild + ["/N"], 5, ["Runtime error 005"],
                    faults="replace#1=5", moves=moved(t, "C/DST")))
    rows.append(Row("no memory", "same", "no heap at all: renames need none",
                    t, wild, 0, ["2 File(s) moved"], faults="maxavail=0,getmem=203", moves=moved(t, "C/DST")))
    rows.append(Row("drive not ready", "same", "the drive's directory is missing",
                    {}, [r"E:\SRC\*.*", r"E:\DST"], 152, ["Runtime error 152"], missing="E"))
    rows.append(Row("drive not ready", "same", "injected: the drive stops answering at the second rename",
                    big, wild, 0, [": Non-specific error moving file"], faults="rename#2=152", moves=moved(big, "C/DST")))
    rows.append(Row("stdout failing", "same", "standard output is /dev/full: nothing is touched",
                    t, wild, 101, [], stdout="full"))
    # More output than a pipe holds: however late the reader closes, a
    # write meets the closed pipe before the run ends.
    many = files(**{f"F{i:04d}_TXT": 5 for i in range(2000)}) | {"C/DST": None}
    rows.append(Row("stdout failing", "same", "a pipe closed after its first bytes, many files later",
                    many, wild, 101, [], stdout="pipe", moves=moved(many, "C/DST")))
    exists = t | {"C/DST/A.DAT": b"an older A\r\n"}
    rows.append(Row("stdin at end", "same", "the replace question meets the end of the input",
                    exists, wild, 0, ["Replace this file? <Y/N> ", "1 File(s) moved"], moves=moved(t, "C/DST")))
    rows.append(Row("stdin at end", "same", "standard input cannot be read (a directory)",
                    exists, wild, 5, ["Runtime error 005"], stdin="directory", moves=moved(t, "C/DST")))
    rows.append(Row("stdin at end", "same", "injected: reading the answer fails",
                    exists, wild, 161, ["Runtime error 161"], faults="readanswer=161", moves=moved(t, "C/DST")))
    return rows


def cross_rows():
    rows = []
    t = files(A_DAT=100, B_DAT=70000) | {"D/DST": None}
    wild = [r"C:\SRC\*.*", r"D:\DST"]
    passes = files(P_DAT=1400000) | {"D/DST": None}
    one = [r"C:\SRC\P.DAT", r"D:\DST"]
    ro = dict(t)
    ro["C/SRC/A.DAT"] = ("ro", ro["C/SRC/A.DAT"])
    rows.append(Row("open", "cross", "a read-only source cannot be opened",
                    ro, wild, 4, [r"C:\SRC\A.DAT->D:\DST\A.DAT: unable to open/create file"]))
    rows.append(Row("open", "cross", "no free file handle for the target (D:\\DST a file system of its own)",
                    t, wild, 4, [": unable to open/create file"], max_files="fewest", plain_only=True,
                    setup=lambda w: w.mount_tmpfs("D/DST", "1m"), root=True))
    # Two drives on one file system: the move is one rename a file.
    rows.append(Row("open", "cross", "no free file handle: across drives on one file system renames need none",
                    t, wild, 0, ["2 File(s) moved"], max_files="fewest", plain_only=True, moves=moved(t, "D/DST")))

    def protected(w):
        w.mount_tmpfs("C/SRC", "1m")
        w.build(t)
        w.write_protect("C/SRC")

    rows.append(Row("open", "cross", "the source's disk is write-protected: it cannot be opened to be moved",
                    {"D/DST": None}, wild, 4, [r"C:\SRC\A.DAT->D:\DST\A.DAT: unable to open/create file"],
                    setup=protected, root=True))

    def protected_target(w):
        w.mount_tmpfs("D/DST", "1m")
        w.write_protect("D/DST")

    rows.append(Row("create", "cross", "the target's disk is write-protected (a read-only mount)",
                    t, wild, 4, [": unable to open/create file"], setup=protected_target, root=True))
    rows.append(Row("open", "cross", "injected: no handle for the second source",
                    t, wild, 4, ["B.DAT: unable to open/create file", "1 File(s) moved"], faults="open#2=4",
                    moves=moved(t, "D/DST", ["A.DAT"])))
    rows.append(Row("open", "cross", "injected: the finished copy cannot take its name",
                    t, wild, 6, [r"C:\SRC\A.DAT->D:\DST\A.DAT: error writing file", "0 File(s) moved"],
                    faults="keeptemp#1=5", moves=moved(t, "D/DST")))
    # No consent for the checker: the old target must still be there.
    old = t | {"D/DST/A.DAT": b"an older A\r\n"}
    rows.append(Row("open", "cross", "/N, injected: the copy cannot take its name; the old target stays",
                    old, wild + ["/N"], 6, ["D:\\DST\\A.DAT\r\n: error writing file"], faults="keeptemp#1=5"))
    rows.append(Row("write", "cross", "/N, injected: the copy fails; the old target stays",
                    old, wild + ["/N"], 6, [": error writing file"], faults="write#1=160"))

    def small_target(w):
        w.mount_tmpfs("D/DST", "64k")
        w.build({"D/DST/B.DAT": b"an older B\r\n"})

    # No consent for the checker: the old B.DAT must still be there.
    rows.append(Row("full disk", "cross", "/N, a small disk fills during the copy; the old target stays",
                    t, wild + ["/N"], 6, [": error writing file", "1 File(s) moved"], prepare=small_target,
                    moves=moved(t, "D/DST", ["A.DAT"]), root=True))
    rows.append(Row("delete", "cross", "injected: the source reads as changed since its opening; it stays",
                    t, wild, 7, [r"C:\SRC\A.DAT: unable to delete file"], faults="stillopened#1=1",
                    moves=moved(t, "D/DST")))
    rows.append(Row("create", "cross", "/N: the existing target is read-only",
                    t | {"D/DST/A.DAT": ("ro", b"an older A\r\n")}, wild + ["/N"], 4,
                    ["unable to open/create file"],
                    moves=moved(t, "D/DST"), consent=True))
    linked = t | {"D/KEEP.DAT": b"another file, never named\r\n", "D/DST/A.DAT": ("link", "../KEEP.DAT"),
                  "D/KEEP2.DAT": b"a second name of it is replaced\r\n", "D/DST/B.DAT": ("hard", "D/KEEP2.DAT")}
    rows.append(Row("create", "cross", "/N: the existing targets are other files' second names (links)",
                    linked, wild + ["/N"], 0, ["2 File(s) moved"], moves=moved(t, "D/DST"), consent=True))
    rows.append(Row("create", "cross", "a directory stands where the target would be",
                    t | {"D/DST/A.DAT": None}, wild, 4, ["unable to open/create file"]))
    rows.append(Row("create", "cross", "the target directory is immutable",
                    t, wild, 4, ["unable to open/create file"], setup=lambda w: w.freeze("D/DST"), root=True))
    rows.append(Row("read", "cross", "injected: the first read fails; the target is removed",
                    t, wild, 5, [r"C:\SRC\A.DAT->D:\DST\A.DAT: error reading file"], faults="read#1=161"))
    rows.append(Row("read", "cross", "injected: a read of the second pass fails after the first was written",
                    passes, one, 5, [": error reading file"], faults="read#12=161", moves=moved(passes, "D/DST")))
    rows.append(Row("write", "cross", "injected: the first write fails; the target is removed",
                    t, wild, 6, [": error writing file"], faults="write#1=160"))
    rows.append(Row("write", "cross", "injected: a write stores a few bytes and then none",
                    passes, one, 6, [": error writing file"], faults="write#2=short:100", moves=moved(passes, "D/DST")))
    rows.append(Row("write", "cross", "injected: the write fails and so does removing the target",
                    t, wild, 6, [": error writing file"], faults="write#1=160,discardtemp#1=5", moves=moved(t, "D/DST")))
    rows.append(Row("full disk", "cross", "a small disk fills during the copy",
                    t, wild, 6, [r"C:\SRC\B.DAT->D:\DST\B.DAT: error writing file", "1 File(s) moved"],
                    setup=lambda w: w.mount_tmpfs("D/DST", "64k"), moves=moved(t, "D/DST"), root=True))

    def full(w):
        w.mount_tmpfs("D/DST", "256k")
        w.fill("D/DST/FILLER.BIN")

    rows.append(Row("full disk", "cross", "the disk is full before the copy: even an empty file fails",
                    files(A_DAT=5000) | {"D/DST": None}, wild, 6, [": error writing file"], setup=full, root=True))
    rows.append(Row("delete", "cross", "the source directory is immutable: the copy stays, whole",
                    t, wild, 7, [r"C:\SRC\A.DAT: unable to delete file"], setup=lambda w: w.freeze("C/SRC"),
                    moves=moved(t, "D/DST"), root=True))
    rows.append(Row("delete", "cross", "injected: deleting the second source fails",
                    t, wild, 7, [r"C:\SRC\B.DAT: unable to delete file", "1 File(s) moved"], faults="delete#2=5",
                    moves=moved(t, "D/DST")))
    rows.append(Row("no memory", "cross", "injected: no free byte; the empty target is removed",
                    t, wild, 8, ["Insufficient memory to complete operation"], faults="maxavail=0"))
    rows.append(Row("no memory", "cross", "injected: the block cannot be taken",
                    t, wild, 203, ["Runtime error 203"], faults="getmem#1=203", moves=moved(t, "D/DST")))
    rows.append(Row("no memory", "cross", "injected: 100 bytes of heap: many passes, every byte",
                    passes, one, 0, ["1 File(s) moved"], faults="maxavail=100", moves=moved(passes, "D/DST")))
    rows.append(Row("drive not ready", "cross", "the target drive's directory is missing",
                    t, [r"C:\SRC\*.*", "E:\\"], 152, ["Runtime error 152"], missing="E"))
    rows.append(Row("drive not ready", "cross", "injected: the target drive stops answering at the create",
                    t, wild, 4, ["unable to open/create file"], faults="createtemp#2=152", moves=moved(t, "D/DST")))
    rows.append(Row("drive not ready", "cross", "injected: the source drive stops answering at a read",
                    t, wild, 5, ["error reading file"], faults="read#2=152", moves=moved(t, "D/DST")))
    rows.append(Row("stdout failing", "cross", "standard output is /dev/full: nothing is touched",
                    t, wild, 101, [], stdout="full"))
    many = files(**{f"F{i:04d}_TXT": 10 for i in range(2000)}) | {"D/DST": None}
    rows.append(Row("stdout failing", "cross", "a pipe closed after its first bytes, many files later",
                    many, wild, 101, [], stdout="pipe", moves=moved(many, "D/DST")))
    exists = t | {"D/DST/A.DAT": b"an older A\r\n"}
    rows.append(Row("stdin at end", "cross", "the replace question meets the end of the input",
                    exists, wild, 0, ["Replace this file? <Y/N> ", "1 File(s) moved"], moves=moved(t, "D/DST")))
    rows.append(Row("stdin at end", "cross", "standard input cannot be read (a directory)",
                    exists, wild, 5, ["Runtime error 005"], stdin="directory", moves=moved(t, "D/DST")))
    return rows


def clone_rows():
    rows = []
    ok = ["CLONE successful", "NoQuery currently: ON"]

    def ro(w):
        os.chmod(w.host("prog/tarvex"), 0o555)

    rows.append(Row("open", "clone", "the program file is read-only", exit=11, says=[": unable to open file"], setup=ro))
    rows.append(Row("open", "clone", "injected: the program file is not found", exit=10, says=[": not found"],
                    faults="open=2"))
    # What the user may not replace is refused before it is opened, as a
    # program file that cannot be opened for writing.
    rows.append(Row("create", "clone", "no copy can be made beside the program (immutable directory)",
                    exit=11, says=[": unable to open file", "CLONE terminated."], setup=lambda w: w.freeze("prog"),
                    root=True))
    rows.append(Row("read", "clone", "injected: the marker cannot be read", exit=5, says=[": error reading file"],
                    faults="read#1=161"))
    rows.append(Row("write", "clone", "injected: the four bytes cannot be written", exit=6,
                    says=[": error writing file"], faults="write#1=160"))
    rows.append(Row("write", "clone", "injected: the write stores two bytes", exit=6, says=[": error writing file"],
                    faults="write#1=short:2"))

    def small_disk(w):
        # Room for the program and a little more, never for a second copy.
        size = os.path.getsize(w.session.programs["tarvex"])
        w.mount_tmpfs("prog", f"{(size // 4096 + 8) * 4096}")

    rows.append(Row("full disk", "clone", "no room for the new program file", exit=101, says=["Runtime error 101"],
                    prepare=small_disk, root=True))
    rows.append(Row("delete", "clone", "the old program file cannot be replaced (immutable)", exit=11,
                    says=[": unable to open file", "CLONE terminated."], setup=lambda w: w.freeze("prog/tarvex"),
                    root=True))
    rows.append(Row("delete", "clone", "injected: closing, which replaces the file, fails", exit=5,
                    says=["Runtime error 005"], faults="close=5"))
    rows.append(Row("no memory", "clone", "injected: no heap at all: CLONE needs none", exit=0, says=ok,
                    faults="maxavail=0,getmem=203", clone_changes=True))
    rows.append(Row("drive not ready", "clone", "a drive not ready: CLONE needs no drive", exit=0, says=ok,
                    missing="E", clone_changes=True))
    rows.append(Row("stdout failing", "clone", "standard output is /dev/full: the file is not changed",
                    exit=101, stdout="full"))
    rows.append(Row("stdout failing", "clone", "standard output is a closed pipe: the file is not changed",
                    exit=101, stdout="closed"))
    rows.append(Row("stdin at end", "clone", "standard input unreadable: CLONE asks nothing", exit=0, says=ok,
                    stdin="directory", clone_changes=True))
    rows.append(Row("stdin at end", "clone", "injected: seeking fails", exit=5, says=["Runtime error 005"],
                    faults="seek#1=5"))
    for row in rows:
        row.args = ["/N", "CLONE"]
    return rows


# ------------------------------------------------------------------ running

def stdin_for(row, w):
    if row.stdin == "directory":
        return os.open(w.dir, os.O_RDONLY | os.O_DIRECTORY)
    return row.stdin


def run_row(session, row):
    """Returns (problems, None or why the row is skipped and whether for a
    prerequisite this machine lacks)."""
    if row.root and not worlds.is_root():
        return [], ("needs root (tmpfs, chattr)", True)
    if row.plain_only and sanitized(session.programs[row.program]):
        return [], ("the sanitizer runtime's own handles leave room; the plain build runs it", False)
    w = session.world(row.letters, row.missing)
    fds = []
    try:
        program = session.programs[row.program]
        prog_file = None
        if row.path == "clone":
            os.mkdir(w.host("prog"))
        if row.prepare is not None:
            row.prepare(w)
        w.build(row.tree)
        if row.path == "clone":
            copy_program(w, program)
        if row.setup is not None:
            row.setup(w)
        if row.path == "clone":
            prog_file = w.host("prog/tarvex")
            program = prog_file
            with open(prog_file, "rb") as f:
                prog_before = f.read()
            prog_listing = sorted(os.listdir(w.host("prog")))
        before = w.snapshot()
        outside = w.outside()

        stdin = stdin_for(row, w)
        if isinstance(stdin, int):
            fds.append(stdin)
        captured = row.stdout is None
        if row.stdout == "full":
            out_file = open("/dev/full", "wb")
            code, out, err = w.run(program, row.args, stdin, row.faults, stdout=out_file)
            out_file.close()
        elif row.stdout in ("pipe", "closed"):
            code, out, err = run_into_closing_pipe(w, program, row, stdin, 0 if row.stdout == "closed" else 1)
        else:
            limit = fewest_files(w, program) if row.max_files == "fewest" else row.max_files
            code, out, err = w.run(program, row.args, stdin, row.faults, max_files=limit)
        w.thaw()
        after = w.snapshot()
        problems = worlds.outcome_problems(code, out, err, captured)
        if code != row.exit:
            problems.append(f"exit code {code}, expected {row.exit}")
        for text in row.says:
            if text.encode("latin-1") not in out:
                problems.append(f"output lacks {text!r}")
        if problems and captured:
            problems.append("output: " + out.decode("latin-1").replace("\r\n", " | "))
        problems += invariant.check(before, after, row.moves, row.consent, row.new_dirs, outside, w.outside())
        if VERBOSE:
            done = sum(1 for s, t in row.moves.items() if s not in after.files and t in after.files)
            print(f"     [exit {code}; {done} of {len(row.moves)} moved] {out[-150:]!r}")
        if prog_file is not None:
            problems += program_file_problems(prog_before, prog_file, row.clone_changes, prog_listing, w)
        return problems, None
    finally:
        for fd in fds:
            os.close(fd)
        w.close()


_FEWEST = {}


def sanitized(program):
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()



def fewest_files(w, program):
    """The fewest open files with which the program still starts cleanly."""
    if program not in _FEWEST:
        for n in range(3, 32):
            code, out, err = w.run(program, [], max_files=n)
            if code == 0 and not worlds.sanitizer_report(out, err):
                _FEWEST[program] = n
                break
        else:
            raise SystemExit(f"{program} does not start with 31 open files")
    return _FEWEST[program]


def copy_program(w, program):
    target = w.host("prog/tarvex")
    with open(program, "rb") as f, open(target, "wb") as g:
        g.write(f.read())
    os.chmod(target, 0o755)


def program_file_problems(before, path, should_change, listing, w):
    problems = []
    with open(path, "rb") as f:
        after = f.read()
    if should_change:
        diff = [i for i in range(min(len(before), len(after))) if before[i] != after[i]]
        if len(after) != len(before) or len(diff) != 1 or before[diff[0]] != 0 or after[diff[0]] != 1:
            problems.append(f"the program file should differ in the NoQuery byte alone: {len(diff)} bytes differ")
    elif after != before:
        problems.append("the program file changed")
    now = sorted(os.listdir(w.host("prog")))
    if now != listing:
        problems.append(f"beside the program: {listing} became {now}")
    return problems


def run_into_closing_pipe(w, program, row, stdin, keep):
    """The program writes into a pipe whose reader takes `keep` bytes and
    closes it; with 0 the pipe is closed before the program starts."""
    r, wr = os.pipe()
    if keep == 0:
        os.close(r)
    p = w.start(program, row.args, stdin, row.faults, stdout=wr)
    os.close(wr)
    got = b""
    if keep:
        while len(got) < keep:
            chunk = os.read(r, keep - len(got))
            if not chunk:
                break
            got += chunk
        os.close(r)
    _, err = p.communicate(timeout=worlds.TIMEOUT)
    return p.returncode, got, err


VERBOSE = False


def main():
    global VERBOSE
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--faults", required=True)
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--verbose", action="store_true", help="the exit and the end of the output of every row")
    args = parser.parse_args()
    VERBOSE = args.verbose
    session = worlds.Session({"tarvex": args.program, "faults": args.faults})
    rows = same_rows() + cross_rows() + clone_rows()
    if args.only:
        rows = [r for r in rows if any(fnmatch.fnmatch(r.name, g) for g in args.only)]
    grid = {}
    failed = known = lacking = 0
    try:
        for row in rows:
            problems, skipped = run_row(session, row)
            cell = grid.setdefault((row.kind, row.path), {"real": 0, "injected": 0, "skipped": 0})
            if skipped:
                reason, prerequisite = skipped
                print(skips.notice(f"{row.name}: {reason}") if prerequisite else f"SKIP {row.name}: {reason}")
                lacking += prerequisite
                cell["skipped"] += 1
                continue
            cell["real" if row.real else "injected"] += 1
            if problems and row.known:
                known += 1
                print(f"KNOWN FAULT {row.known} {row.name}")
                for problem in problems:
                    print("     " + problem)
            elif problems:
                failed += 1
                print(f"FAIL {row.name}")
                for problem in problems:
                    print("     " + problem)
            elif row.known:
                print(f"PASS {row.name} (known fault {row.known} mended: drop it from known.py and the row)")
            else:
                print(f"PASS {row.name}")
    finally:
        session.close()

    print()
    print(f"{'fault':16}" + "".join(f"{p:>16}" for p in PATHS))
    for kind in KINDS:
        cells = []
        for path in PATHS:
            c = grid.get((kind, path))
            if c is None:
                cells.append("-")
            else:
                cells.append(f"{c['real']} real, {c['injected']} inj" + (f" ({c['skipped']} skip)" if c["skipped"] else ""))
        print(f"{kind:16}" + "".join(f"{c:>16}" for c in cells))
    real = sum(c["real"] for c in grid.values())
    injected = sum(c["injected"] for c in grid.values())
    print(f"matrix: {len(rows)} rows, {real} real faults and {injected} injected, {failed} failed"
          f"{f', {known} showed a known fault' if known else ''}")
    return 1 if failed or skips.failed(lacking) else 0


if __name__ == "__main__":
    sys.exit(main())
