#!/usr/bin/env python3
"""What a user meets when something happens at the Nth call of a system
call: a table of rows, each the trees before, the command, a plan for
disk_faults.c (TARVEX_CALL_PLAN: fail the Nth call of a system call with an
errno, or act just before it, as another program, the disk or the user
would: append to a file, put a file in place of a link, send a signal), and
the exact outcome: standard output, exit status, texts that standard error
holds, the trees after, and where a row says so modes and owners. Each row
ends with the one invariant as well.

    at_call.py --program PATH [--faults PATH] [--only ROW]... [--list]

The rows are the runs around the group commit of the copies that wait for
the disk (a group that fills at 1,024 copies and the ones after it, a move
the commit finds did not happen before a copy that replaced a file, a
source that changed while its copy waited, a link among the sources
replaced by a file, a signal while copies wait), a user other than root
moving another's file between two drives on one file system, and an ACL
whose mask narrows its group entry, copied to a drive that holds no ACLs.
Each row names the fault of the program that it is there to catch
(tests/reliability/README.md lists them).

Root is needed (tmpfs, loop devices, setpriv, bindfs); without it, or
without cc, mkfs.ext2, setfacl or bindfs, rows are skipped with a notice.
"""

import argparse
import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import invariant  # noqa: E402
import known  # noqa: E402
import world as worlds  # noqa: E402
from world import pattern_bytes  # noqa: E402

NOBODY, NOGROUP = 65534, 65534
COLLEAGUE = 4321  # a user and group that no process of the test runs as


class Row:
    """One run and everything it must end with.

    before, after: {"C/SRC/A.TXT": bytes | ("link", target) | None (a
    directory)}; `after` is the whole of the drives, their directories
    implied by the paths. drives: {"C": "tmpfs" | "ext2" | "bindfs-noxattr"},
    the others a directory of the test's own file system. plan: for
    TARVEX_CALL_PLAN, "" for none. user: run through setpriv as
    (uid, gid). setup(w): after the trees are built (links, ACLs, owners).
    lines: standard output after the banner, each ended by CR LF; partial:
    a last line that a signal cut. errors: texts standard error holds;
    the program's own lines ("tarvex: ...") are all it may hold. attrs:
    {path: (mode, uid, gid)} after. renamed: {target: source} that must be
    the source's own inode (a rename, not a copy). others: {path: bytes}
    that the plan's actions gave a source, its state before the run for the
    invariant. put: {path: bytes} of the entries the plan's actions put in
    place of a source, judged by `after` alone: for the invariant the entry
    they replaced went as it was. times: {path: (atime_ns, mtime_ns)} after.
    moves, consent: for the invariant.
    known: the name in known.py of a fault of the program that the row
    shows."""

    def __init__(self, name, catches, doc, before, args, plan="", *, exit, lines, after, partial="", errors=(),
                 drives=None, user=None, setup=None, stdin=b"", attrs=None, renamed=None, others=None, put=None,
                 times=None, moves=None, consent=False, needs=(), known=None):
        self.name, self.catches, self.doc = name, catches, doc
        self.before, self.args, self.plan = before, list(args), plan
        self.exit, self.lines, self.partial, self.errors = exit, list(lines), partial, list(errors)
        self.after = after
        self.drives = drives or {}
        self.user, self.setup, self.stdin = user, setup, stdin
        self.attrs, self.renamed, self.others, self.put = attrs or {}, renamed or {}, others or {}, put or {}
        self.times = times or {}
        self.moves, self.consent = moves or {}, consent
        self.known = known
        needed = {"root"}
        if plan:
            needed.add("cc")
        for kind in self.drives.values():
            needed.add({"ext2": "mkfs.ext2", "tmpfs": "root", "bindfs-noxattr": "bindfs"}[kind])
        if user:
            needed.add("setpriv")
        self.needs = tuple(sorted(needed | set(needs)))

    @property
    def expected_out(self):
        return worlds.BANNER + "".join(line + "\r\n" for line in self.lines).encode("latin-1") + \
            self.partial.encode("latin-1")


def count_line(count):
    return f"      {count:>3} File(s) moved"


def arrow(source, target):
    return f"{source}->{target}"


def text(name):
    return f"the {name} to move\r\n".encode()


def numbered(directory, count, size=100):
    """Files F0000.DAT ... of `size` bytes each, their bytes their own."""
    return {f"{directory}/F{i:04d}.DAT": pattern_bytes(size, i) for i in range(count)}


# ------------------------------------------------------------------ the rows

ROWS = []


def row(*args, **kwargs):
    ROWS.append(Row(*args, **kwargs))


NOT_ON_DISK = r"tarvex: D:\{0}: error writing file: the copy did not reach the disk (Input/output error); " \
              r"it is removed, and C:\{0} is kept"


def filling_group(name, catches, doc, count, fails_at):
    """`count` small files from a tmpfs to a disk in one wildcard run; the
    commit of group `fails_at` (1,024 copies each) fails, or none with 0.
    The groups before it stand, every copy of it is taken back."""
    tree = numbered("C", count)
    leaves = [p.split("/")[1] for p in sorted(tree)]
    moved = count if fails_at == 0 else min(count, 1024 * (fails_at - 1))
    lines = [arrow(f"C:\\{leaf}", f"D:\\{leaf}") for leaf in leaves[:moved]]
    errors = []
    if moved < count:
        lines.append(arrow(f"C:\\{leaves[moved]}", f"D:\\{leaves[moved]}") + ": error writing file")
        errors = [NOT_ON_DISK.format(leaves[moved]), NOT_ON_DISK.format(leaves[min(count, moved + 1023) - 1])]
    lines.append(count_line(moved))
    after = {f"D/{leaf}": tree[f"C/{leaf}"] for leaf in leaves[:moved]}
    after |= {f"C/{leaf}": tree[f"C/{leaf}"] for leaf in leaves[moved:]}
    # Each commit syncs twice, the copies' data and then their names.
    plan = f"syncfs#{2 * fails_at - 1}=EIO" if fails_at else "syncfs#3-=EIO"
    row(name, catches, doc, tree, [r"C:\*.DAT", "D:\\"], plan, exit=6 if moved < count else 0, lines=lines,
        errors=errors, after=after, drives={"C": "tmpfs", "D": "ext2"},
        moves={f"C/{leaf}": f"D/{leaf}" for leaf in leaves})


