#!/usr/bin/env python3
"""An adversary beside the program. While the program runs a random
workload, another user changes the drives in every way that keeps their
content, and the system around them mounts, fills and signals; one judge
looks at every trial.

    adversary.py --program PATH [--trials N] [--seed S] [--only K] [--jobs N]

A trial builds drives C: and D: (each a small tmpfs of its own, C:\\MNT a
third inside C:, everything owned by the other user, nobody, but C:\\SECRET,
root's alone), then runs the program as root one to three times: single
files and wildcards, within a drive, across its mount and across drives,
into existing directories and new ones, with /N or with every question
answered at a random instant, "y" or "n" or a menu's digit, or the end of
input. Meanwhile:

- the other user (a process forked from the trial that gives up root's
  rights) renames and swaps files and directories, puts a link (to a
  directory or a file of the drive, to outside every drive) or a FIFO or a
  new empty directory in a name's place, changes modes, makes second hard
  names, and fills drive D: to its last byte and frees it again. At every
  question it does one to three of these to the names the question shows
  and their directories, links to C:\\SECRET among them, before the answer
  goes; those links go again when the run ends. It never destroys content:
  no rename of its replaces, every name it takes away keeps its file;
- root mounts a small tmpfs over a directory of C: (an empty one or one in
  use, which it then hides) and takes it away later by moving the mount to
  C:\\.parked (a name no DOS path can spell), where its files stay; and
  sends the program SIGINT, SIGTERM or SIGHUP, or stops and continues it.

The judge, once the trial is over and every mount parked: every original
file's bytes exist whole under some name in the drives (but as many files
as the user allowed to be replaced: a "y" to a question, or a file moved
with /N); every visible file holds the whole bytes of an original (no part
of a copy under a name); no temporary of the program is left, unless a run
was ended by a signal; C:\\SECRET holds what it held (the program only
meets it through a link made while it waited, which it must not follow);
nothing outside the drives changed; and every run ended within its time
bound, with its own last words (the summary, a run-time error report, exit
255 after a signal and a transcript ended with a line end) and nothing on
standard error but its own lines.

The seed fixes the trees, the workloads, the answers, the signals and the
choices of both hands. What the hands find in the drives when they act
depends on the machine's timing, so a replay (`--seed S --only K`) repeats
the same choices, which finds most faults again, but not every race at the
same instant.
"""

import argparse
import ctypes
import os
import random
import re
import select
import signal
import stat
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import skips  # noqa: E402
import world as worlds  # noqa: E402
from world import pattern_bytes  # noqa: E402

NOBODY = 65534
RUN_BOUND = 30  # seconds for one run of the program, after its last answer
NAMES = ["A.DAT", "B.DAT", "C.TXT", "D.TXT", "E.DAT", "LONGNAME.DAT", "F.TXT"]
# C/MNT is a file system of its own inside drive C: from the start. SECRET
# is root's alone (0700): the program never names it, and the other user
# leads links to it only while the program waits at a question, when every
# directory of that run has been read.
SECRET = "C/SECRET"
DIRS = ["C/SRC", "C/SRC/SUB", "C/DST", "C/MAL", "C/MAL/OUT", "C/MNT", "D/SRC", "D/DST"]
SIZES = [0, 1, 700, 40_000, 300_000, 1_200_000]
# A question or a menu waiting for its answer: "<Y/N> ", "<0/1/2> ".
QUESTION = re.compile(rb"<[^<>\r\n]*> ")

_libc = ctypes.CDLL(None, use_errno=True)
RENAME_NOREPLACE, RENAME_EXCHANGE = 1, 2


def rename2(a, b, flags):
    if _libc.renameat2(-100, a.encode(), -100, b.encode(), flags) != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e), a)


# --------------------------------------------------------------- the hand

