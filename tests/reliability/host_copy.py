#!/usr/bin/env python3
"""The cross-drive copy on the host's own file systems, each case on its real
condition: the copy on the target's disk before its source goes (the system
calls in their order, and a disk whose write-back fails), holes kept, the
kernel's own copy between two mounts of one file system (ext4, xfs, btrfs)
keeping what the copy promises, and failing as the program's own would, a
name in the way that the program cannot see, and a signal during a copy
written under a hidden name. Each case ends with the one invariant.

    host_copy.py --program PATH

Root is needed for most cases (tmpfs, loop devices, bindfs); without it, or
without strace, mkfs.ext2, mkfs.xfs, mkfs.btrfs or bindfs, they are skipped
with a notice.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import invariant  # noqa: E402
import world as worlds  # noqa: E402
from world import pattern_bytes  # noqa: E402

MIB = 1 << 20
CASES = worlds.Cases()
case = CASES.case


def judge(w, before, outside, result, exit, says=(), moves=None, errors=(), ended=True, consent=False):
    """The outcome and the invariant. `errors`: texts that standard error
    must hold; `ended`: false for a run cut short by a signal."""
    code, out, err = result
    problems = worlds.outcome_problems(code, out, b"" if errors else err, ended)
    if code != exit:
        problems.append(f"exit code {code}, expected {exit}")
    for text in says:
        if text.encode("latin-1") not in out:
            problems.append(f"output lacks {text!r}")
    for text in errors:
        if text.encode("latin-1") not in err:
            problems.append(f"standard error lacks {text!r}: {err[-400:]!r}")
    if problems:
        problems.append("output: " + out.decode("latin-1").replace("\r\n", " | "))
    return problems + invariant.check(before, w.snapshot(), moves, consent, (), outside, w.outside())


def files(directory, count, size=3000):
    return {f"{directory}/F{i}.DAT": pattern_bytes(size, i) for i in range(count)}


# --------------------------------------------- on the disk before the source goes

SYNC_CALLS = ("fdatasync", "fsync", "syncfs")
CALL_RE = re.compile(r"^(?:\[pid\s+\d+\]\s+|\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+)")


def durable_order(trace, moves, syncfs_reaches_disk=True):
    """For each source in `moves` (leaf -> the copy's leaf), from an strace
    log: its copy's data synced before the copy takes its name (fdatasync
    or fsync of the copy, or syncfs, after the copy was opened), and its name
    synced (fsync of its directory or syncfs after it), all before the
    source's unlinkat. Where syncfs does not reach the disk (FUSE), only the
    copy's own syncs count."""
    calls = []
    for line in trace.splitlines():
        m = CALL_RE.match(line)
        if m and m.group(3) != "-1":
            calls.append((m.group(1), m.group(2).split(", "), m.group(3)))
    namings = [i for i, (name, args, _) in enumerate(calls) if name in ("linkat", "renameat2", "renameat")]

    def copy_of(i):
        """The descriptor of the copy that the naming call i names."""
        name, args, _ = calls[i]
        by_proc = re.match(r'"/proc/self/fd/(\d+)"', args[1])
        if name == "linkat" and (by_proc or args[1] == '""'):
            return by_proc.group(1) if by_proc else args[0]
        # From a hidden name, by a rename or a link: the copy opened, or
        # linked, under it.
        for j in range(i - 1, -1, -1):
            other, other_args, result = calls[j]
            if other == "openat" and other_args[1] == args[1]:
                return result
            if other == "linkat" and len(other_args) > 3 and other_args[3] == args[1]:
                return copy_of(j)
        return None

    def synced_before_named(i):
        fd = copy_of(i)
        opened = max([j for j, (name, _, result) in enumerate(calls[:i]) if name == "openat" and result == fd],
                     default=-1)
        return any((name == "syncfs" and syncfs_reaches_disk) or (name in ("fdatasync", "fsync") and args[0] == fd)
                   for name, args, _ in calls[opened + 1:i])

    problems = []
    for source, target in moves.items():
        named = next((i for i in namings if len(calls[i][1]) > 3 and calls[i][1][3] == f'"{target}"'), None)
        unlinked = next((i for i, (name, args, _) in enumerate(calls)
                         if name == "unlinkat" and args[1] == f'"{source}"'), None)
        if named is None or unlinked is None or unlinked < named:
            problems.append(f"{source}: its copy {target} not named before the source's unlink")
            continue
        if not synced_before_named(named):
            problems.append(f"{source}: its copy {target} named before its data was synced")
        previous = max([i for i in namings if i < named], default=-1)
        between = [name for name, _, _ in calls[named + 1:unlinked]]
        written = [name for name, _, _ in calls[previous + 1:named]]
        if not (("syncfs" in between and syncfs_reaches_disk)
                or ("fsync" in between and {"fdatasync", "fsync"} & set(written))):
            problems.append(f"{source}: unlinked before its copy {target} was synced "
                            f"(between its naming and the unlink: {' '.join(between) or 'nothing'})")
    return problems


