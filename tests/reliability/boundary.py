#!/usr/bin/env python3
"""The edge of the host layer: what other processes, the kernel's limits and
the user's signals do to a run, each on the real condition.

    boundary.py --program PATH [--only GLOB]... [--jobs N]

Two spellings of one name, a directory or file swapped by another user
while the program waits for an answer, SIGINT, SIGTERM and SIGHUP in the
middle of a run whose output goes to a file, standard input that never ends
an answer's line (/dev/zero), a file-size limit, standard handles
closed at start under a low descriptor limit, a drive root of 4,081
characters, an address-space limit under a large directory. Every case ends with the invariant and nothing outside the
drives changed.
"""

import argparse
import collections
import fnmatch
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import invariant  # noqa: E402
import skips  # noqa: E402
import world as worlds  # noqa: E402
from world import pattern_bytes  # noqa: E402


class Skip(Exception):
    """A case that cannot run here: for a prerequisite this machine lacks
    (a failure under CI), or, with `needed` False, one no machine gives
    this build."""

    def __init__(self, reason, needed=True):
        super().__init__(reason)
        self.needed = needed


def many(directory, count, size=16):
    return {f"{directory}/F{i:05d}.DAT": pattern_bytes(size, i) for i in range(count)}


def moved(tree, source_dir, target_dir):
    return {p: f"{target_dir}/{p.rsplit('/', 1)[1]}" for p in tree
            if p.startswith(source_dir + "/") and tree[p] is not None}


def judge(w, before, outside, moves=None, consent=False, new_dirs=()):
    return invariant.check(before, w.snapshot(), moves if moves is not None else {}, consent, new_dirs,
                           outside, w.outside())


def start(w, program, args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, limits=(), close=(), start_in="C"):
    """The program with resource limits [(RLIMIT_X, value)] and standard
    handles closed before it starts."""
    def prepare():
        for which, value in limits:
            resource.setrlimit(which, (value, value))
        for fd in close:
            os.close(fd)
    return subprocess.Popen([program] + list(args), stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                            cwd=w.host(start_in), env=w.env(), preexec_fn=prepare)


def expect(code, out, err, exit_code, says=(), captured=True):
    problems = worlds.outcome_problems(code, out, err, captured)
    if code != exit_code:
        problems.append(f"exit code {code}, expected {exit_code}")
    for text in says:
        if text.encode("latin-1") not in out:
            problems.append(f"output lacks {text!r}")
    if problems and captured:
        problems.append("output: " + out[-600:].decode("latin-1").replace("\r\n", " | "))
    return problems


# ------------------------------------------------------------ two spellings

def two_spellings(session, program, cross, answer):
    """The target directory holds A.TXT and a.txt: only A.TXT is visible, so
    only it may be replaced; a.txt stays exactly as it is, and the question
    is asked once."""
    w = session.world()
    try:
        side = "D" if cross else "C"
        tree = {"C/SRC/A.TXT": b"the new A\r\n", f"{side}/DST/A.TXT": b"the old A, visible\r\n",
                f"{side}/DST/a.txt": b"another file, not a DOS name's\r\n"}
        w.build(tree)
        before, outside = w.snapshot(), w.outside()
        args = [r"C:\SRC\A.TXT", f"{side}:\\DST"] + ([] if answer else ["/N"])
        stdin = b"y\n" if answer else b""
        code, out, err = w.run(program, args, stdin)
        problems = expect(code, out, err, 0, ["1 File(s) moved"])
        asked = out.count(b"Already exists on target drive.")
        if asked != (1 if answer else 0):
            problems.append(f"the replace question came {asked} times")
        problems += judge(w, before, outside, {"C/SRC/A.TXT": f"{side}/DST/A.TXT"}, consent=True)
        return problems
    finally:
        w.close()


# ------------------------------------------------------- swapped at the menu