class Hand:
    """The other user's changes, each one keeping every byte under some
    name. `log` takes one line per action done."""

    def __init__(self, rng, roots, outside, secret, log):
        self.rng, self.roots, self.outside, self.secret, self.log = rng, roots, outside, secret, log
        self.placed = []  # (name made in a place, its inode, what was moved aside)
        self.serial = 0

    def entries(self):
        """Files and directories the program may see, not through links."""
        files, dirs = [], []
        for root in self.roots:
            for base, ds, fs in os.walk(root):
                ds[:] = [d for d in ds if not d.startswith(".") and not os.path.islink(os.path.join(base, d))
                         and os.path.join(base, d) != self.secret]
                dirs += [os.path.join(base, d) for d in ds]
                for f in fs:
                    path = os.path.join(base, f)
                    if not f.startswith(".") and os.path.isfile(path) and not os.path.islink(path):
                        files.append(path)
        return files, dirs

    def new_name(self, directory, dir_like=False):
        self.serial += 1
        name = f"Z{self.serial:03d}" if dir_like else self.rng.choice([f"Z{self.serial:03d}.DAT", self.rng.choice(NAMES)])
        return os.path.join(directory, name)

    def unlead(self):
        """Removes every link to root's own directory: the next run reads
        the drives afresh, and may follow a link that is there when it looks."""
        for root in self.roots:
            for base, ds, fs in os.walk(root):
                ds[:] = [d for d in ds if os.path.join(base, d) != self.secret]
                for name in ds + fs:
                    path = os.path.join(base, name)
                    if os.path.islink(path) and os.path.realpath(path) == self.secret:
                        os.unlink(path)
                        self.log(f"unlinked {path}")

    def step(self, focus=()):
        """One action. With `focus` (the paths a question names, and their
        directories), one of those that put something else in a name's
        place, on those names or their neighbours."""
        files, dirs = self.entries()
        if focus:
            exact = self.rng.random() < 0.7
            def near(path):
                return path in focus or (not exact and os.path.dirname(path) in focus)
            files = [f for f in files if near(f)] or files
            dirs = [d for d in dirs if near(d)] or dirs
            action = self.rng.choice(["link in place", "link in place", "fifo in place", "fifo in place",
                                      "new dir in place", "swap files", "swap dirs", "rename file", "rename dir",
                                      "mode"])
        else:
            action = self.rng.choice(["rename file", "rename file", "rename dir", "swap files", "swap dirs",
                                      "link in place", "link in place", "fifo in place", "new dir in place", "mode",
                                      "hard name", "undo", "undo", "fill", "free"])
        pick = self.rng.choice
        if action == "rename file" and files:
            a = pick(files)
            b = self.new_name(pick(dirs + self.roots) if self.rng.random() < 0.5 else os.path.dirname(a))
            rename2(a, b, RENAME_NOREPLACE)
            self.log(f"{action} {a} -> {b}")
        elif action == "rename dir" and dirs:
            a = pick(dirs)
            b = self.new_name(os.path.dirname(a), True)
            rename2(a, b, RENAME_NOREPLACE)
            self.log(f"{action} {a} -> {b}")
        elif action in ("swap files", "swap dirs"):
            among = files if action == "swap files" else dirs
            if len(among) >= 2:
                a, b = self.rng.sample(among, 2)
                rename2(a, b, RENAME_EXCHANGE)
                self.log(f"{action} {a} <-> {b}")
        elif action in ("link in place", "fifo in place", "new dir in place") and (files or dirs):
            a = pick(files if action == "fifo in place" and files else files + dirs)
            aside = os.path.join(os.path.dirname(a), f"AS{self.serial:03d}")
            self.serial += 1
            rename2(a, aside, RENAME_NOREPLACE)
            if action == "fifo in place":
                os.mkfifo(a)
            elif action == "new dir in place":
                os.mkdir(a)
            else:
                here = os.path.dirname(a)
                targets = [self.outside, "/", "OUTLINK", os.path.relpath(aside, here),
                           os.path.relpath(pick(dirs or [aside]), here), os.path.relpath(pick(files or [aside]), here)]
                if focus:
                    targets += [self.secret, os.path.relpath(self.secret, here)] * 2
                target = pick(targets)
                os.symlink(target, a)
            self.placed.append((a, os.lstat(a).st_ino, aside))
            self.log(f"{action} {a} (aside {aside})")
        elif action == "mode" and (files or dirs):
            a = pick(files + dirs)
            mode = pick([0o444, 0o644, 0o600, 0o000]) if os.path.isfile(a) else pick([0o555, 0o755, 0o700, 0o000])
            os.chmod(a, mode)
            self.log(f"{action} {a} {oct(mode)}")
        elif action == "hard name" and files:
            a = pick(files)
            b = self.new_name(os.path.dirname(a))
            os.link(a, b)
            self.log(f"{action} {a} -> {b}")
        elif action == "undo" and self.placed:
            a, ino, aside = self.placed.pop(self.rng.randrange(len(self.placed)))
            # Whatever holds the name now is taken out of the way first, and
            # goes only if it is the link, FIFO or empty directory made here.
            gone = os.path.join(os.path.dirname(a), f".gone{self.serial}")
            self.serial += 1
            rename2(a, gone, RENAME_NOREPLACE)
            now = os.lstat(gone)
            if now.st_ino != ino or stat.S_ISREG(now.st_mode):
                rename2(gone, a, RENAME_NOREPLACE)
                return
            try:
                if os.path.isdir(gone) and not os.path.islink(gone):
                    os.rmdir(gone)  # only while it is still empty
                else:
                    os.unlink(gone)
            except OSError:
                rename2(gone, a, RENAME_NOREPLACE)
                return
            rename2(aside, a, RENAME_NOREPLACE)
            self.log(f"{action} {a}")
        elif action == "fill":
            # Drive D: to its last byte, under a name no DOS name spells.
            path = os.path.join(self.roots[1], f".fill-{self.serial}")
            self.serial += 1
            with open(path, "wb", buffering=0) as f:
                try:
                    while f.write(b"\0" * 65536):
                        pass
                except OSError:
                    pass
            self.log(f"{action} {path}")
        elif action == "free":
            for name in os.listdir(self.roots[1]):
                if name.startswith(".fill-"):
                    os.unlink(os.path.join(self.roots[1], name))
            self.log(action)