def elsewhere_on_the_disk(s, w, rel):
    """Another mount of the disk at rel: on C:'s own mount, a move would be
    one rename a file, with nothing to copy."""
    elsewhere = tempfile.mkdtemp(prefix="tarvex-bind-", dir=os.path.dirname(s.root))
    w.images.append(elsewhere)
    os.makedirs(w.host(rel))
    subprocess.run(["mount", "--bind", elsewhere, w.host(rel)], check=True)
    w.mounts.append(w.host(rel))


@case(needs=("root", "strace", "bindfs"))
def copy_on_the_disk_before_its_source_goes(s, w):
    """On the system-call level, one file alone and a run over several: each
    source's unlink comes after its copy's data and name were synced; onto a
    FUSE view, whose daemon a sync of the file system does not reach, by
    the copy's own syncs."""
    problems = []
    logs = tempfile.mkdtemp(prefix="tarvex-trace-")
    elsewhere_on_the_disk(s, w, "D/DST")
    os.makedirs(w.host("D/FUSE"))
    subprocess.run(["bindfs", "--no-allow-other", w.host("D/FUSE"), w.host("D/FUSE")], check=True)
    w.mounts.append(w.host("D/FUSE"))
    five = {f"F{i}.DAT": f"F{i}.DAT" for i in range(5)}
    for label, tree, args, moves, target in (
            ("single", {"C/SRC/ONE.DAT": pattern_bytes(70000, 1), "D/DST": None}, [r"C:\SRC\ONE.DAT", r"D:\DST"],
             {"ONE.DAT": "ONE.DAT"}, "D/DST"),
            ("wildcard", files("C/SRC", 5) | {"D/DST": None}, [r"C:\SRC\*.*", r"D:\DST"], five, "D/DST"),
            ("wildcard onto FUSE", files("C/SRC", 5), [r"C:\SRC\*.*", r"D:\FUSE"], five, "D/FUSE")):
        w.build(tree)
        before, outside = w.snapshot(), w.outside()
        log = os.path.join(logs, label)
        # LeakSanitizer cannot work under ptrace.
        quiet = {"ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))}
        result = w.run("strace", ["-f", "-qq", "-o", log, "-e", "trace=openat,linkat,renameat2,renameat,unlinkat,"
                                  + ",".join(SYNC_CALLS), s.programs["tarvex"]] + args, extra_env=quiet)
        snapshot_moves = {f"C/SRC/{k}": f"{target}/{v}" for k, v in moves.items()}
        problems += [f"{label}: {p}" for p in judge(w, before, outside, result, 0, [f"{len(moves)} File(s) moved"],
                                                     snapshot_moves)]
        with open(log) as f:
            problems += [f"{label}: {p}" for p in durable_order(f.read(), moves, target != "D/FUSE")]
        for path in snapshot_moves.values():
            os.remove(w.host(path))
    shutil.rmtree(logs)
    return problems


def failing_disk(w, scratch):
    """Drive D: an ext2 image of 200 MiB on a tmpfs of 12 MiB, through a loop
    device: writes are taken, and fail as the kernel writes them back."""
    backing = os.path.join(scratch, "t")
    os.mkdir(backing)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=12m", "tmpfs", backing], check=True)
    image = os.path.join(backing, "i")
    subprocess.run(["truncate", "-s", "200M", image], check=True)
    subprocess.run(["mkfs.ext2", "-qF", image], check=True)
    subprocess.run(["mount", "-o", "loop", image, w.host("D")], check=True)
    os.rmdir(w.host("D/lost+found"))
    os.symlink(w.session.outside, w.host("D/OUTLINK"))
    # Unmounted in this order when the world closes: the image, its tmpfs.
    w.mounts += [backing, w.host("D")]


@case(needs=("root", "mkfs.ext2"))
def write_back_error_keeps_the_source(s, w):
    """The disk fails as the copy is written back: one file alone ends with
    ": error writing file" (6), the copy gone, the source whole; a run over
    several keeps every source whose copy did not reach the disk and says
    so, one line each on standard error, and ends at the first of them as if
    it had failed there, with exit code 6."""
    problems = []
    scratch = tempfile.mkdtemp(prefix="tarvex-disk-")
    try:
        failing_disk(w, scratch)
        big = pattern_bytes(40 * MIB, 2)
        w.build({"C/B.DAT": big})
        before, outside = w.snapshot(), w.outside()
        result = w.run(s.programs["tarvex"], [r"C:\B.DAT", "D:\\"])
        problems += ["single: " + p for p in judge(w, before, outside, result, 6,
                                                   [r"C:\B.DAT->D:\B.DAT: error writing file", "0 File(s) moved"])]
        for path in ("C/B.DAT", "D/B.DAT"):
            if os.path.exists(w.host(path)):
                os.remove(w.host(path))
        w.build({"C/SRC/A.DAT": pattern_bytes(100_000, 3), "C/SRC/B.DAT": big, "D/DST": None})
        before, outside = w.snapshot(), w.outside()
        result = w.run(s.programs["tarvex"], [r"C:\SRC\*.*", r"D:\DST"])
        problems += ["wildcard: " + p for p in judge(
            w, before, outside, result, 6, [r"C:\SRC\A.DAT->D:\DST\A.DAT: error writing file", "  0 File(s) moved"],
            errors=[r"D:\DST\A.DAT: error writing file", r"C:\SRC\A.DAT is kept",
                    r"D:\DST\B.DAT: error writing file", r"C:\SRC\B.DAT is kept"])]
        if b"B.DAT->" in result[1]:
            problems.append("wildcard: a line claims the move of B.DAT")
    finally:
        w.close()
        shutil.rmtree(scratch, ignore_errors=True)
    return problems


def faulty_disk(library, plan, program):
    """The disk's faults, as a plan of disk_faults.c (TARVEX_CALL_PLAN)."""
    return worlds.call_plan_env(library, plan, program)


def transcript(out):
    """The lines of standard output after the banner."""
    return out.decode("latin-1").split("\r\n")[2:]


def count_line(count):
    return f"      {count:>3} File(s) moved"


@case(needs=("root", "cc"))
def a_move_that_does_not_happen_claims_no_line(s, w):
    """The copies of a run wait for one commit, and their lines with them.
    When the commit finds that a move did not happen, the transcript ends at
    that file as if it had failed there, and counts only the moves before it;
    the files after it are as they were, but a copy that replaced a file."""
    problems = []
    elsewhere_on_the_disk(s, w, "D/DST")
    library = worlds.call_plan_library(w)
    line = lambda i: rf"C:\SRC\F{i}.DAT->D:\DST\F{i}.DAT"
    old = {"D/DST/F3.DAT": b"the old F3\r\n"}
    # (what, the disk's faults as a plan, old targets, switches, answers, exit, lines after the banner, files moved,
    #  texts of standard error)
    rows = [
        ("the sync fails", "syncfs#1-=EIO", {}, [], b"", 6,
         [f"{line(0)}: error writing file", count_line(0)], 0,
         [rf"D:\DST\F{i}.DAT: error writing file: the copy did not reach the disk" for i in range(5)]),
        ("the sync fails before a question", "syncfs#1-=EIO", old, [], b"y\n", 6,
         [f"{line(0)}: error writing file", count_line(0)], 0, []),
        ("a source cannot go", r"unlinkat:path=C:\SRC\F1.DAT=EIO", old, ["/N"], b"", 7,
         [line(0), line(1), r"C:\SRC\F1.DAT: unable to delete file", count_line(1)], 1,
         [r"C:\SRC\F1.DAT: unable to delete file (Input/output error); its copy D:\DST\F1.DAT is complete",
          r"C:\SRC\F3.DAT: not moved, as the run ended at an earlier file; its copy D:\DST\F3.DAT, "
          "which replaced the file of that name, is complete"]),
    ]
    every = {f"C/SRC/F{i}.DAT": f"D/DST/F{i}.DAT" for i in range(5)}
    for what, plan, targets, switches, answers, exit, lines, moved, errors in rows:
        w.build(files("C/SRC", 5) | targets)
        before, outside = w.snapshot(), w.outside()
        result = w.run(s.programs["tarvex"], [r"C:\SRC\*.*", r"D:\DST"] + switches, stdin=answers,
                       extra_env=faulty_disk(library, plan, s.programs["tarvex"]))
        consent = set(targets) if "/N" in switches else False
        problems += [f"{what}: {p}" for p in judge(w, before, outside, result, exit, moves=every, errors=errors,
                                                   consent=consent)]
        if transcript(result[1]) != lines + [""]:
            problems.append(f"{what}: the lines are {transcript(result[1])!r}, expected {lines!r}")
        # The files the run did not reach are as they were: sources there,
        # and no copy of theirs but one that replaced a file.
        for i in range(moved + 1, 5):
            copy = f"D/DST/F{i}.DAT"
            if not os.path.exists(w.host(f"C/SRC/F{i}.DAT")):
                problems.append(f"{what}: C/SRC/F{i}.DAT is gone")
            if os.path.exists(w.host(copy)) and copy not in targets:
                problems.append(f"{what}: {copy} was left behind")
        shutil.rmtree(w.host("C/SRC"))
        for name in os.listdir(w.host("D/DST")):
            os.remove(w.host(f"D/DST/{name}"))

    # More files than one commit takes: the commits before the one that
    # fails stand, with their lines and their count.
    count = 1500
    w.build(files("C/SRC", count, 100))
    before, outside = w.snapshot(), w.outside()
    result = w.run(s.programs["tarvex"], [r"C:\SRC\*.*", r"D:\DST"],
                   extra_env=faulty_disk(library, "syncfs#3-=EIO", s.programs["tarvex"]))
    lines = transcript(result[1])
    done = next((n for n, text in enumerate(lines) if text.endswith(": error writing file")), 0)
    moved = {text.split("->")[0].split("\\")[-1] for text in lines[:done]}
    problems += ["over two commits: " + p for p in judge(
        w, before, outside, result, 6, moves={f"C/SRC/F{i}.DAT": f"D/DST/F{i}.DAT" for i in range(count)},
        errors=[": error writing file: the copy did not reach the disk"])]
    if done == 0 or lines[done + 1:] != [count_line(done), ""]:
        problems.append(f"over two commits: not a first commit, then a failed one: {lines[:2]!r} ... {lines[-3:]!r}")
    left = set(os.listdir(w.host("C/SRC")))
    if moved & left or len(left) != count - done or len(os.listdir(w.host("D/DST"))) != done:
        problems.append(f"over two commits: {len(left)} sources left after {done} moves")
    return problems


@case(needs=("root", "cc"))
def beside_the_copies_that_wait(s, w):
    """What meets a run's waiting copies: a source that is a link within the
    drive (its name goes at the commit, its file stays), files renamed
    rather than copied after a copy that waits (never moved before it is
    committed, so that a failed commit leaves them where they were), and a
    reader of the lines that goes away (the run ends at the next file, as
    when every line was written at once)."""
    problems = []
    elsewhere_on_the_disk(s, w, "D/DST")
    library = worlds.call_plan_library(w)
    z = b"the file the link leads to\r\n"

    def with_link(count):
        os.makedirs(w.host("C/SRC"))
        w.build({"C/OTHER/Z.TXT": z} | {f"C/SRC/F{i}.DAT": pattern_bytes(3000, i) for i in range(1, count)})
        os.symlink("../OTHER/Z.TXT", w.host("C/SRC/F0.DAT"))

    # A link within the drive among the sources, copied to another mount.
    with_link(3)
    before, outside = w.snapshot(), w.outside()
    result = w.run(s.programs["tarvex"], [r"C:\SRC\*.*", r"D:\DST"])
    found = [p for p in judge(w, before, outside, result, 0, [count_line(3)],
                              {f"C/SRC/F{i}.DAT": f"D/DST/F{i}.DAT" for i in range(3)})
             if not p.startswith("LINK CHANGED C/SRC/F0.DAT")]
    if os.path.lexists(w.host("C/SRC/F0.DAT")) or open(w.host("D/DST/F0.DAT"), "rb").read() != z:
        found.append("the link was not moved as its file")
    problems += ["a link among the sources: " + p for p in found]
    shutil.rmtree(w.host("C/SRC"))
    shutil.rmtree(w.host("C/OTHER"))
    for name in os.listdir(w.host("D/DST")):
        os.remove(w.host(f"D/DST/{name}"))

    # The link is copied and waits; F1 and F2 would be renamed (D:\ONE on
    # C:'s own mount). The commit fails before the first rename.
    with_link(3)
    os.makedirs(w.host("D/ONE"))
    before, outside = w.snapshot(), w.outside()
    result = w.run(s.programs["tarvex"], [r"C:\SRC\*.*", r"D:\ONE"],
                   extra_env=faulty_disk(library, "syncfs#1-=EIO", s.programs["tarvex"]))
    problems += ["renames after a waiting copy: " + p for p in judge(
        w, before, outside, result, 6, moves={f"C/SRC/F{i}.DAT": f"D/ONE/F{i}.DAT" for i in range(3)})]
    lines = [r"C:\SRC\F0.DAT->D:\ONE\F0.DAT: error writing file", count_line(0), ""]
    if transcript(result[1]) != lines or os.listdir(w.host("D/ONE")):
        problems.append(f"renames after a waiting copy: {transcript(result[1])!r}, in D/ONE {os.listdir(w.host('D/ONE'))}")
    shutil.rmtree(w.host("C/SRC"))
    shutil.rmtree(w.host("C/OTHER"))

    # The reader of the lines reads the first and goes away.
    count = 2000
    w.build(files("C/SRC", count, 100))
    before, outside = w.snapshot(), w.outside()
    run = w.start(s.programs["tarvex"], [r"C:\SRC\*.*", r"D:\DST"])
    run.stdout.read(1)
    run.stdout.close()
    err = run.stderr.read()
    code = run.wait()
    moved = len(os.listdir(w.host("D/DST")))
    found = invariant.check(before, w.snapshot(), {f"C/SRC/F{i}.DAT": f"D/DST/F{i}.DAT" for i in range(count)},
                            False, (), outside, w.outside())
    # Lines not read cannot be judged; the run must end long before a
    # commit would have shown them (1,024 files).
    if code != 101 or moved >= 500:
        found.append(f"exit code {code}, {moved} files moved after the reader went away: {err[-300:]!r}")
    problems += ["a reader that goes away: " + p for p in found]
    return problems


@case(needs=("root", "mkfs.ext2", "cc"))
def write_back_error_another_sync_met_first(s, w):
    """The disk fails as the first copy of a run is written back, and another
    program's sync meets that error before the run commits (as the second
    copy is begun); room is then made, so the later copies are written
    back well. The run's own commit still hears of the error: every copy is
    taken back, every source kept, and the disk read afresh holds no part
    of a copy under a name."""
    problems = []
    scratch = tempfile.mkdtemp(prefix="tarvex-disk-")
    try:
        failing_disk(w, scratch)
        os.makedirs(w.host("D/DST"))
        subprocess.run(["sync", "-f", w.host("D")], check=True)
        filler = os.path.join(scratch, "t", "filler")
        with open(filler, "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass
        w.build({"C/SRC/A.DAT": pattern_bytes(2 * MIB, 6), "C/SRC/B.DAT": pattern_bytes(4096, 7)})
        before, outside = w.snapshot(), w.outside()
        result = w.run(s.programs["tarvex"], [r"C:\SRC\*.*", r"D:\DST"],
                       extra_env=faulty_disk(worlds.call_plan_library(w),
                                             rf"openat#2:tmpfile:sync=D:\DST,openat#2:tmpfile:remove={filler}",
                                             s.programs["tarvex"]))
        if os.path.exists(filler):
            problems.append("the other program's sync never came (the plan did not act)")
        # What the disk holds, not what the page cache remembers.
        subprocess.run(["umount", w.host("D")], check=True)
        subprocess.run(["mount", "-o", "loop", os.path.join(scratch, "t", "i"), w.host("D")], check=True)
        problems += judge(w, before, outside, result, 6, [r"C:\SRC\A.DAT->D:\DST\A.DAT: error writing file",
                                                          count_line(0)],
                          {"C/SRC/A.DAT": "D/DST/A.DAT", "C/SRC/B.DAT": "D/DST/B.DAT"},
                          errors=[r"D:\DST\A.DAT: error writing file: the copy did not reach the disk"])
    finally:
        w.close()
        shutil.rmtree(scratch, ignore_errors=True)
    return problems


# --------------------------------------------------------------------- holes

@case(needs=("root",))
def holes_stay_holes(s, w):
    """A file of 200 MiB holding 1 MiB of data, in two places and with a hole
    at its end, moves to a tmpfs of 64 MiB, to another drive and across a
    mount point within a drive, and takes about 1 MiB there."""
    problems = []
    w.mount_tmpfs("D/DST", "64m")
    w.mount_tmpfs("C/MNT", "64m")
    for target, rel in ((r"D:\DST", "D/DST"), (r"C:\MNT", "C/MNT")):
        path = w.host("C/SRC/S.DAT")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.truncate(200 * MIB)
            for at, seed in ((10 * MIB + 12345, 4), (150 * MIB, 5)):
                f.seek(at)
                f.write(pattern_bytes(MIB // 2, seed))
        os.utime(path, (worlds.DEFAULT_MTIME, worlds.DEFAULT_MTIME))
        before, outside = w.snapshot(), w.outside()
        result = w.run(s.programs["tarvex"], [r"C:\SRC\S.DAT", target])
        problems += [f"{rel}: {p}" for p in judge(w, before, outside, result, 0, ["1 File(s) moved"],
                                                   {"C/SRC/S.DAT": f"{rel}/S.DAT"})]
        if os.path.exists(w.host(f"{rel}/S.DAT")):
            used = os.stat(w.host(f"{rel}/S.DAT")).st_blocks * 512
            if used > 2 * MIB:
                problems.append(f"{rel}/S.DAT takes {used} bytes for 1 MiB of data")
            os.remove(w.host(f"{rel}/S.DAT"))
    return problems


# ------------------------------------------------------ the kernel's own copy

KERNEL_CALLS = "linkat,renameat2,renameat,unlinkat," + ",".join(SYNC_CALLS) + ",copy_file_range,ioctl"


def sparse_file(path, size=64 * MIB):
    """A file of `size` bytes holding 1 MiB of data in two places, with a hole
    at its end."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)
        for at, seed in ((MIB + 12345, 4), (size // 2, 5)):
            f.seek(at)
            f.write(pattern_bytes(MIB // 2, seed))
    os.utime(path, (worlds.DEFAULT_MTIME, worlds.DEFAULT_MTIME))


def kernel_copies(trace):
    """The calls of an strace log by which the kernel copied: clones and
    copies by range that succeeded."""
    return [m.group(1) for m in map(CALL_RE.match, trace.splitlines())
            if m and ((m.group(1) == "ioctl" and "FICLONE" in m.group(2) and m.group(3) == "0")
                      or (m.group(1) == "copy_file_range" and int(m.group(3)) > 0))]


def two_mounts_of(w, fs):
    """An image of `fs` on a loop device, mounted outside the drives; two of
    its directories bound as C/FS and D/FS, two mounts of one file system
    (btrfs: two subvolumes, as a home directory and a data disk on one
    pool)."""
    images = tempfile.mkdtemp(prefix="tarvex-image-")
    w.images.append(images)
    image, top = os.path.join(images, f"{fs}.img"), os.path.join(images, "top")
    os.mkdir(top)
    subprocess.run(["truncate", "-s", "512M", image], check=True)
    subprocess.run([f"mkfs.{fs}", "-q", "-f", image], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["mount", "-o", "loop", image, top], check=True)
    w.mounts.append(top)
    for side in ("c", "d"):
        if fs == "btrfs":
            subprocess.run(["btrfs", "subvolume", "create", os.path.join(top, side)], check=True,
                           stdout=subprocess.DEVNULL)
        else:
            os.mkdir(os.path.join(top, side))
    for side, rel in (("c", "C/FS"), ("d", "D/FS")):
        os.makedirs(w.host(rel))
        subprocess.run(["mount", "--bind", os.path.join(top, side), w.host(rel)], check=True)
        w.mounts.append(w.host(rel))


def the_kernel_copy_keeps_what_the_copy_promises(s, w, source, target):
    """Between two mounts of one file system no rename can move a file, and
    the kernel copies it (a clone of its blocks, or copy_file_range by data
    ranges). It keeps what the program's own copy keeps: every byte, a
    sparse file's holes, the DOS date, the mode, the owner and an extended
    attribute; the copy's data and name reach the disk before the source
    goes, for one file and for a run."""
    problems = []
    dos = lambda rel: rel[0] + ":\\" + rel[2:].replace("/", "\\")
    logs = tempfile.mkdtemp(prefix="tarvex-trace-")
    quiet = {"ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))}
    sparse = f"{source}/SPARSE.DAT"
    five = {f"F{i}.DAT": f"F{i}.DAT" for i in range(5)}
    for label, tree, name, moves in (
            ("a sparse file of another owner", {}, "SPARSE.DAT", {"SPARSE.DAT": "SPARSE.DAT"}),
            ("a run", files(source, 5), "*.*", five)):
        w.build(tree)
        if not tree:
            sparse_file(w.host(sparse))
            os.chmod(w.host(sparse), 0o640)
            os.chown(w.host(sparse), 4321, 4322)
            os.setxattr(w.host(sparse), "user.tarvex", b"kept")
        before, outside = w.snapshot(), w.outside()
        log = os.path.join(logs, "trace")
        result = w.run("strace", ["-f", "-qq", "-o", log, "-e", "trace=" + KERNEL_CALLS, s.programs["tarvex"],
                                  f"{dos(source)}\\{name}", dos(target)], extra_env=quiet)
        moved = {f"{source}/{k}": f"{target}/{v}" for k, v in moves.items()}
        found = judge(w, before, outside, result, 0, [f"{len(moves)} File(s) moved"], moved)
        found += invariant.completed(before, w.snapshot(), moved)
        with open(log) as f:
            trace = f.read()
        found += durable_order(trace, moves)
        copies = kernel_copies(trace)
        if len(copies) < len(moves):
            found.append(f"the kernel copied {len(copies)} times for {len(moves)} files")
        if not tree and os.path.exists(w.host(f"{target}/SPARSE.DAT")):
            st = os.stat(w.host(f"{target}/SPARSE.DAT"))
            if st.st_blocks * 512 > 2 * MIB:
                found.append(f"the sparse file's copy takes {st.st_blocks * 512} bytes for 1 MiB of data")
            if (st.st_mode & 0o7777, st.st_uid, st.st_gid) != (0o640, 4321, 4322):
                found.append(f"the copy's mode and owner are {st.st_mode & 0o7777:o} {st.st_uid}:{st.st_gid}")
            if os.getxattr(w.host(f"{target}/SPARSE.DAT"), "user.tarvex") != b"kept":
                found.append("the copy lost its extended attribute")
        problems += [f"{label}: {p}" for p in found]
        for path in moved.values():
            if os.path.exists(w.host(path)):
                os.remove(w.host(path))
    shutil.rmtree(logs)
    return problems


@case(needs=("root", "strace"))
def kernel_copy_to_another_mount_of_the_disk(s, w):
    """D:\\DST a bind mount of a directory of C:'s own file system."""
    elsewhere_on_the_disk(s, w, "D/DST")
    return the_kernel_copy_keeps_what_the_copy_promises(s, w, "C/SRC", "D/DST")


@case(needs=("root", "strace", "mkfs.xfs"))
def kernel_copy_between_two_mounts_of_xfs(s, w):
    """C:\\FS and D:\\FS two mounts of one xfs: a clone of the blocks."""
    two_mounts_of(w, "xfs")
    return the_kernel_copy_keeps_what_the_copy_promises(s, w, "C/FS", "D/FS")


@case(needs=("root", "strace", "mkfs.btrfs", "btrfs"))
def kernel_copy_between_two_subvolumes_of_btrfs(s, w):
    """C:\\FS and D:\\FS two subvolumes of one btrfs, each mounted: a clone
    of the blocks."""
    two_mounts_of(w, "btrfs")
    return the_kernel_copy_keeps_what_the_copy_promises(s, w, "C/FS", "D/FS")


@case(needs=("root", "mkfs.btrfs", "btrfs"))
def drives_on_two_subvolumes_under_one_mount(s, w):
    """C: the top of one btrfs, D: a subvolume inside it (C:\\SUB): one
    mount, but two devices, between which no rename moves a file. The run
    copies each file whole, as between two file systems."""
    images = tempfile.mkdtemp(prefix="tarvex-image-")
    w.images.append(images)
    image = os.path.join(images, "btrfs.img")
    subprocess.run(["truncate", "-s", "512M", image], check=True)
    subprocess.run(["mkfs.btrfs", "-q", "-f", image], check=True, stdout=subprocess.DEVNULL)
    os.makedirs(w.host("C"), exist_ok=True)
    subprocess.run(["mount", "-o", "loop", image, w.host("C")], check=True)
    w.mounts.append(w.host("C"))
    subprocess.run(["btrfs", "subvolume", "create", w.host("C/SUB")], check=True, stdout=subprocess.DEVNULL)
    w.build(files("C/SRC", 3))
    os.makedirs(w.host("C/SUB/DST"))
    before, outside = w.snapshot(), w.outside()
    drives = {"TARVEX_DRIVES": f"C={w.host('C')};D={w.host('C/SUB')}"}
    result = w.run(s.programs["tarvex"], [r"C:\SRC\*.*", "D:\\DST"], extra_env=drives)
    moved = {f"C/SRC/F{i}.DAT": f"C/SUB/DST/F{i}.DAT" for i in range(3)}
    return (judge(w, before, outside, result, 0, [count_line(3)], moved)
            + invariant.completed(before, w.snapshot(), moved))


@case(needs=("root", "cc"))
def kernel_copy_that_fails(s, w):
    """The kernel's copy to another mount of the disk fails as the program's
    own writes and reads would: a full disk is ": error writing file" (6),
    an unreadable source ": error reading file" (5), also once part of the
    copy is made; nothing is left of the copy, the source stays whole. A
    kernel that has no copy between the two (EXDEV at the first call) leaves
    the copy to the program, with the same result, and is not asked again
    in that run. No clone is offered (FICLONE refused), so that the copy by
    ranges is met wherever the tests run."""
    problems = []
    elsewhere_on_the_disk(s, w, "D/DST")
    library = worlds.call_plan_library(w)
    calls = os.path.join(w.images[-1], "calls.log")
    one = {"C/SRC/ONE.DAT": pattern_bytes(70000, 8)}
    sparse = {"C/SRC/SPARSE.DAT": None}
    line = lambda name, message="": rf"C:\SRC\{name}->D:\DST\{name}" + message
    # (what, plan, tree, source, exit, lines after the banner, copy_file_range calls at most)
    rows = [
        ("a full disk", "copy_file_range#1=ENOSPC", one, "ONE.DAT", 6,
         [line("ONE.DAT", ": error writing file"), count_line(0)], 1),
        ("an unreadable source", "copy_file_range#1=EIO", one, "ONE.DAT", 5,
         [line("ONE.DAT", ": error reading file"), count_line(0)], 1),
        ("an unreadable second data range", "copy_file_range#2=EIO", sparse, "SPARSE.DAT", 5,
         [line("SPARSE.DAT", ": error reading file"), count_line(0)], 2),
        ("no copy between the two", "copy_file_range#1=EXDEV", one, "ONE.DAT", 0,
         [line("ONE.DAT"), count_line(1)], 1),
        ("no copy between the two, a run", "copy_file_range#1=EXDEV", files("C/SRC", 3), "*.*", 0,
         [line(f"F{i}.DAT") for i in range(3)] + [count_line(3)], 1),
    ]
    for what, plan, tree, name, exit, lines, most in rows:
        w.build({k: v for k, v in tree.items() if v is not None})
        if "C/SRC/SPARSE.DAT" in tree:
            sparse_file(w.host("C/SRC/SPARSE.DAT"))
        before, outside = w.snapshot(), w.outside()
        if os.path.exists(calls):
            os.remove(calls)
        result = w.run(s.programs["tarvex"], [rf"C:\SRC\{name}", r"D:\DST"],
                       extra_env=worlds.call_plan_env(library, "ioctl=EOPNOTSUPP," + plan, s.programs["tarvex"],
                                                      calls))
        moved = {p: "D/DST/" + p.split("/")[-1] for p in before.files if p.startswith("C/SRC/")}
        found = judge(w, before, outside, result, exit, moves=moved)
        if exit == 0:
            found += invariant.completed(before, w.snapshot(), moved)
        if transcript(result[1]) != lines + [""]:
            found.append(f"the lines are {transcript(result[1])!r}, expected {lines!r}")
        with open(calls) as f:
            asked = sum(1 for text in f if text.startswith("copy_file_range#"))
        if asked > most:
            found.append(f"the kernel was asked to copy {asked} times")
        problems += [f"{what}: {p}" for p in found]
        shutil.rmtree(w.host("C/SRC"))
        for name in os.listdir(w.host("D/DST")):
            os.remove(w.host(f"D/DST/{name}"))
    return problems


@case(needs=("root", "strace"))
def no_kernel_copy_to_a_tmpfs(s, w):
    """A run from C:'s disk to a tmpfs: the kernel has no copy between them,
    says so once, and is not asked again for each file."""
    w.mount_tmpfs("D/DST", "16m")
    w.build(files("C/SRC", 5))
    before, outside = w.snapshot(), w.outside()
    logs = tempfile.mkdtemp(prefix="tarvex-trace-")
    log = os.path.join(logs, "trace")
    quiet = {"ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))}
    result = w.run("strace", ["-f", "-qq", "-o", log, "-e", "trace=copy_file_range,ioctl", s.programs["tarvex"],
                              r"C:\SRC\*.*", r"D:\DST"], extra_env=quiet)
    moved = {f"C/SRC/F{i}.DAT": f"D/DST/F{i}.DAT" for i in range(5)}
    problems = judge(w, before, outside, result, 0, [count_line(5)], moved)
    with open(log) as f:
        asked = [m.group(1) for m in map(CALL_RE.match, f) if m and (m.group(1) == "copy_file_range"
                                                                    or "FICLONE" in m.group(2))]
    shutil.rmtree(logs)
    if len(asked) > 2:
        problems.append(f"the kernel was asked {len(asked)} times for 5 files: {' '.join(asked)}")
    return problems


# ------------------------------------------------- a name the program cannot see

@case()
def name_in_the_way(s, w):
    """D:\\A.TXT is an entry the program does not see: a link leading out of
    the drive, a FIFO, a link leading nowhere. The copy is refused as any
    creation over it is (": unable to open/create file", 4) before anything
    is copied; the entry and the file outside stay as they are."""
    problems = []
    for kind in ("link outside", "fifo", "dangling link"):
        tree = {"C/A.TXT": b"the A to move\r\n", "C/B.TXT": b"the B to move\r\n"}
        w.build(tree)
        in_the_way = w.host("D/A.TXT")
        if kind == "link outside":
            os.symlink(os.path.join(w.session.outside, "KEEP.TXT"), in_the_way)
        elif kind == "fifo":
            os.mkfifo(in_the_way)
        else:
            os.symlink("NOWHERE.TXT", in_the_way)
        before, outside = w.snapshot(), w.outside()
        result = w.run(s.programs["tarvex"], [r"C:\*.TXT", "D:\\"])
        problems += [f"{kind}: {p}" for p in judge(w, before, outside, result, 4,
                                                    ["C:\\A.TXT->D:\\A.TXT\r\n: unable to open/create file",
                                                     "0 File(s) moved"])]
        os.remove(in_the_way)
    return problems


# -------------------------------------------------------- a signal mid-copy

@case(needs=("root", "bindfs"))
def signal_removes_the_named_temporary(s, w):
    """Drive D: is a bindfs view, which has no unnamed files: the copy is
    written under a hidden name. SIGTERM while it is written ends the run
    with 255 and leaves no temporary; the source stays whole."""
    subprocess.run(["bindfs", "-o", "nonempty", "--no-allow-other", w.host("D"), w.host("D")], check=True)
    w.mounts.append(w.host("D"))
    w.build({"C/BIG.DAT": pattern_bytes(300 * MIB, 6)})
    before, outside = w.snapshot(), w.outside()
    p = w.start(s.programs["tarvex"], [r"C:\BIG.DAT", "D:\\"])
    deadline = time.time() + worlds.TIMEOUT
    seen = None
    while time.time() < deadline and p.poll() is None and seen is None:
        seen = next((n for n in os.listdir(w.host("D")) if invariant.is_temporary(n)
                     and os.stat(w.host(f"D/{n}")).st_size > 0), None)
        time.sleep(0.002)
    problems = [] if seen else ["the copy's hidden temporary was never seen"]
    p.send_signal(signal.SIGTERM)
    result = worlds.finish(p)
    return problems + judge(w, before, outside, result, 255, [r"C:\BIG.DAT->D:\BIG.DAT"], ended=False)


# ------------------------------------------------------------------ running

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--faults")
    parser.add_argument("--only", action="append", help="run this case alone (may be given again)")
    args = parser.parse_args()
    session = worlds.Session({"tarvex": args.program})
    try:
        return CASES.run("host_copy", session, args.only)
    finally:
        session.close()


if __name__ == "__main__":
    sys.exit(main())