filling_group("group_of_1024_is_one_commit", "",
              "1,024 copies are one group, committed once at the end: a second commit would fail", 1024, 0)
filling_group("group_closes_at_1024", "M1",
              "the 1,025th copy begins a group of its own, whose commit fails: the 1,024 before it stand", 1025, 2)
filling_group("eleven_hundred_files_two_groups", "M1",
              "1,100 files: a group of 1,024, then one of 76 whose commit fails", 1100, 2)
filling_group("second_group_fills_too", "M1",
              "2,100 files: two full groups, the third's commit fails", 2100, 3)

# A source that changed while its copy waited for the commit.
APPENDED = "a line appended while its copy waited\r\n"
row("log_appended_while_its_copy_waits", "M2",
    "a log grows as the commit begins: it stays, whole, with status 7; the copy after it is taken back",
    {"C/A.TXT": b"the first line of the log\r\n", "C/B.TXT": text("B")},
    [r"C:\*.TXT", "D:\\"], r"syncfs#1:append=C:\A.TXT:" + APPENDED.replace("\r\n", r"\r\n"),
    exit=7, lines=[arrow(r"C:\A.TXT", r"D:\A.TXT"), r"C:\A.TXT: unable to delete file", count_line(0)],
    errors=[r"tarvex: C:\A.TXT: unable to delete file (it changed after it was copied); its copy D:\A.TXT "
            "is complete"],
    after={"C/A.TXT": b"the first line of the log\r\n" + APPENDED.encode(), "C/B.TXT": text("B"),
           "D/A.TXT": b"the first line of the log\r\n"},
    others={"C/A.TXT": b"the first line of the log\r\n" + APPENDED.encode()},
    drives={"D": "ext2"}, moves={"C/A.TXT": "D/A.TXT", "C/B.TXT": "D/B.TXT"})
row("second_source_appended_while_waiting", "M2",
    "the second of three sources grows at the commit: the first moved, the run ends at the second",
    {"C/A.TXT": text("A"), "C/B.TXT": text("B"), "C/C.TXT": text("C")},
    [r"C:\*.TXT", "D:\\"], r"syncfs#1:append=C:\B.TXT:more\r\n",
    exit=7, lines=[arrow(r"C:\A.TXT", r"D:\A.TXT"), arrow(r"C:\B.TXT", r"D:\B.TXT"),
                   r"C:\B.TXT: unable to delete file", count_line(1)],
    errors=[r"tarvex: C:\B.TXT: unable to delete file (it changed after it was copied); its copy D:\B.TXT "
            "is complete"],
    after={"D/A.TXT": text("A"), "C/B.TXT": text("B") + b"more\r\n", "D/B.TXT": text("B"), "C/C.TXT": text("C")},
    others={"C/B.TXT": text("B") + b"more\r\n"},
    drives={"D": "ext2"}, moves={f"C/{n}.TXT": f"D/{n}.TXT" for n in "ABC"})

# A move the commit finds did not happen, before a copy that replaced a file.
REPLACED_NOTE = (r"tarvex: C:\B.TXT: not moved, as the run ended at an earlier file; its copy D:\B.TXT, which "
                 "replaced the file of that name, is complete")
row("replaced_target_after_a_source_that_cannot_go", "M3",
    "with /N, the first source's deletion fails at the commit: the copy that replaced D:\\B.TXT stays, complete",
    {"C/A.TXT": text("A"), "C/B.TXT": text("B"), "D/B.TXT": b"the old B\r\n"},
    [r"C:\*.TXT", "D:\\", "/N"], r"unlinkat:path=C:\A.TXT=EIO",
    exit=7, lines=[arrow(r"C:\A.TXT", r"D:\A.TXT"), r"C:\A.TXT: unable to delete file", count_line(0)],
    errors=[r"tarvex: C:\A.TXT: unable to delete file (Input/output error); its copy D:\A.TXT is complete",
            REPLACED_NOTE],
    after={"C/A.TXT": text("A"), "C/B.TXT": text("B"), "D/A.TXT": text("A"), "D/B.TXT": text("B")},
    drives={"D": "ext2"}, moves={"C/A.TXT": "D/A.TXT", "C/B.TXT": "D/B.TXT"}, consent={"D/B.TXT"})
row("replaced_target_after_a_source_that_changed", "M3",
    "with /N, the first source grows at the commit: the copy that replaced D:\\B.TXT stays, complete",
    {"C/A.TXT": text("A"), "C/B.TXT": text("B"), "D/B.TXT": b"the old B\r\n"},
    [r"C:\*.TXT", "D:\\", "/N"], r"syncfs#1:append=C:\A.TXT:more\r\n",
    exit=7, lines=[arrow(r"C:\A.TXT", r"D:\A.TXT"), r"C:\A.TXT: unable to delete file", count_line(0)],
    errors=[r"tarvex: C:\A.TXT: unable to delete file (it changed after it was copied); its copy D:\A.TXT "
            "is complete", REPLACED_NOTE],
    after={"C/A.TXT": text("A") + b"more\r\n", "C/B.TXT": text("B"), "D/A.TXT": text("A"), "D/B.TXT": text("B")},
    others={"C/A.TXT": text("A") + b"more\r\n"},
    drives={"D": "ext2"}, moves={"C/A.TXT": "D/A.TXT", "C/B.TXT": "D/B.TXT"}, consent={"D/B.TXT"})