class OtherUser:
    """The hand in a process of its own, as nobody: forked, without the
    rights of root. It acts now and then by itself, and at every question
    the program asks (`at_question`) makes one to three changes near the
    names of that run, then tells it is done. At the end it tells what it
    did."""

    def __init__(self, seed, roots, outside, secret):
        self.stop, self.poke, self.told = os.pipe(), os.pipe(), os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            code = 1
            try:
                for fd in (self.stop[1], self.poke[1], self.told[0]):
                    os.close(fd)
                os.setgroups([])
                os.setresgid(NOBODY, NOBODY, NOBODY)
                os.setresuid(NOBODY, NOBODY, NOBODY)
                self.act(random.Random(seed), Hand(random.Random(seed + 1), roots, outside, secret, None))
                code = 0
            finally:
                os._exit(code)
        for fd in (self.stop[0], self.poke[0], self.told[1]):
            os.close(fd)

    def act(self, rng, hand):
        done = []
        hand.log = done.append
        stop, poke, told = self.stop[0], self.poke[0], self.told[1]
        while True:
            ready = select.select([stop, poke], [], [], rng.choice([0.005, 0.02, 0.05, 0.1]))[0]
            if stop in ready:
                break
            # At a question: the paths it names, in one write; at the end of
            # a run: "\1".
            focus = os.read(poke, 65536).decode("latin-1").split("\0") if poke in ready else None
            if focus == ["\1"]:
                try:
                    hand.unlead()
                except OSError as e:
                    done.append(f"unlead failed: {e}")
                os.write(told, b"!")
                continue
            for _ in range(1 if focus is None else rng.randint(1, 3)):
                try:
                    hand.step(focus or ())
                except OSError:
                    pass
            if focus is not None:
                done.append("(at a question)")
                os.write(told, b"!")
        os.write(told, "\n".join(done).encode())
        os.close(told)

    def at_question(self, paths):
        self.tell("\0".join(paths))

    def run_over(self):
        self.tell("\1")

    def tell(self, text):
        """Pokes the hand and waits (a while) until it has acted."""
        os.write(self.poke[1], text.encode("latin-1"))
        if select.select([self.told[0]], [], [], 5)[0]:
            os.read(self.told[0], 1)

    def finish(self):
        """Stops the hand; what it did, one line an action."""
        os.close(self.stop[1])
        chunks = []
        while chunk := os.read(self.told[0], 65536):
            chunks.append(chunk)
        os.waitpid(self.pid, 0)
        self.pid = None
        return b"".join(chunks).decode("latin-1").lstrip("!").splitlines()

    def kill(self):
        if self.pid is not None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.pid = None


# --------------------------------------------------------------- root's side