def until_asked(p, question):
    """The program's output up to the question it waits at; None (and the
    program killed) when it ends or takes too long to ask."""
    out = b""
    deadline = time.time() + worlds.TIMEOUT
    os.set_blocking(p.stdout.fileno(), False)
    while not out.endswith(question) and time.time() < deadline and p.poll() is None:
        out += p.stdout.read() or b""
        time.sleep(0.005)
    os.set_blocking(p.stdout.fileno(), True)
    if out.endswith(question):
        return out
    p.kill()
    p.communicate()
    return None


def answer(p, text, timeout=worlds.TIMEOUT):
    """Answers the question the program waits at: its exit code and what it
    wrote after, a run that outlasts `timeout` killed and marked."""
    try:
        out, err = p.communicate(text, timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        err = (err or b"") + b"\n[timed out]"
    return p.returncode, out or b"", err or b""


NOBODY = 65534

# Another user, who may write in C:\MAL only, swaps a name there while the
# program waits at its question; C:\SECRET is root's alone. Each case: the
# tree, the command line, the swap and how it is undone (shell commands run
# in the drive C's directory), the directory that is a file system of its
# own (if any), the drives, the question and its answer, and who makes the
# swap.
Swap = collections.namedtuple("Swap", "tree args swap undo mount letters question answer by",
                              defaults=(None, "C", b"Replace this file? <Y/N> ", b"y\n", NOBODY))
SWAPS = {
    # The target's directory for a link to root's directory: root's file
    # would be replaced.
    "target": Swap({"C/SECRET/B.TXT": b"root's own\r\n", "C/MAL/OUT/B.TXT": b"old\r\n", "C/IN/B.TXT": b"new\r\n"},
                   [r"C:\IN\B.TXT", r"C:\MAL\OUT"],
                   "mv MAL/OUT MAL/OUT.OLD && ln -s ../SECRET MAL/OUT", "rm MAL/OUT && mv MAL/OUT.OLD MAL/OUT"),
    # The source's directory for a link to root's directory: root's file
    # would be moved to where the other user reads it.
    "source": Swap({"C/SECRET/B.TXT": b"root's own\r\n", "C/MAL/UP/B.TXT": b"mine\r\n", "C/PUB/B.TXT": b"old\r\n"},
                   [r"C:\MAL\UP\B.TXT", r"C:\PUB"],
                   "mv MAL/UP MAL/UP.OLD && ln -s ../SECRET MAL/UP", "rm MAL/UP && mv MAL/UP.OLD MAL/UP"),
    # The source for a FIFO, moved to another file system inside the drive:
    # opening it for the copy would wait for a writer for ever.
    "fifo": Swap({"C/MAL/UP/B.TXT": b"mine\r\n", "C/MNT/B.TXT": b"old\r\n"},
                 [r"C:\MAL\UP\B.TXT", r"C:\MNT"],
                 "mv MAL/UP/B.TXT MAL/UP/B.OLD && mkfifo MAL/UP/B.TXT", "rm MAL/UP/B.TXT && mv MAL/UP/B.OLD MAL/UP/B.TXT",
                 "C/MNT"),
    # The source file for another (a second name of another file): the old
    # target would go for a file the user did not choose.
    "source file": Swap(
        {"C/MAL/UP/B.TXT": b"mine\r\n", "C/MAL/OTHER.TXT": b"another\r\n", "C/PUB/B.TXT": b"old\r\n"},
        [r"C:\MAL\UP\B.TXT", r"C:\PUB"],
        "mv MAL/UP/B.TXT MAL/UP/B.OLD && ln MAL/OTHER.TXT MAL/UP/B.TXT", "mv MAL/UP/B.OLD MAL/UP/B.TXT"),
    # The same at the menu, the source then renamed to the name typed.
    "source file/at the menu": Swap(
        {"C/MAL/UP/B.TXT": b"mine\r\n", "C/MAL/OTHER.TXT": b"another\r\n", "C/PUB": None},
        [r"C:\MAL\UP\B.TXT", r"C:\PUB\NEW.TXT"],
        "mv MAL/UP/B.TXT MAL/UP/B.OLD && ln MAL/OTHER.TXT MAL/UP/B.TXT", "mv MAL/UP/B.OLD MAL/UP/B.TXT",
        question=b"0-Quit <0/1/2> ", answer=b"1\n"),
    # The source file for a second name of root's file, moved to another
    # drive on the same file system (one rename): root's file would go to
    # where the other user reads it. Made by root, standing for a kernel
    # whose protected_hardlinks is off: with it on, the other user may not
    # link a file they cannot write.
    "source file/other drive": Swap(
        {"C/SECRET/B.TXT": b"root's own\r\n", "C/MAL/UP/B.TXT": b"mine\r\n", "D/PUB/B.TXT": b"old\r\n"},
        [r"C:\MAL\UP\B.TXT", r"D:\PUB"],
        "mv MAL/UP/B.TXT MAL/UP/B.OLD && ln SECRET/B.TXT MAL/UP/B.TXT", "mv MAL/UP/B.OLD MAL/UP/B.TXT",
        letters="CD", by=0),
    # The same, the other user's own file, copied to another file system.
    "source file/other drive, copied": Swap(
        {"C/MAL/UP/B.TXT": b"mine\r\n", "C/MAL/OTHER.TXT": b"another\r\n", "D/PUB/B.TXT": b"old\r\n"},
        [r"C:\MAL\UP\B.TXT", r"D:\PUB"],
        "mv MAL/UP/B.TXT MAL/UP/B.OLD && ln MAL/OTHER.TXT MAL/UP/B.TXT", "mv MAL/UP/B.OLD MAL/UP/B.TXT",
        "D/PUB", letters="CD"),
    # The target file for another file of the other user's: the replace
    # would destroy a file the user never agreed to replace.
    "target file": Swap(
        {"C/MAL/OUT/B.TXT": b"old\r\n", "C/MAL/KEEP.TXT": b"keep\r\n", "C/IN/B.TXT": b"new\r\n"},
        [r"C:\IN\B.TXT", r"C:\MAL\OUT"],
        "mv MAL/OUT/B.TXT MAL/OUT/B.OLD && mv MAL/KEEP.TXT MAL/OUT/B.TXT",
        "mv MAL/OUT/B.TXT MAL/KEEP.TXT && mv MAL/OUT/B.OLD MAL/OUT/B.TXT"),
    "target file/other drive": Swap(
        {"C/MAL/OUT/B.TXT": b"old\r\n", "C/MAL/KEEP.TXT": b"keep\r\n", "D/IN/B.TXT": b"new\r\n"},
        [r"D:\IN\B.TXT", r"C:\MAL\OUT"],
        "mv MAL/OUT/B.TXT MAL/OUT/B.OLD && mv MAL/KEEP.TXT MAL/OUT/B.TXT",
        "mv MAL/OUT/B.TXT MAL/KEEP.TXT && mv MAL/OUT/B.OLD MAL/OUT/B.TXT", letters="CD"),
}


def as_other_user(script, cwd, user=NOBODY):
    r = subprocess.run(["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "sh", "-ec", script],
                       cwd=cwd, capture_output=True, timeout=worlds.TIMEOUT)
    if r.returncode != 0:
        raise RuntimeError(f"{script!r} failed: {r.stderr!r}")


def swapped_at_question(session, program, kind):
    """Root moves a file while another user swaps a name at the replace
    question (or the menu): the directory or file met after the answer is
    not the one the program looked at, so the call finds nothing and
    nothing changes; the run ends at once with its message."""
    if not worlds.is_root():
        raise Skip("needs root (another user, a mount)")
    case = SWAPS[kind]
    w = session.world(letters=case.letters)
    try:
        if case.mount:
            w.mount_tmpfs(case.mount, "1m")
        w.build(case.tree)
        for path in (session.root, os.path.dirname(w.dir), w.dir):
            os.chmod(path, 0o755)
        for base, dirs, files in os.walk(w.host("C/MAL")):
            for name in [base] + [os.path.join(base, n) for n in dirs + files]:
                os.lchown(name, NOBODY, NOBODY)
        if os.path.isdir(w.host("C/SECRET")):
            os.chmod(w.host("C/SECRET"), 0o700)
        before, outside = w.snapshot(), w.outside()
        p = start(w, program, case.args, stdin=subprocess.PIPE)
        out = until_asked(p, case.question)
        if out is None:
            return ["no question"]
        as_other_user(case.swap, w.host("C"), case.by)
        code, rest, err = answer(p, case.answer, timeout=10)
        out += rest
        subprocess.run(["sh", "-ec", case.undo], cwd=w.host("C"), check=True)
        problems = expect(code, out, err, 11, [": Non-specific error moving file", "0 File(s) moved"])
        problems += judge(w, before, outside)
        return problems
    finally:
        w.close()

def swapped_at_menu(session, program):
    """While the program asks whether to make C:\\DST\\NEW, C:\\DST is
    renamed away and a link to a directory outside every drive takes its
    place: the directory must not be made, nor anything moved, out there."""
    w = session.world()
    try:
        tree = many("C/SRC", 3) | {"C/DST": None}
        w.build(tree)
        before, outside = w.snapshot(), w.outside()
        p = start(w, program, [r"C:\SRC\*.*", r"C:\DST\NEW"], stdin=subprocess.PIPE)
        out = until_asked(p, b"Make new directory? <Y/N> ")
        if out is None:
            return ["no question"]
        # The swap, as another process would make it.
        aside = w.host("C/DST.ORIGINAL")
        os.rename(w.host("C/DST"), aside)
        os.symlink(session.outside, w.host("C/DST"))
        code, rest, err = answer(p, b"y\n")
        out += rest
        # Put the drive back as it was, so that the invariant compares like
        # with like: the swap itself is not the program's change.
        os.unlink(w.host("C/DST"))
        os.rename(aside, w.host("C/DST"))
        problems = expect(code, out, err, 9, [r"Cannot make new directory: C:\DST\NEW"])
        problems += judge(w, before, outside)
        return problems
    finally:
        w.close()


# ------------------------------------------------------------------ signals

NOT_MOVED = b": interrupted, not moved"


def signalled(session, program, sig, cross):
    """A run of thousands of files, its output to a file, ended by a signal
    once it is under way: exit 255, every line buffered by then written out
    and the last one ended, so that the lines of moves are exactly the files
    moved (the line of a file the signal left unmoved says so), and the
    invariant.
    A run that ends before the signal could land is tried again, twice as
    long."""
    count = 600 if cross else 6000
    for attempt in range(3):
        problems = signalled_once(session, program, sig, cross, count << attempt)
        if problems is not None:
            return problems
    return ["every run ended before the signal could land"]


def signalled_once(session, program, sig, cross, count):
    w = session.world()
    try:
        target = "D/DST" if cross else "C/DST"
        tree = many("C/SRC", count) | {target: None}
        w.build(tree)
        before, outside = w.snapshot(), w.outside()
        with tempfile.TemporaryFile() as listing:
            p = start(w, program, [r"C:\SRC\*.*", target[0] + r":\DST"], stdout=listing)
            deadline = time.time() + worlds.TIMEOUT
            while p.poll() is None and time.time() < deadline and len(os.listdir(w.host(target))) < count // 20:
                time.sleep(0.001)
            if p.poll() is not None:
                return None
            p.send_signal(sig)
            code, _, err = worlds.finish(p)
            if code == 0:
                return None  # it ended between the look and the signal
            listing.seek(0)
            out = listing.read()
        problems = worlds.outcome_problems(code, out, err, captured=False)
        if code != 255:
            problems.append(f"exit code {code}, expected 255")
        after = w.snapshot()
        done = sum(1 for s in tree if s.startswith("C/SRC/") and s not in after.files)
        lines = out.split(b"\r\n")
        moves = sum(1 for line in lines[:-1] if b"->" in line and not line.endswith(NOT_MOVED))
        if lines[-1]:
            problems.append(f"the output ends inside a line: {lines[-1][-80:]!r}")
        if moves != done:
            problems.append(f"{moves} lines of moves for {done} files moved")
        if not out.startswith(worlds.BANNER):
            problems.append(f"no banner: {out[:80]!r}")
        problems += invariant.check(before, after, moved(tree, "C/SRC", target), False, (), outside, w.outside())
        return problems
    finally:
        w.close()


# ------------------------------------------------- an answer without end

ENDLESS = {
    # kind: (the tree, the command line, what the run shows)
    "replace question": ({"C/SRC/A.TXT": b"a", "C/SRC/B.TXT": b"b", "D/DST/A.TXT": b"old a", "D/DST/B.TXT": b"old b"},
                         [r"C:\SRC\*.TXT", r"D:\DST"], ["Replace this file? <Y/N> "] * 2),
    "menu": ({"C/SRC/A.TXT": b"a"}, [r"C:\SRC\A.TXT", r"D:\NEW\SUB"], ["0-Quit <0/1/2> "]),
    "make directory": ({"C/SRC/A.TXT": b"a"}, [r"C:\SRC\*.TXT", r"D:\NEW"], ["Make new directory? <Y/N> "]),
}


def endless_answer(session, program, kind):
    """Standard input that never ends a line (/dev/zero): each answer is read
    up to DOS's bound and stands as read (a zero byte: no, or quit), the run
    goes on to its end, in moments, and nothing changes."""
    tree, args, says = ENDLESS[kind]
    w = session.world()
    try:
        w.build(tree)
        before, outside = w.snapshot(), w.outside()
        with open("/dev/zero", "rb") as zeros:
            p = start(w, program, args, stdin=zeros)
            try:
                out, err = p.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
                return ["still reading the answer's line after 10 s"]
        problems = expect(p.returncode, out, err, 0, says)
        if out.count(says[0].encode()) != len(says):
            problems.append(f"{len(says)} questions expected: {out[-300:]!r}")
        return problems + judge(w, before, outside)
    finally:
        w.close()


# ----------------------------------------------------------------- limits

def file_size_limit(session, program):
    """A file-size limit below the file: a write error, its message and
    status 6, the target gone, the source whole. D:\DST is a file system
    of its own, so that the file is copied (on C:'s it would be renamed)."""
    if not worlds.is_root():
        raise Skip("needs root (a tmpfs mount)")
    w = session.world()
    try:
        tree = {"C/SRC/BIG.DAT": pattern_bytes(300000, 3), "D/DST": None}
        w.mount_tmpfs("D/DST", "1m")
        w.build(tree)
        before, outside = w.snapshot(), w.outside()
        p = start(w, program, [r"C:\SRC\BIG.DAT", r"D:\DST"], limits=[(resource.RLIMIT_FSIZE, 65536)])
        code, out, err = worlds.finish(p)
        problems = expect(code, out, err, 6, [r"C:\SRC\BIG.DAT->D:\DST\BIG.DAT: error writing file"])
        if os.listdir(w.host("D/DST")):
            problems.append(f"left in D:\\DST: {os.listdir(w.host('D/DST'))}")
        problems += judge(w, before, outside)
        return problems
    finally:
        w.close()


def closed_handle(session, program, fd):
    """A standard handle closed at start, and few descriptors: no file the
    program opens may take its place. Output closed is a broken output (101
    before the first change); input closed is the end of input (the replace
    question refused); error output closed changes nothing."""
    w = session.world()
    try:
        # The sources begin with "Y": read as an answer, one would consent.
        tree = {f"C/SRC/{n}.DAT": b"Y\r\n" + pattern_bytes(2000, i) for i, n in enumerate("ABC")}
        tree |= {"D/DST/B.DAT": b"the old B, kept\r\n"}
        w.build(tree)
        before, outside = w.snapshot(), w.outside()
        limit = 64 if sanitized(program) else 12
        p = start(w, program, [r"C:\SRC\*.*", r"D:\DST"], limits=[(resource.RLIMIT_NOFILE, limit)], close=[fd])
        code, out, err = worlds.finish(p)
        problems = []
        expected_moves = {"C/SRC/A.DAT": "D/DST/A.DAT", "C/SRC/C.DAT": "D/DST/C.DAT"}
        if fd == 1:
            if code != 101 or err:
                problems.append(f"exit {code}, expected 101 (standard output unusable); stderr {err[:200]!r}")
            expected_moves = {}
        elif fd == 0:
            problems += expect(code, out, err, 0, ["Replace this file? <Y/N> ", "2 File(s) moved"])
        else:
            if code != 0:
                problems.append(f"exit code {code}, expected 0")
            if not out.endswith(b"2 File(s) moved\r\n"):
                problems.append(f"output: {out[-200:]!r}")
        after = w.snapshot()
        problems += invariant.check(before, after, expected_moves, False, (), outside, w.outside())
        problems += invariant.completed(before, after, expected_moves)
        return problems
    finally:
        w.close()


def sanitized(program):
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


DEEP_ROOT = 4081


def deep_root(session, program):
    """Drive C: at the end of a host path of 4,081 characters, so that a
    host path of any file below it is longer than the kernel takes: files
    and directories work all the same, within the drive and across."""
    w = session.world(letters="D")
    try:
        # The directory chain by descriptors: no call here sees the whole path.
        path = w.host("C")
        os.mkdir(path)
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        try:
            while len(path) < DEEP_ROOT:
                name = "d" * min(200, DEEP_ROOT - len(path) - 1)
                os.mkdir(name, dir_fd=fd)
                nfd = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = nfd
                path += "/" + name
            assert len(path) == DEEP_ROOT
            sub = "SRC/SUBDIR01/SUBDIR02"
            files = {f"{sub}/SAME.TXT": pattern_bytes(700, 1), f"{sub}/ACROSS.TXT": pattern_bytes(900, 2),
                     f"{sub}/BACK.TXT": pattern_bytes(300, 3)}
            for d in ("SRC", "SRC/SUBDIR01", sub, "DST", "DST/SUBDIR03"):
                os.mkdir(d, dir_fd=fd)
            for rel, data in files.items():
                f = os.open(rel, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
                os.write(f, data)
                os.close(f)
            w.build({"D/DST": None})
            env = w.env() | {"TARVEX_DRIVES": f"C={path};D={w.host('D')}"}
            before, outside = w.snapshot(), w.outside()
            # The file that crosses to D: stands in the snapshot of D: as
            # its source, for the invariant.
            source = os.stat(f"{sub}/ACROSS.TXT", dir_fd=fd)
            before.files[f"C/{sub}/ACROSS.TXT"] = worlds.FileState(files[f"{sub}/ACROSS.TXT"], False,
                                                                    int(source.st_mtime) // 2)
            problems = []
            dos = r"C:\SRC\SUBDIR01\SUBDIR02"
            for args, says in (([dos + r"\SAME.TXT", r"C:\DST\SUBDIR03"], "1 File(s) moved"),
                               ([dos + r"\ACROSS.TXT", r"D:\DST"], "1 File(s) moved"),
                               ([dos + r"\*.*", r"C:\DST\SUBDIR03"], "1 File(s) moved")):
                r = subprocess.run([program] + args, stdin=subprocess.DEVNULL, capture_output=True, env=env,
                                   cwd=w.host("D"), timeout=worlds.TIMEOUT)
                problems += [f"{args}: {p}" for p in expect(r.returncode, r.stdout, r.stderr, 0, [says])]
            listing = {}
            for d in (sub, "DST/SUBDIR03"):
                dfd = os.open(d, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                listing[d] = sorted(os.listdir(dfd))
                os.close(dfd)
            if listing != {sub: [], "DST/SUBDIR03": ["BACK.TXT", "SAME.TXT"]}:
                problems.append(f"drive C: holds {listing}")
            for name in ("SAME.TXT", "BACK.TXT"):
                try:
                    f = os.open("DST/SUBDIR03/" + name, os.O_RDONLY, dir_fd=fd)
                    data = os.read(f, 10000)
                    os.close(f)
                except OSError:
                    data = None
                if data != files[f"{sub}/{name}"]:
                    problems.append(f"{name} is not whole")
            problems += invariant.check(before, w.snapshot(), {f"C/{sub}/ACROSS.TXT": "D/DST/ACROSS.TXT"}, False,
                                        (), outside, w.outside())
            return problems
        finally:
            os.close(fd)
    finally:
        # shutil.rmtree walks by descriptors too.
        w.close()


def address_space_limit(session, program):
    """Under an address-space limit too small for the index of a large
    directory: the run ends with run-time error 203 (the host's memory is
    exhausted), never "not found" and never an abort; nothing is touched."""
    if sanitized(program):
        raise Skip("the sanitizers reserve more address space than any limit leaves", needed=False)
    w = session.world()
    try:
        count = 60000
        os.makedirs(w.host("C/MANY"))
        for i in range(count):
            os.close(os.open(w.host(f"C/MANY/F{i:05d}.DAT"), os.O_WRONLY | os.O_CREAT, 0o644))
        w.build({"C/DST": None})
        # The least address space in which the program starts, then less
        # than the index of the directory (10 bytes a name) would need.
        low = None
        for kib in range(1024, 16384, 256):
            p = start(w, program, [], limits=[(resource.RLIMIT_AS, kib * 1024)])
            code, out, err = worlds.finish(p)
            if code == 0:
                low = kib
                break
        if low is None:
            raise Skip("the program does not start under 16 MiB of address space")
        before, outside = w.snapshot(), w.outside()
        p = start(w, program, [r"C:\MANY\*.*", r"C:\DST"], limits=[(resource.RLIMIT_AS, (low + 256) * 1024)])
        code, out, err = worlds.finish(p)
        problems = expect(code, out, err, 203, ["Runtime error 203 at "])
        problems += judge(w, before, outside)
        return problems
    finally:
        w.close()


# ------------------------------------------------------------------- table

def cases():
    out = []
    for cross in (False, True):
        for answer in (False, True):
            out.append((f"two spellings/{'cross' if cross else 'same'}/{'question' if answer else '/N'}",
                        lambda s, p, c=cross, a=answer: two_spellings(s, p, c, a)))
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        for cross in (False, True):
            out.append((f"{sig.name}/{'cross' if cross else 'same'}",
                        lambda s, p, g=sig, c=cross: signalled(s, p, g, c)))
    out.append(("swapped at the menu", swapped_at_menu))
    for kind in SWAPS:
        out.append((f"swapped at the question/{kind}", lambda s, p, k=kind: swapped_at_question(s, p, k)))
    for kind in ENDLESS:
        out.append((f"endless answer/{kind}", lambda s, p, k=kind: endless_answer(s, p, k)))
    out.append(("ulimit -f", file_size_limit))
    for fd in (0, 1, 2):
        out.append((f"closed descriptor {fd}", lambda s, p, f=fd: closed_handle(s, p, f)))
    out.append(("deep drive root", deep_root))
    out.append(("ulimit -v", address_space_limit))
    return out


SESSION = PROGRAM = None
CASES = dict(cases())


def run_case(name):
    try:
        return name, CASES[name](SESSION, PROGRAM), None
    except Skip as skip:
        return name, [], (str(skip), skip.needed)
    except Exception:
        return name, ["the case itself failed: " + traceback.format_exc()], None


def main():
    global SESSION, PROGRAM
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--faults")
    parser.add_argument("--census")
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2))
    args = parser.parse_args()
    SESSION = worlds.Session({"tarvex": args.program})
    PROGRAM = SESSION.programs["tarvex"]
    names = [n for n in CASES if not args.only or any(fnmatch.fnmatch(n, g) for g in args.only)]
    failed = lacking = 0
    try:
        for name, problems, skipped in worlds.parallel_map(run_case, names, args.jobs):
            if skipped:
                reason, needed = skipped
                print(skips.notice(f"{name}: {reason}") if needed else f"SKIP {name}: {reason}")
                lacking += needed
            elif problems:
                failed += 1
                print(f"FAIL {name}")
                for problem in problems:
                    print("     " + problem)
            else:
                print(f"PASS {name}")
    finally:
        SESSION.close()
    print(f"boundary: {len(names)} cases, {failed} failed")
    return 1 if failed or skips.failed(lacking) else 0


if __name__ == "__main__":
    sys.exit(main())