def second_group_replaced():
    """The same in the second group of a run: 1,027 files, F1024's deletion
    fails, F1025's copy is taken back, F1026's replaced a file and stays."""
    tree = numbered("C", 1027) | {"D/F1026.DAT": b"the old F1026\r\n"}
    leaves = [f"F{i:04d}.DAT" for i in range(1027)]
    lines = [arrow(f"C:\\{leaf}", f"D:\\{leaf}") for leaf in leaves[:1025]]
    lines += [r"C:\F1024.DAT: unable to delete file", count_line(1024)]
    after = {f"D/{leaf}": tree[f"C/{leaf}"] for leaf in leaves[:1025]}
    after |= {f"C/{leaf}": tree[f"C/{leaf}"] for leaf in leaves[1024:]}
    after["D/F1026.DAT"] = tree["C/F1026.DAT"]
    row("replaced_target_in_the_second_group", "M3",
        "1,027 files with /N: in the second group F1024 cannot go, F1026 replaced a file and stays",
        tree, [r"C:\*.DAT", "D:\\", "/N"], r"unlinkat:path=C:\F1024.DAT=EIO", exit=7, lines=lines,
        errors=[r"tarvex: C:\F1024.DAT: unable to delete file (Input/output error); its copy D:\F1024.DAT is complete",
                r"tarvex: C:\F1026.DAT: not moved, as the run ended at an earlier file; its copy D:\F1026.DAT, which "
                "replaced the file of that name, is complete"],
        after=after, drives={"C": "tmpfs", "D": "ext2"}, moves={f"C/{leaf}": f"D/{leaf}" for leaf in leaves},
        consent={"D/F1026.DAT"})


second_group_replaced()


# A source link within the drive, put in place of by a file.
def with_link(w):
    os.symlink("../OTHER/Z.TXT", w.host("C/SRC/F0.DAT"))


LINKED = b"the file the link leads to\r\n"
IN_PLACE = "put in place of the link\r\n"
row("link_replaced_by_a_file_before_its_deletion", "M7",
    "a file put in place of a source link after the copy of its file, just before its deletion, stays",
    {"C/OTHER/Z.TXT": LINKED, "C/SRC/F1.DAT": text("F1"), "D/DST": None},
    [r"C:\SRC\*.*", r"D:\DST"],
    r"close#1:path=C:\OTHER\Z.TXT:replace=C:\SRC\F0.DAT:" + IN_PLACE.replace("\r\n", r"\r\n"),
    setup=with_link, exit=7,
    lines=[arrow(r"C:\SRC\F0.DAT", r"D:\DST\F0.DAT"), r"C:\SRC\F0.DAT: unable to delete file", count_line(0)],
    after={"C/OTHER/Z.TXT": LINKED, "C/SRC/F0.DAT": IN_PLACE.encode(), "C/SRC/F1.DAT": text("F1"),
           "D/DST/F0.DAT": LINKED},
    put={"C/SRC/F0.DAT": IN_PLACE.encode()},
    drives={"D": "ext2"}, moves={"C/SRC/F0.DAT": "D/DST/F0.DAT", "C/SRC/F1.DAT": "D/DST/F1.DAT"})
row("link_replaced_by_a_file_at_the_commit", "M2",
    "the same file put in place of the link as the commit begins: the commit finds another entry and keeps it",
    {"C/OTHER/Z.TXT": LINKED, "C/SRC/F1.DAT": text("F1"), "D/DST": None},
    [r"C:\SRC\*.*", r"D:\DST"],
    r"syncfs#1:replace=C:\SRC\F0.DAT:" + IN_PLACE.replace("\r\n", r"\r\n"),
    setup=with_link, exit=7,
    lines=[arrow(r"C:\SRC\F0.DAT", r"D:\DST\F0.DAT"), r"C:\SRC\F0.DAT: unable to delete file", count_line(0)],
    errors=[r"tarvex: C:\SRC\F0.DAT: unable to delete file (it changed after it was copied); its copy "
            r"D:\DST\F0.DAT is complete"],
    after={"C/OTHER/Z.TXT": LINKED, "C/SRC/F0.DAT": IN_PLACE.encode(), "C/SRC/F1.DAT": text("F1"),
           "D/DST/F0.DAT": LINKED},
    put={"C/SRC/F0.DAT": IN_PLACE.encode()},
    drives={"D": "ext2"}, moves={"C/SRC/F0.DAT": "D/DST/F0.DAT", "C/SRC/F1.DAT": "D/DST/F1.DAT"})

# A signal while copies wait for their commit, and a source that changed.
SIGNAL_NOTE = ("tarvex: the last files copied could not all be finished; each is whole at its source, its target "
               "or both")
THREE = {"C/A.TXT": text("A"), "C/B.TXT": text("B"), "C/C.TXT": text("C")}
AFTER_SIGNAL = {"D/A.TXT": text("A"), "C/B.TXT": text("B") + b"more\r\n", "D/B.TXT": text("B"), "C/C.TXT": text("C")}
# The run ends at B as B's failure would have ended it: its line, then the
# line that says why it did not move.
B_STAYS = [arrow(r"C:\A.TXT", r"D:\A.TXT"), arrow(r"C:\B.TXT", r"D:\B.TXT"), r"C:\B.TXT: unable to delete file"]
for sig in ("TERM", "INT", "HUP"):
    row(f"sig{sig.lower()}_while_copies_wait", "M6 M10",
        f"SIG{sig} as the third copy begins, B having grown: the handler commits the group itself, A moves, "
        "B stays; the transcript ends at B as B's failure would have ended it, and with a line end",
        THREE, [r"C:\*.TXT", "D:\\"],
        rf"openat#3:tmpfile:append=C:\B.TXT:more\r\n,openat#3:tmpfile:signal={sig}",
        exit=255, lines=B_STAYS, errors=[SIGNAL_NOTE], after=AFTER_SIGNAL, others={"C/B.TXT": text("B") + b"more\r\n"},
        drives={"D": "ext2"}, moves={f"C/{n}.TXT": f"D/{n}.TXT" for n in "ABC"})