class System:
    """Root's changes: tmpfs mounts over directories of C:, parked under
    C:\\.parked when taken away, so that their files stay in the drive. A
    mount is found by its source name: the other user may rename the
    directory that holds it."""

    def __init__(self, rng, w, log):
        self.rng, self.w, self.log = rng, w, log
        self.mounted = []  # source names
        self.count = 0

    def where(self, source):
        with open("/proc/self/mountinfo") as f:
            for line in f:
                fields = line.split()
                if fields[fields.index("-") + 2] == source:
                    return fields[4].encode().decode("unicode_escape")
        return None

    def park(self, source):
        path = self.where(source)
        place = self.w.host(f"C/.parked/{source}")
        os.makedirs(place, exist_ok=True)
        r = subprocess.run(["mount", "--move", path, place], capture_output=True) if path else None
        self.log(f"park {path}: {r.returncode if r else 'not found'}")
        if r is not None and r.returncode == 0:
            self.w.mounts.append(place)
            self.mounted.remove(source)

    def mount(self, path, size="2m"):
        self.count += 1
        source = f"tarvex-adversary-{os.getpid()}-{self.count}"
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0777,uid={NOBODY},gid={NOBODY}", source,
                            path], capture_output=True)
        self.log(f"mount over {path}: {r.returncode}")
        if r.returncode == 0:
            subprocess.run(["mount", "--make-private", path], capture_output=True)
            self.mounted.append(source)

    def step(self, focus=()):
        """A mount taken away, or a new one over a directory of C: (one of
        `focus` when it names one)."""
        if self.mounted and (self.rng.random() < 0.5 or len(self.mounted) >= 3):
            self.park(self.rng.choice(self.mounted))
            return
        c = self.w.host("C")
        # Never one mount over another: the one below could not be parked.
        dirs = [os.path.join(base, d) for base, ds, _ in os.walk(c) for d in ds
                if not d.startswith(".") and not os.path.islink(os.path.join(base, d))
                and not os.path.ismount(os.path.join(base, d)) and os.path.join(base, d) != self.w.host(SECRET)]
        spare = os.path.join(c, "MNT2")
        dirs = [d for d in dirs if d in focus] or dirs + ([] if os.path.ismount(spare) else [spare])
        path = self.rng.choice(dirs)
        try:
            os.makedirs(path, exist_ok=True)
        except OSError:
            return
        self.mount(path)

    def park_all(self):
        for source in list(self.mounted):
            self.park(source)
        if self.mounted:
            raise RuntimeError(f"mounts not parked: {self.mounted}")


# --------------------------------------------------------------- workload

def dos(rel):
    return rel[0] + ":\\" + rel[2:].replace("/", "\\")


# The full paths of the program's lines ("C:\SRC\A.DAT->D:\DST\A.DAT: ...").
DOS_PATH = re.compile(rb"[A-Z]:\\(?:[A-Z0-9_$~!#%&'()@^{}.\\]|-(?!>))*")


def dos_to_host(path):
    path = path.decode("latin-1")
    return path[0] + "/" + path[3:].replace("\\", "/")


class Run:
    """One command line of the workload, and the directories it names (the
    other user's focus at its questions)."""

    def __init__(self, rng):
        src = rng.choice(DIRS)
        # Within drive C: and across its mount, more often than by chance.
        across = "C/MNT" if src.startswith("C/") and src != "C/MNT" else "C/SRC"
        dst = across if rng.random() < 0.3 else rng.choice([d for d in DIRS if d != src])
        self.dirs = [src, dst]
        if rng.random() < 0.25:
            dst += "/NEW"
        pattern = rng.choice(["*.*", "*.DAT", "?.TXT", rng.choice(NAMES), rng.choice(NAMES)])
        self.no_query = rng.random() < 0.2
        self.args = [dos(src) + "\\" + pattern, dos(dst)] + (["/N"] if self.no_query else [])
        self.end_input = rng.random() < 0.1