row("sigterm_held_through_the_commit", "M6 M10",
    "SIGTERM as the run's last commit begins, B having grown: the commit, its signals blocked, finds B changed; "
    "the signal ends the run as they are unblocked, the transcript ended as before",
    THREE, [r"C:\*.TXT", "D:\\"], r"syncfs#1:append=C:\B.TXT:more\r\n,syncfs#1:signal=TERM",
    exit=255, lines=B_STAYS, errors=[SIGNAL_NOTE], after=AFTER_SIGNAL, others={"C/B.TXT": text("B") + b"more\r\n"},
    drives={"D": "ext2"}, moves={f"C/{n}.TXT": f"D/{n}.TXT" for n in "ABC"})


# A signal as the file in hand moves: it moves, or it stays whole at its
# source with nothing of it under its target's name, and its line says which.
def interrupted(source, target):
    return arrow(source, target) + ": interrupted, not moved"


def not_moved(source, then=""):
    return f"tarvex: {source}: not moved, as the run was interrupted" + then


ONE = {"C/A.TXT": text("A")}
ONE_MOVE = {"C/A.TXT": "D/A.TXT"}
row("sigterm_before_the_copy_takes_its_name", "M9 M10",
    "SIGTERM just before the copy of the one file is named: the copy goes unnamed; its line says it did not move",
    ONE, [r"C:\A.TXT", "D:\\"], "linkat#1:signal=TERM", exit=255, lines=[interrupted(r"C:\A.TXT", r"D:\A.TXT")],
    errors=[not_moved(r"C:\A.TXT")], after=ONE, drives={"D": "tmpfs"}, moves=ONE_MOVE)
row("sigterm_once_the_copy_has_its_name", "M9 M10",
    "SIGTERM once the copy has its name and before its source goes (strace's inject=linkat:signal): the copy is "
    "taken back, never left beside its source under a name the transcript shows",
    ONE, [r"C:\A.TXT", "D:\\"], r"close:path=C:\A.TXT:signal=TERM", exit=255,
    lines=[interrupted(r"C:\A.TXT", r"D:\A.TXT")], errors=[not_moved(r"C:\A.TXT", r"; its copy D:\A.TXT is taken back")],
    after=ONE, drives={"D": "tmpfs"}, moves=ONE_MOVE)
row("sigint_as_the_source_goes", "M9 M10",
    "SIGINT as the source's deletion is under way: the move is finished, and its line ended",
    ONE, [r"C:\A.TXT", "D:\\"], r"unlinkat:path=C:\A.TXT:signal=INT", exit=255, lines=[arrow(r"C:\A.TXT", r"D:\A.TXT")],
    errors=[r"tarvex: C:\A.TXT: moved to D:\A.TXT, its move finished as the run was interrupted"],
    after={"D/A.TXT": text("A")}, drives={"D": "tmpfs"}, moves=ONE_MOVE)
row("sighup_once_the_copy_replaced_a_file", "M9 M10",
    "SIGHUP once the copy has replaced D:\\A.TXT (/N), its source not yet gone: the copy stays beside it; the "
    "line ended before the copy is followed by the one that says the file did not move",
    ONE | {"D/A.TXT": b"the old A\r\n"}, [r"C:\A.TXT", "D:\\", "/N"], r"close:path=C:\A.TXT:signal=HUP", exit=255,
    lines=[arrow(r"C:\A.TXT", r"D:\A.TXT"), ": interrupted, not moved"],
    errors=[not_moved(r"C:\A.TXT", r"; its copy D:\A.TXT, which replaced the file of that name, is complete")],
    after=ONE | {"D/A.TXT": text("A")}, drives={"D": "tmpfs"}, moves=ONE_MOVE, consent={"D/A.TXT"})
row("name_made_at_the_target_while_its_copy_is_written", "",
    "another program makes D:\\A.TXT once the directory was read, as the copy begins: the copy never takes "
    "its name (status 6), the file made stays, the source is kept",
    {"C/A.TXT": text("A")}, [r"C:\A.TXT", "D:\\"], r"openat#1:tmpfile:replace=D:\A.TXT:intruder",
    exit=6, lines=[arrow(r"C:\A.TXT", r"D:\A.TXT") + ": error writing file", count_line(0)],
    after={"C/A.TXT": text("A"), "D/A.TXT": b"intruder"}, put={"D/A.TXT": b"intruder"}, drives={"D": "tmpfs"},
    moves={"C/A.TXT": "D/A.TXT"})
row("sigint_for_the_file_in_hand_of_a_wildcard_run", "M9 M10",
    "SIGINT once B's copy has its name, each copy on its own (a tmpfs): A moved, B's copy taken back, C untouched",
    THREE, [r"C:\*.TXT", "D:\\"], r"close:path=C:\B.TXT:signal=INT", exit=255,
    lines=[arrow(r"C:\A.TXT", r"D:\A.TXT"), interrupted(r"C:\B.TXT", r"D:\B.TXT")],
    errors=[not_moved(r"C:\B.TXT", r"; its copy D:\B.TXT is taken back")],
    after={"D/A.TXT": text("A"), "C/B.TXT": text("B"), "C/C.TXT": text("C")}, drives={"D": "tmpfs"},
    moves={f"C/{n}.TXT": f"D/{n}.TXT" for n in "ABC"})
row("sigterm_as_a_waiting_copy_follows", "M9 M10",
    "SIGTERM as B's copy begins while A's waits for the commit: the handler commits A; B's line says it "
    "did not move",
    THREE, [r"C:\*.TXT", "D:\\"], "openat#2:tmpfile:signal=TERM", exit=255,
    lines=[arrow(r"C:\A.TXT", r"D:\A.TXT"), interrupted(r"C:\B.TXT", r"D:\B.TXT")], errors=[not_moved(r"C:\B.TXT")],
    after={"D/A.TXT": text("A"), "C/B.TXT": text("B"), "C/C.TXT": text("C")}, drives={"D": "ext2"},
    moves={f"C/{n}.TXT": f"D/{n}.TXT" for n in "ABC"})
row("sigterm_before_a_rename_within_a_drive", "M9 M10",
    "SIGTERM just before B's rename within C:: A moved, B's line says it did not",
    {f"C/SRC/{n}.TXT": text(n) for n in "AB"} | {"C/DST": None}, [r"C:\SRC\*.TXT", r"C:\DST"],
    "renameat2#2:signal=TERM", exit=255,
    lines=[arrow(r"C:\SRC\A.TXT", r"C:\DST\A.TXT"), interrupted(r"C:\SRC\B.TXT", r"C:\DST\B.TXT")],
    errors=[not_moved(r"C:\SRC\B.TXT")], after={"C/DST/A.TXT": text("A"), "C/SRC/B.TXT": text("B")},
    moves={f"C/SRC/{n}.TXT": f"C/DST/{n}.TXT" for n in "AB"})

# A source rewritten in place, its size and date put back.
REWRITTEN = b"THE A to move\r\n"
CHANGED_NOTE = (r"tarvex: C:\A.TXT: unable to delete file (it changed after it was copied); its copy D:\A.TXT "
                "is complete")
row("source_rewritten_in_place_while_its_copy_waits", "M11",
    "A is rewritten in place as the commit begins, its size and modification time put back: its change time "
    "moved, so it stays, with status 7",
    {"C/A.TXT": text("A"), "C/B.TXT": text("B")}, [r"C:\*.TXT", "D:\\"], r"syncfs#1:rewrite=C:\A.TXT:THE",
    exit=7, lines=[arrow(r"C:\A.TXT", r"D:\A.TXT"), r"C:\A.TXT: unable to delete file", count_line(0)],
    errors=[CHANGED_NOTE], after={"C/A.TXT": REWRITTEN, "C/B.TXT": text("B"), "D/A.TXT": text("A")},
    put={"C/A.TXT": REWRITTEN}, drives={"D": "ext2"}, moves={"C/A.TXT": "D/A.TXT", "C/B.TXT": "D/B.TXT"})
row("single_source_rewritten_in_place_as_it_is_copied", "M11",
    "the one file rewritten in place as its copy is named, its size and modification time put back: it stays",
    ONE, [r"C:\A.TXT", "D:\\"], r"linkat#1:rewrite=C:\A.TXT:THE",
    exit=7, lines=[arrow(r"C:\A.TXT", r"D:\A.TXT"), r"C:\A.TXT: unable to delete file", count_line(0)],
    after={"C/A.TXT": REWRITTEN, "D/A.TXT": text("A")}, put={"C/A.TXT": REWRITTEN}, drives={"D": "tmpfs"},
    moves=ONE_MOVE)


# A drive whose directories lie on two file systems.
def replace_across_a_mount(w):
    w.mount_tmpfs("C/MNT", "1m")
    with open(w.host("C/MNT/A.TXT"), "wb") as f:
        f.write(b"the old A\r\n")
    w.freeze("C/SRC")


row("failed_replace_across_a_mount_keeps_the_old_target", "M12",
    "/N onto C:\\MNT\\A.TXT on a tmpfs inside the drive, from an immutable C:\\SRC: refused before the copy "
    "takes the old file's place",
    {"C/SRC/A.TXT": text("A")}, [r"C:\SRC\A.TXT", r"C:\MNT", "/N"], setup=replace_across_a_mount, exit=11,
    lines=[arrow(r"C:\SRC\A.TXT", r"C:\MNT\A.TXT"), ": Non-specific error moving file", count_line(0)],
    after={"C/SRC/A.TXT": text("A"), "C/MNT/A.TXT": b"the old A\r\n"}, moves={"C/SRC/A.TXT": "C/MNT/A.TXT"},
    consent=True)


# Times a DOS date cannot hold.
NS = 1_000_000_000
EXACT = {"A": (992608497 * NS + 500_000_000, 992608497 * NS + 500_000_000 - 86400 * NS),  # 2001-06-15, .5 s
         "B": (-14182940 * NS + 123456789, -14182940 * NS + 987654321),                 # 1969-07-20
         "C": (5680281601 * NS + 250_000_000, 5680281601 * NS + 1)}                     # 2150-01-01


def exact_times(w):
    """The sources on a file system that keeps access times as they are
    set (the snapshot before the run reads them)."""
    w.mount_tmpfs("C/SRC", "1m", "noatime")
    for n, (mtime, atime) in EXACT.items():
        with open(w.host(f"C/SRC/{n}.TXT"), "wb") as f:
            f.write(text(n))
        os.utime(w.host(f"C/SRC/{n}.TXT"), ns=(atime, mtime))


row("copies_keep_exact_times", "M8",
    "three files dated to the nanosecond, one in 1969, one in 2150, copied to a tmpfs: each copy has its source's "
    "exact modification and access times",
    {}, [r"C:\SRC\*.TXT", "D:\\"], setup=exact_times, exit=0,
    lines=[arrow(f"C:\\SRC\\{n}.TXT", f"D:\\{n}.TXT") for n in EXACT] + [count_line(3)],
    after={"C/SRC": None} | {f"D/{n}.TXT": text(n) for n in EXACT},
    times={f"D/{n}.TXT": (a, m) for n, (m, a) in EXACT.items()},
    drives={"D": "tmpfs"}, moves={f"C/SRC/{n}.TXT": f"D/{n}.TXT" for n in EXACT})


# Links within a drive, moved out of their directory: to DOS each is the
# file it leads to.
def links(*pairs):
    def setup(w):
        for link, text_ in pairs:
            os.symlink(text_, w.host(link))
    return setup