def run_program(w, program, run, number, rng, hand, system, log):
    """One run. At each question the other user acts first (and now and
    then root), then it is answered after a random pause. Root acts once
    more at a random instant, and may signal the program or stop it for a
    while. Returns (code, output, error output, the replacements allowed,
    the signal sent or None, whether it hung)."""
    p = subprocess.Popen([program] + run.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         cwd=w.host("C"), env=w.env())
    out, err = bytearray(), bytearray()

    def pump(stream, into):
        for chunk in iter(lambda: stream.read1(65536), b""):
            into += chunk

    readers = [threading.Thread(target=pump, args=(p.stdout, out)), threading.Thread(target=pump, args=(p.stderr, err))]
    for t in readers:
        t.start()
    now = time.time()
    # A signal is sent once the program has started (its banner is out):
    # before it has set its handlers, one ends it before it did anything.
    signal_after = rng.uniform(0, 0.3) if rng.random() < 0.12 else None
    signal_at = None
    stop_at = now + rng.uniform(0, 0.2) if rng.random() < 0.1 else None
    system_at = now + rng.uniform(0, 0.2) if rng.random() < 0.3 else None
    focus = [w.host(d) for d in run.dirs]
    sent, asked, allowed = None, 0, 0
    deadline = now + RUN_BOUND
    if run.end_input:
        p.stdin.close()
    while p.poll() is None and time.time() < deadline:
        now = time.time()
        if signal_after is not None and out.startswith(worlds.BANNER):
            signal_at, signal_after = now + signal_after, None
        if signal_at is not None and now >= signal_at:
            sent = rng.choice([signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
            p.send_signal(sent)
            log(f"signal {sent.name}")
            signal_at = None
        if stop_at is not None and now >= stop_at:
            p.send_signal(signal.SIGSTOP)
            time.sleep(rng.uniform(0, 0.1))
            p.send_signal(signal.SIGCONT)
            log("stopped and continued")
            stop_at = None
        if system_at is not None and now >= system_at:
            system.step()
            system_at = None
        text = bytes(out)
        if not run.end_input and len(QUESTION.findall(text)) > asked:
            asked = len(QUESTION.findall(text))
            named = [w.host(dos_to_host(p)) for p in DOS_PATH.findall(text[-300:])]
            named += [os.path.dirname(p) for p in named]
            hand.at_question(named or focus)
            if rng.random() < 0.2:
                system.step(named or focus)
            time.sleep(rng.choice([0, 0.001, 0.01, 0.05]))
            menu = text.endswith(b"<0/1/2> ")
            answer = rng.choice([b"0\n", b"1\n", b"2\n"] if menu else [b"y\n", b"n\n"])
            allowed += answer == b"y\n" and text.endswith(b"Replace this file? <Y/N> ")
            try:
                p.stdin.write(answer)
                p.stdin.flush()
            except OSError:
                pass
            deadline = time.time() + RUN_BOUND
        time.sleep(0.002)
    hung = p.poll() is None
    if hung:
        p.kill()
    p.wait()
    for t in readers:
        t.join()
    if not run.end_input:
        try:
            p.stdin.close()
        except OSError:
            pass
    return p.returncode, bytes(out), bytes(err), allowed, sent, hung


# --------------------------------------------------------------- the judge

def contents(w):
    """Every regular file under the drives, links not followed, mounts
    parked by then: path (relative to the world) to bytes."""
    found = {}
    for letter in w.letters:
        for base, ds, fs in os.walk(w.host(letter)):
            for f in fs:
                path = os.path.join(base, f)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as file:
                        found[os.path.relpath(path, w.dir)] = file.read()
    return found


def judge(original, after, allowed_losses, signalled):
    problems = []
    there = {data for path, data in after.items() if not os.path.basename(path).startswith(".tarvex-")}
    lost = [p for p, data in original.items() if data not in there]
    if len(lost) > allowed_losses:
        problems += [f"LOST {p} ({len(original[p])} bytes)" for p in lost]
        problems.append(f"{len(lost)} files lost, {allowed_losses} replacements allowed")
    whole = set(original.values())
    for path, data in sorted(after.items()):
        name = os.path.basename(path)
        if name.startswith(".fill-"):
            continue
        if name.startswith(".tarvex-"):
            if not signalled:
                problems.append(f"TEMPORARY LEFT {path}")
            continue
        if data in whole:
            continue
        part = any(d.startswith(data) for d in whole)
        problems.append(f"{'PARTIAL' if part else 'CORRUPT'} {path} ({len(data)} bytes)")
    return problems


def outcome(code, out, err, sent, hung):
    if hung:
        return [f"no end within {RUN_BOUND} s: {out[-200:]!r}"]
    if sent is not None and code == 255:
        # The program's own lines may say which files the signal left
        # unmoved; the transcript ends with a line end all the same.
        foreign = worlds.sanitizer_report(out, err)
        problems = ["standard error: " + foreign[:400].decode("latin-1")] if foreign else []
        if not out.endswith(b"\r\n"):
            problems.append(f"the transcript ends inside a line: {out[-120:]!r}")
        return problems
    return worlds.outcome_problems(code, out, err)


# --------------------------------------------------------------- a trial

def trial(session, program, seed, k):
    rng = random.Random(f"{seed}:{k}")
    w = session.world()
    lines = []

    def log(line):
        lines.append(line)

    hand = None
    try:
        for path in (session.root, os.path.dirname(w.dir), w.dir):
            os.chmod(path, 0o755)
        for letter, size in (("C", "24m"), ("D", "4m")):
            w.mount_tmpfs(letter, size)
            subprocess.run(["mount", "--make-private", w.host(letter)], check=True)
            os.chmod(w.host(letter), 0o755)
            os.symlink(session.outside, w.host(f"{letter}/OUTLINK"))
        system = System(random.Random(rng.randrange(1 << 30)), w, log)
        os.mkdir(w.host("C/MNT"))
        system.mount(w.host("C/MNT"), "8m")
        # Each name in one to three directories, so that most moves meet a
        # target that exists, and a question.
        tree = {d: None for d in DIRS}
        on_d = 0
        for i, name in enumerate(rng.sample(NAMES, rng.randint(2, len(NAMES)))):
            for d in rng.sample(DIRS, rng.randint(1, 3)):
                size = rng.choice(SIZES)
                if d.startswith("D") and on_d + size > 2_000_000:
                    size = 700
                on_d += size if d.startswith("D") else 0
                tree[f"{d}/{name}"] = f"#{seed}:{k}:{d}/{name}\r\n".encode() + pattern_bytes(size, i)
        w.build(tree)
        for letter in w.letters:
            for base, ds, fs in os.walk(w.host(letter)):
                for name in [base] + [os.path.join(base, n) for n in ds + fs]:
                    os.lchown(name, NOBODY, NOBODY)
        # Root's own directory, which the other user cannot enter.
        w.build({f"{SECRET}/{name}": f"root's {name}\r\n".encode() for name in NAMES[:3]})
        os.chmod(w.host(SECRET), 0o700)
        secret = {p: d for p, d in contents(w).items() if p.startswith(SECRET + "/")}
        original = contents(w)
        outside = w.outside()
        runs = [Run(rng) for _ in range(rng.randint(1, 3))]
        hand = OtherUser(rng.randrange(1 << 30), [w.host("C"), w.host("D")], session.outside, w.host(SECRET))
        problems, allowed, signalled = [], 0, False
        for number, run in enumerate(runs):
            log("run " + " ".join(run.args) + (" (no input)" if run.end_input else ""))
            code, out, err, replacing, sent, hung = run_program(w, program, run, number, rng, hand, system, log)
            hand.run_over()
            signalled |= sent is not None
            # With /N any file moved may have replaced one.
            allowed += out.count(b"->") if run.no_query else replacing
            log(f"exit {code}: " + out.decode("latin-1").replace("\r\n", " | ")[-300:])
            problems += [f"{' '.join(run.args)}: {p}" for p in outcome(code, out, err, sent, hung)]
        hand_log = hand.finish()
        system.park_all()
        after = contents(w)
        problems += judge(original, after, allowed, signalled)
        if {p: d for p, d in after.items() if p.startswith(SECRET + "/")} != secret:
            problems.append(f"{SECRET} CHANGED: now {sorted(p for p in after if p.startswith(SECRET + '/'))}")
        after_outside = w.outside()
        for path in sorted(set(outside) | set(after_outside)):
            if outside.get(path) != after_outside.get(path):
                problems.append(f"OUTSIDE CHANGED {path}")
        if problems:
            problems.append("what happened: " + " || ".join(lines))
            problems.append("the other user, last: " + " || ".join(hand_log[-40:]))
        return [p.replace(w.dir + "/", "") for p in problems]
    finally:
        if hand is not None:
            hand.kill()
        w.close()


SESSION = PROGRAM = SEED = None


def run_trial(k):
    try:
        return k, trial(SESSION, PROGRAM, SEED, k)
    except Exception:
        return k, ["the trial itself failed: " + traceback.format_exc()]


def main():
    global SESSION, PROGRAM, SEED
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--faults")
    parser.add_argument("--trials", type=int, default=200)
    parser.add_argument("--seed", type=int)
    parser.add_argument("--only", type=int, action="append", default=[], help="one trial again, by its number")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2))
    args = parser.parse_args()
    if not worlds.is_root():
        return skips.whole("adversary: needs root (another user, tmpfs mounts)")
    SEED = args.seed if args.seed is not None else random.randrange(1 << 30)
    print(f"seed {SEED} (replay: --seed {SEED}; one trial: --only K)", flush=True)
    SESSION = worlds.Session({"tarvex": args.program})
    PROGRAM = SESSION.programs["tarvex"]
    failed = 0
    try:
        for k, problems in worlds.parallel_map(run_trial, args.only or range(args.trials), args.jobs):
            if problems:
                failed += 1
                print(f"FAIL trial {k} (--seed {SEED} --only {k})")
                for p in problems:
                    print("     " + p)
    finally:
        SESSION.close()
    print(f"adversary: {len(args.only) or args.trials} trials, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