MINE, OTHER = b"the file the link leads to\r\n", b"another file of that name\r\n"
row("relative_link_moved_to_another_directory", "M13",
    "C:\\SRC\\L.TXT leads to X.TXT beside it; moved to C:\\DST, which holds another X.TXT: it still shows its file",
    {"C/SRC/X.TXT": MINE, "C/DST/X.TXT": OTHER}, [r"C:\SRC\L.TXT", r"C:\DST"], setup=links(("C/SRC/L.TXT", "X.TXT")),
    exit=0, lines=[arrow(r"C:\SRC\L.TXT", r"C:\DST\L.TXT"), count_line(1)],
    after={"C/SRC/X.TXT": MINE, "C/DST/X.TXT": OTHER, "C/DST/L.TXT": MINE}, moves={"C/SRC/L.TXT": "C/DST/L.TXT"})
row("links_moved_with_their_file", "M13",
    "a wildcard run moves two links to X.TXT (one that would lead elsewhere from C:\\DST, one that leads alike) "
    "and then X.TXT itself: each still shows the file",
    {"C/SRC/X.TXT": MINE, "C/DST": None}, [r"C:\SRC\*.*", r"C:\DST"],
    setup=links(("C/SRC/L.TXT", "X.TXT"), ("C/SRC/Q.TXT", "../SRC/X.TXT")), exit=0,
    lines=[arrow(f"C:\\SRC\\{n}.TXT", f"C:\\DST\\{n}.TXT") for n in "LQX"] + [count_line(3)],
    after={"C/SRC": None} | {f"C/DST/{n}.TXT": MINE for n in "LQX"}, moves={f"C/SRC/{n}.TXT": f"C/DST/{n}.TXT" for n in "LQX"})


def link_across_a_mount(w):
    os.symlink("X.TXT", w.host("C/SRC/L.TXT"))
    w.mount_tmpfs("C/MNT", "1m")


row("link_moved_across_a_mount_in_its_drive", "M14",
    "the link moved to C:\\MNT, a tmpfs inside the drive, where no link can be renamed to: moved as its file",
    {"C/SRC/X.TXT": MINE}, [r"C:\SRC\L.TXT", r"C:\MNT"], setup=link_across_a_mount, exit=0,
    lines=[arrow(r"C:\SRC\L.TXT", r"C:\MNT\L.TXT"), count_line(1)],
    after={"C/SRC/X.TXT": MINE, "C/MNT/L.TXT": MINE}, moves={"C/SRC/L.TXT": "C/MNT/L.TXT"})


# A user other than root, between two drives on one file system.
def for_nobody(owner, group, mode=0o644):
    """C:\\SRC and D:\\DST the mover's (nobody's), the file A.DAT of `owner`
    and `group`. (The program opens a source for reading and writing, so
    that a read-only one is refused: another's file must be open to the
    mover's writes to be moved at all.)"""
    def setup(w):
        os.chown(w.host("C/SRC"), NOBODY, NOGROUP)
        os.chown(w.host("D/DST"), NOBODY, NOGROUP)
        os.chown(w.host("C/SRC/A.DAT"), owner, group)
        os.chmod(w.host("C/SRC/A.DAT"), mode)
    return setup


ONE_FS = {"C/SRC/A.DAT": pattern_bytes(5000, 31), "D/DST": None}
ONE_FS_LINES = [arrow(r"C:\SRC\A.DAT", r"D:\DST\A.DAT"), count_line(1)]
row("colleagues_file_between_drives_on_one_file_system", "M4",
    "a non-root user moves another user's file from C: to D:, one file system: a copy, now the mover's",
    ONE_FS, [r"C:\SRC\A.DAT", r"D:\DST"], user=(NOBODY, NOGROUP), setup=for_nobody(COLLEAGUE, COLLEAGUE, 0o666),
    exit=0, lines=ONE_FS_LINES, after={"C/SRC": None, "D/DST/A.DAT": ONE_FS["C/SRC/A.DAT"]},
    attrs={"D/DST/A.DAT": (0o666, NOBODY, NOGROUP)}, moves={"C/SRC/A.DAT": "D/DST/A.DAT"})
row("own_file_of_a_colleagues_group_between_drives", "M4",
    "the mover's own file of a group the mover is not in: a copy, in the mover's group",
    ONE_FS, [r"C:\SRC\A.DAT", r"D:\DST"], user=(NOBODY, NOGROUP), setup=for_nobody(NOBODY, COLLEAGUE),
    exit=0, lines=ONE_FS_LINES, after={"C/SRC": None, "D/DST/A.DAT": ONE_FS["C/SRC/A.DAT"]},
    attrs={"D/DST/A.DAT": (0o644, NOBODY, NOGROUP)}, moves={"C/SRC/A.DAT": "D/DST/A.DAT"})
row("own_file_between_drives_is_one_rename", "",
    "the mover's own file in the mover's group: one rename, the same file",
    ONE_FS, [r"C:\SRC\A.DAT", r"D:\DST"], user=(NOBODY, NOGROUP), setup=for_nobody(NOBODY, NOGROUP),
    exit=0, lines=ONE_FS_LINES, after={"C/SRC": None, "D/DST/A.DAT": ONE_FS["C/SRC/A.DAT"]},
    attrs={"D/DST/A.DAT": (0o644, NOBODY, NOGROUP)}, renamed={"D/DST/A.DAT": "C/SRC/A.DAT"},
    moves={"C/SRC/A.DAT": "D/DST/A.DAT"})


# An ACL whose mask narrows its group entry, to a drive without ACLs.
def acl(mode_change):
    def setup(w):
        path = w.host("C/F.TXT")
        os.chmod(path, 0o660)
        subprocess.run(["setfacl", "-m", "u:nobody:rw", path], check=True)
        subprocess.run(["chmod", mode_change, path], check=True)
    return setup


ACL_NOTE = (r"tarvex: D:\F.TXT: not kept, as its file system cannot hold them (said for the first file only): "
            "access ACL (the group's permission bits are its group entry's)")
for title, change, mode in (("narrows_its_group_entry", "g-w", 0o640), ("takes_all_of_its_group_entry", "g-rw", 0o600)):
    row(f"acl_mask_{title}", "M5",
        f"setfacl -m u:nobody:rw, chmod {change}, moved to a drive without ACLs: mode {mode:o}, the group entry "
        "within the mask",
        {"C/F.TXT": text("F")}, [r"C:\F.TXT", "D:\\"], setup=acl(change), exit=0,
        lines=[arrow(r"C:\F.TXT", r"D:\F.TXT"), count_line(1)], errors=[ACL_NOTE],
        after={"D/F.TXT": text("F")}, attrs={"D/F.TXT": (mode, 0, 0)}, drives={"D": "bindfs-noxattr"},
        moves={"C/F.TXT": "D/F.TXT"}, needs=("acl",))


# ----------------------------------------------------------------- running

def prepare_drives(w, r):
    for letter, kind in sorted(r.drives.items()):
        if kind == "tmpfs":
            w.mount_drive_tmpfs(letter, "64m")
        elif kind == "ext2":
            w.mount_image(letter, "64M", "ext2")
        elif kind == "bindfs-noxattr":
            # A view of a directory beside the drives that holds no
            # extended attributes, and so no ACLs.
            under = w.host("UNDER-" + letter)
            os.mkdir(under)
            subprocess.run(["bindfs", "-o", "nonempty", "--xattr-none", "--no-allow-other", under, w.host(letter)],
                           check=True)
            w.mounts.append(w.host(letter))
            os.symlink(w.session.outside, w.host(f"{letter}/OUTLINK"))


def tree_of(w):
    """Every entry of the drives but their links to outside/: {path: bytes
    | ("link", target) | None | ("special",)}."""
    found = {}
    for letter in w.letters:
        top = w.host(letter)
        for base, dirs, files in os.walk(top):
            for name in dirs + files:
                full = os.path.join(base, name)
                if base == top and name == "OUTLINK":
                    continue
                rel = os.path.relpath(full, w.dir)
                st = os.lstat(full)
                if stat.S_ISLNK(st.st_mode):
                    found[rel] = ("link", os.readlink(full))
                elif stat.S_ISDIR(st.st_mode):
                    found[rel] = None
                elif stat.S_ISREG(st.st_mode):
                    with open(full, "rb") as f:
                        found[rel] = f.read()
                else:
                    found[rel] = ("special",)
            dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(base, d))]
    return found


def with_directories(tree):
    full = dict(tree)
    for rel in tree:
        parts = rel.split("/")
        for i in range(2, len(parts)):
            full.setdefault("/".join(parts[:i]), None)
    return full


def describe(entry):
    if isinstance(entry, bytes):
        return f"{len(entry)} bytes {entry[:40]!r}"
    return "a directory" if entry is None else repr(entry)


def tree_problems(expected, found):
    expected = with_directories(expected)
    problems = []
    for rel in sorted(set(expected) | set(found)):
        if rel not in found:
            problems.append(f"AFTER: {rel} missing, expected {describe(expected[rel])}")
        elif rel not in expected:
            problems.append(f"AFTER: {rel} there ({describe(found[rel])}), expected nothing")
        elif found[rel] != expected[rel]:
            problems.append(f"AFTER: {rel} is {describe(found[rel])}, expected {describe(expected[rel])}")
    return problems[:12] + ([f"... and {len(problems) - 12} more"] if len(problems) > 12 else [])


def for_the_user(s, w):
    """The session's and the world's directories open to another user (the
    drives' own directories stay root's)."""
    for path in (s.root, os.path.dirname(w.dir), w.dir, s.bin):
        os.chmod(path, 0o755)


def run_row(s, w, r, library):
    prepare_drives(w, r)
    w.build(r.before)
    if r.setup:
        r.setup(w)
    program = s.programs["tarvex"]
    command, args = program, r.args
    if r.user:
        for_the_user(s, w)
        command = "setpriv"
        args = [f"--reuid={r.user[0]}", f"--regid={r.user[1]}", "--clear-groups", program] + r.args
    inodes = {target: os.stat(w.host(source)).st_ino for target, source in r.renamed.items()}
    before, outside = w.snapshot(), w.outside()
    env = worlds.call_plan_env(library, r.plan, program) if r.plan else None
    code, out, err = w.run(command, args, stdin=r.stdin, extra_env=env)

    problems = []
    # (Times first: reading the trees moves the access times.)
    for rel, (atime, mtime) in r.times.items():
        st = os.stat(w.host(rel)) if os.path.lexists(w.host(rel)) else None
        if st is not None and (st.st_atime_ns, st.st_mtime_ns) != (atime, mtime):
            problems.append(f"{rel}: times {st.st_atime_ns} {st.st_mtime_ns}, expected {atime} {mtime}")
    if code != r.exit:
        problems.append(f"exit status {code}, expected {r.exit}")
    if out != r.expected_out:
        got, want = out.split(b"\r\n"), r.expected_out.split(b"\r\n")
        at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        problems.append(f"standard output differs at line {at - 1} of {len(want) - 3} after the banner: "
                        f"{b'|'.join(got[at:at + 2])!r}, expected {b'|'.join(want[at:at + 2])!r}")
    foreign = worlds.sanitizer_report(out, err)
    if foreign:
        problems.append("standard error holds more than the program's lines: " + foreign[:1500].decode("latin-1"))
    for wanted in r.errors:
        if wanted.encode("latin-1") not in err:
            problems.append(f"standard error lacks {wanted!r}: it is {err[-600:].decode('latin-1')!r}")
    problems += tree_problems(r.after, tree_of(w))
    for rel, (mode, uid, gid) in r.attrs.items():
        if os.path.lexists(w.host(rel)):
            st = os.stat(w.host(rel))
            got = (st.st_mode & 0o7777, st.st_uid, st.st_gid)
            if got != (mode, uid, gid):
                problems.append(f"{rel}: mode and owner {got[0]:o} {got[1]}:{got[2]}, expected {mode:o} {uid}:{gid}")
    for target, ino in inodes.items():
        if os.path.lexists(w.host(target)) and os.stat(w.host(target)).st_ino != ino:
            problems.append(f"{target}: a copy, not its source renamed")
    # What the plan's actions made of a source is that source's state
    # before the run, for the invariant.
    after = w.snapshot()
    for rel, data in r.others.items():
        before.links.pop(rel, None)
        mtime = after.files[rel].mtime if rel in after.files else 0
        before.files[rel] = worlds.FileState(data, False, mtime)
    for rel in r.put:
        before.links.pop(rel, None)
        after.links.pop(rel, None)
        after.files.pop(rel, None)
    problems += invariant.check(before, after, r.moves, r.consent, (), outside, w.outside())
    return problems, out


MALFORMED = [
    ("unlinkatx=EIO", "no call of the list"),
    ("syncfs#0=EIO", "calls are counted from 1"),
    ("syncfs#3-2=EIO", "a range that ends before it begins"),
    ("syncfs#1=EWHAT", "an unknown errno"),
    ("linkat#1:signal=NOPE", "an unknown signal"),
    (r"unlinkat:path=Q:\A.TXT=EIO", "a DOS path on a drive that TARVEX_DRIVES does not give"),
    (r"syncfs#1:append=C:\A.TXT", "append= takes a path, ':' and a text"),
    ("openat:tmpfile", "expected ':' and a filter or an action, or '=' and an errno"),
    ("syncfs:tmpfile=EIO", "'tmpfile' filters openat alone"),
    ("syncfs#1=EIO junk", "more after the step's effect"),
]


def malformed_plans_are_refused(s, w, library):
    """A plan the library cannot read is refused before the program runs: one
    line on standard error that names the step and the fault, exit status
    99, nothing on standard output, nothing changed."""
    problems = []
    w.build({"C/A.TXT": text("A")})
    before, outside = w.snapshot(), w.outside()
    for plan, fault in MALFORMED:
        code, out, err = w.run(s.programs["tarvex"], [r"C:\A.TXT", "D:\\"],
                               extra_env=worlds.call_plan_env(library, "syncfs#9=EIO, " + plan,
                                                              s.programs["tarvex"]))
        step = plan.split(",")[0].strip()
        want = f'disk_faults: TARVEX_CALL_PLAN: step "{step}": {fault}'.encode("latin-1")
        if code != 99 or out or not err.startswith(want) or err.count(b"\n") != 1:
            problems.append(f"{plan!r}: exit {code}, output {out[:60]!r}, standard error {err[:300]!r}")
    return problems + invariant.check(before, w.snapshot(), {}, False, (), outside, w.outside())


def the_log_lists_the_calls(s, w, library):
    """TARVEX_CALL_LOG lists each call the library sees, with its number and
    what it is on: how the N of a new row is found."""
    w.mount_image("D", "16M", "ext2")
    w.build({"C/A.TXT": text("A"), "C/B.TXT": text("B")})
    log = os.path.join(w.images[-1], "calls.log")
    code, out, err = w.run(s.programs["tarvex"], [r"C:\*.TXT", "D:\\"],
                           extra_env=worlds.call_plan_env(library, "syncfs#3=EIO", s.programs["tarvex"], log))
    with open(log) as f:
        calls = f.read().splitlines()
    c, d = os.path.realpath(w.host("C")), os.path.realpath(w.host("D"))
    # The copies' data synced, then their names given and synced, then the sources deleted.
    wanted = ["syncfs#1 -", f"linkat#1 - {d}/A.TXT", f"linkat#2 - {d}/B.TXT", "syncfs#2 -", f"unlinkat#1 {c}/A.TXT",
              f"unlinkat#2 {c}/B.TXT"]
    seen = [line for line in calls if line.split(" ")[0].split("#")[0] in ("linkat", "syncfs", "unlinkat")]
    problems = [] if code == 0 else [f"exit status {code}: {err[-300:]!r}"]
    if seen != wanted:
        problems.append(f"the log lists {seen}, expected {wanted}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--faults")
    parser.add_argument("--only", action="append", help="run this row alone (may be given again)")
    parser.add_argument("--list", action="store_true", help="list the rows and the faults they catch")
    args = parser.parse_args()
    if args.list:
        for r in ROWS:
            print(f"{r.name:52} {r.catches or '-':6} {r.doc}")
        return 0
    session = worlds.Session({"tarvex": args.program})
    built = type("Built", (), {"images": []})()
    cases = worlds.Cases()
    library = []

    def as_case(r):
        def run(s, w):
            if not library:
                library.append(worlds.call_plan_library(built))
            problems, out = run_row(s, w, r, library[0])
            if problems and r.known:
                name = known.known_fault(out, problems)
                if name == r.known:
                    print(f"KNOWN FAULT {name} {r.name}")
                    for p in problems:
                        print("     " + p)
                    return []
            elif r.known:
                print(f"(known fault {r.known} mended: drop it from known.py and the row's mark)")
            return problems
        run.__name__ = r.name
        return run

    for r in ROWS:
        cases.case(needs=r.needs)(as_case(r))

    @cases.case(needs=("cc",))
    def malformed_plans_are_refused_case(s, w):
        if not library:
            library.append(worlds.call_plan_library(built))
        return malformed_plans_are_refused(s, w, library[0])
    malformed_plans_are_refused_case.__name__ = "malformed_plans_are_refused"

    @cases.case(needs=("root", "cc", "mkfs.ext2"))
    def the_log_lists_the_calls_case(s, w):
        if not library:
            library.append(worlds.call_plan_library(built))
        return the_log_lists_the_calls(s, w, library[0])
    the_log_lists_the_calls_case.__name__ = "the_log_lists_the_calls"
    try:
        return cases.run("at_call", session, args.only)
    finally:
        session.close()
        for images in built.images:
            subprocess.run(["rm", "-rf", images], check=False)


if __name__ == "__main__":
    sys.exit(main())
