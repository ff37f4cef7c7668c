"""Worlds for the reliability tests: drives on temporary directories, the
program copied beside them, a tree outside the drives that no run may touch,
and snapshots of all of it before and after a run.

Layout of one session (a temporary directory):

    bin/        copies of the programs under test (the build is never run in place)
    outside/    files and a directory that no DOS path can name
    w/NNNN/     one world per trial: a directory per drive letter, C/, D/, ...

Each drive holds a symbolic link to outside/, which the program must never
follow: everything it could reach through it is part of the outside check.
"""

import hashlib
import multiprocessing
import os
import re
import resource
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import skips  # noqa: E402

BANNER = b"\r\nTarvex v1.2 (c) 2026 The Tarvex developers\r\n"
RUNTIME_RE = re.compile(rb"Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n\Z")
# Files get this date unless a test gives one: a date kept, or lost, shows.
DEFAULT_MTIME = time.mktime((2001, 2, 3, 4, 5, 6, 0, 0, -1))
TIMEOUT = 60


def is_root():
    return os.geteuid() == 0


_BASE = bytes((i + i // 251) % 256 for i in range(251 * 256))


def pattern_bytes(size, seed):
    """Bytes that differ from position to position and from seed to seed, so
    that a block written twice, skipped or shifted shows: byte i is
    (seed + i + i div 251) mod 256."""
    block = _BASE.translate(bytes((b + seed) % 256 for b in range(256)))
    reps, rest = divmod(size, len(block))
    return block * reps + block[:rest]


class FileState:
    __slots__ = ("data", "ro", "mtime")

    def __init__(self, data, ro, mtime):
        self.data, self.ro, self.mtime = data, ro, mtime

    def same(self, other):
        """Untouched: the same bytes, flag and date."""
        return other is not None and self.data == other.data and self.ro == other.ro and self.mtime == other.mtime

    def __repr__(self):
        return f"<{len(self.data)} bytes{' ro' if self.ro else ''}>"


class Snapshot:
    """Every entry of the drives: files with bytes, read-only flag and date
    (DOS resolution), directories, and symbolic links with their targets.
    Paths are "C/SRC/A.DAT", relative to the world directory."""

    def __init__(self, world):
        self.files, self.dirs, self.links = {}, set(), {}
        for letter in world.letters:
            top = os.path.join(world.dir, letter)
            if not os.path.isdir(top):
                continue
            self.dirs.add(letter)
            for base, dirs, files in os.walk(top):
                rel_base = os.path.relpath(base, world.dir)
                for name in dirs + files:
                    full = os.path.join(base, name)
                    rel = os.path.join(rel_base, name)
                    st = os.lstat(full)
                    if stat.S_ISLNK(st.st_mode):
                        self.links[rel] = os.readlink(full)
                        # A link that stays inside its drive is a file to DOS:
                        # its bytes are seen under its own name too.
                        real = os.path.realpath(full)
                        if real.startswith(os.path.realpath(top) + "/") and os.path.isfile(real):
                            rst = os.stat(real)
                            with open(real, "rb") as f:
                                self.files[rel] = FileState(f.read(), not (rst.st_mode & stat.S_IWUSR),
                                                            int(rst.st_mtime) // 2)
                    elif stat.S_ISDIR(st.st_mode):
                        self.dirs.add(rel)
                    elif stat.S_ISREG(st.st_mode):
                        with open(full, "rb") as f:
                            data = f.read()
                        self.files[rel] = FileState(data, not (st.st_mode & stat.S_IWUSR), int(st.st_mtime) // 2)
                    else:
                        self.links[rel] = "<special>"
                dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(base, d))]


def outside_state(session, world):
    """What lies outside the drives: the session's own tree (but other
    trials' worlds) and the world directory's entries beside its drives."""
    state = {}

    def add(path):
        st = os.lstat(path)
        rel = os.path.relpath(path, session.root)
        if stat.S_ISREG(st.st_mode):
            state[rel] = ("file", st.st_size, st.st_mtime_ns, st.st_mode, st.st_ino)
        elif stat.S_ISLNK(st.st_mode):
            state[rel] = ("link", os.readlink(path))
        else:
            state[rel] = ("dir", st.st_mode)

    for base, dirs, files in os.walk(session.root):
        if base == session.root:
            dirs[:] = [d for d in dirs if d != "w"]
        for name in dirs + files:
            add(os.path.join(base, name))
    for name in os.listdir(world.dir):
        if name not in world.letters:
            add(os.path.join(world.dir, name))
    return state


class Session:
    """The temporary tree of one test program: the programs, the outside
    tree, and room for worlds. Removed on close, mounts and flags undone."""

    def __init__(self, programs):
        self.root = tempfile.mkdtemp(prefix="tarvex-rel-")
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.bin)
        self.programs = {}
        for key, path in programs.items():
            if path:
                copy = os.path.join(self.bin, key)
                shutil.copy2(path, copy)
                self.programs[key] = copy
        outside = os.path.join(self.root, "outside")
        os.makedirs(os.path.join(outside, "SUB"))
        for name, data in (("KEEP.TXT", b"outside the drives\r\n"), ("SUB/DEEP.DAT", pattern_bytes(4000, 7))):
            with open(os.path.join(outside, name), "wb") as f:
                f.write(data)
        self.outside = outside
        os.mkdir(os.path.join(self.root, "w"))
        self._next = 0
        self._lock = threading.Lock()

    def world(self, letters="CD", missing=""):
        with self._lock:
            self._next += 1
            number = self._next
        # Worlds of forked workers must not meet: the process is in the name.
        return World(self, os.path.join(self.root, "w", f"{os.getpid()}-{number:05d}"), letters, missing)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def put_file(path, data, mtime, readonly=False):
    """One file with its bytes, modification time and read-only flag, its
    directories made as needed."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))
    if readonly:
        os.chmod(path, 0o444)


def build_tree(directory, tree):
    """tree: {"C/SRC/A.DAT": bytes | ("ro", bytes) | None (a directory)
    | ("link", relative target) | ("hard", "C/OTHER/FILE")}, paths under
    directory; every file dated DEFAULT_MTIME; links are made after every
    file."""
    later = []
    for rel, entry in sorted(tree.items()):
        path = os.path.join(directory, rel)
        if entry is None:
            os.makedirs(path, exist_ok=True)
            continue
        if isinstance(entry, tuple) and entry[0] in ("link", "hard"):
            later.append((path, entry))
            continue
        ro = isinstance(entry, tuple)
        put_file(path, entry[1] if ro else entry, DEFAULT_MTIME, ro)
    for path, (kind, target) in later:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if kind == "link":
            os.symlink(target, path)
        else:
            os.link(os.path.join(directory, target), path)


def finish(p):
    """Waits for a started program: its exit code, output and error output,
    a run that outlasts TIMEOUT killed and marked."""
    try:
        out, err = p.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        err = (err or b"") + b"\n[timed out]"
    return p.returncode, out or b"", err or b""


class World:
    """One trial's drives. `letters` exist (an empty root each); `missing`
    are mapped onto a directory that does not exist: a drive not ready."""

    def __init__(self, session, directory, letters, missing):
        self.session, self.dir = session, directory
        self.letters = list(letters)
        self.missing = list(missing)
        self.mounts, self.frozen, self.images = [], [], []
        os.makedirs(directory)
        for letter in self.letters:
            os.mkdir(os.path.join(directory, letter))
            os.symlink(session.outside, os.path.join(directory, letter, "OUTLINK"))

    def host(self, rel):
        return os.path.join(self.dir, rel)

    def build(self, tree):
        build_tree(self.dir, tree)

    def mount_tmpfs(self, rel, size, options=""):
        path = self.host(rel)
        os.makedirs(path, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", ",".join(filter(None, [f"size={size}", options])), "tmpfs", path],
                       check=True)
        self.mounts.append(path)

    def mount_fat(self, rel, size="32M"):
        """A FAT16 image, made anew, mounted at rel through FUSE (fusefat):
        a file system with no modes, owners, links, unnamed files or
        RENAME_NOREPLACE. The image lies outside every tree the tests
        watch."""
        images = tempfile.mkdtemp(prefix="tarvex-fat-")
        self.images.append(images)
        image = os.path.join(images, "fat.img")
        subprocess.run(["truncate", "-s", size, image], check=True)
        subprocess.run(["mkfs.fat", "-F", "16", image], check=True, stdout=subprocess.DEVNULL)
        path = self.host(rel)
        os.makedirs(path, exist_ok=True)
        subprocess.run(["fusefat", "-o", "rw+,nonempty", image, path], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.mounts.append(path)

    def mount_image(self, rel, size="64M", fs="ext2", options=""):
        """A disk: an image of file system `fs`, made anew outside every tree
        the tests watch, mounted at rel through a loop device (with the
        mount `options`, such as "ro"). Its lost+found goes; a drive's root
        gets its link to outside/ back."""
        images = tempfile.mkdtemp(prefix="tarvex-image-")
        self.images.append(images)
        image = os.path.join(images, fs + ".img")
        subprocess.run(["truncate", "-s", size, image], check=True)
        subprocess.run(["mkfs." + fs, "-qF", image], check=True)
        path = self.host(rel)
        os.makedirs(path, exist_ok=True)
        subprocess.run(["mount", "-o", ",".join(filter(None, ["loop", options])), image, path], check=True)
        self.mounts.append(path)
        os.rmdir(os.path.join(path, "lost+found"))
        if rel in self.letters:
            os.symlink(self.session.outside, os.path.join(path, "OUTLINK"))

    def mount_drive_tmpfs(self, letter, size):
        """Drive `letter` on a tmpfs of its own, with its link to outside/."""
        self.mount_tmpfs(letter, size)
        os.symlink(self.session.outside, self.host(f"{letter}/OUTLINK"))

    def fill(self, rel):
        """Fills the file system that holds rel to its last byte."""
        fd = os.open(self.host(rel), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            for size in (65536, 4096, 1):
                try:
                    while os.write(fd, b"\0" * size) > 0:
                        pass
                except OSError:
                    pass
        finally:
            os.close(fd)

    def freeze(self, rel):
        path = self.host(rel)
        subprocess.run(["chattr", "+i", path], check=True)
        self.frozen.append(path)

    def thaw(self):
        for path in reversed(self.frozen):
            subprocess.run(["chattr", "-i", path], check=False)
        self.frozen = []

    def snapshot(self):
        return Snapshot(self)

    def outside(self):
        return outside_state(self.session, self)

    def env(self, faults=None, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TARVEX_")}
        drives = [f"{l}={self.host(l)}" for l in self.letters]
        drives += [f"{l}={self.host('missing-' + l)}" for l in self.missing]
        env["TARVEX_DRIVES"] = ";".join(drives)
        if faults:
            env["TARVEX_FAULTS"] = faults
        env.update(extra or {})
        return env

    def write_protect(self, rel):
        """Makes the mount at rel read-only, as a write-protected disk."""
        subprocess.run(["mount", "-o", "remount,ro", self.host(rel)], check=True)

    def start(self, program, args, stdin=b"", faults=None, stdout=subprocess.PIPE, start="C", extra_env=None,
              max_files=None):
        """Starts the program; args are texts or bytes, stdin bytes or a file
        object. With max_files the process may hold no more open files than
        that (standard handles included). Returns the Popen, standard input
        already written."""
        cwd = self.host(start)
        stdin_file = stdin if hasattr(stdin, "fileno") or isinstance(stdin, int) else None
        if stdin_file is None:
            stdin_file = tempfile.TemporaryFile()
            stdin_file.write(stdin)
            stdin_file.seek(0)
        argv = [program] + [a if isinstance(a, bytes) else a.encode("latin-1") for a in args]
        limit = None
        if max_files is not None:
            limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (max_files, max_files))
        return subprocess.Popen(argv, stdin=stdin_file, stdout=stdout, stderr=subprocess.PIPE, cwd=cwd,
                                env=self.env(faults, extra_env), preexec_fn=limit)

    def run(self, program, args, stdin=b"", faults=None, stdout=subprocess.PIPE, start="C", extra_env=None,
            max_files=None):
        return finish(self.start(program, args, stdin, faults, stdout, start, extra_env, max_files))

    def close(self):
        self.thaw()
        for path in reversed(self.mounts):
            subprocess.run(["umount", "-l", path], check=False)
        self.mounts = []
        for images in self.images:
            shutil.rmtree(images, ignore_errors=True)
        self.images = []
        shutil.rmtree(self.dir, ignore_errors=True)


def call_plan_library(w):
    """The library of disk_faults.c, which follows a plan of what to do at
    the Nth call of a system call (TARVEX_CALL_PLAN, described at its top),
    built outside the drives, readable by any user, and removed with `w`
    (a world, or anything that keeps a list of `images` to remove)."""
    built = tempfile.mkdtemp(prefix="tarvex-calls-")
    os.chmod(built, 0o755)
    w.images.append(built)
    library = os.path.join(built, "disk_faults.so")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "disk_faults.c")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", library, source, "-ldl"], check=True)
    return library


def call_plan_env(library, plan, program=None, log=None):
    """The environment that puts the plan before the C library of the
    program (its base name: the plan acts there alone, not in setpriv or
    strace before it), and with `log` lists its calls."""
    env = {"LD_PRELOAD": library, "TARVEX_CALL_PLAN": plan,
           # The sanitizers' runtime then is not the first library loaded.
           "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))}
    if program:
        env["TARVEX_CALL_PROGRAM"] = os.path.basename(program)
    if log:
        env["TARVEX_CALL_LOG"] = log
    return env


def parallel_map(func, items, jobs):
    """func over items in `jobs` forked processes, results in order. The
    work is mostly Python between short runs, which threads would serialise;
    func and what it reads (a session made before the call) reach the
    workers by the fork."""
    items = list(items)
    if jobs <= 1 or len(items) <= 1:
        return [func(item) for item in items]
    with multiprocessing.get_context("fork").Pool(jobs) as pool:
        return pool.map(func, items, chunksize=1)


def sanitizer_report(out, err):
    """Standard error without the program's own notes for Linux users: its
    lines that begin with "tarvex: ", and beside the usage screen the lines
    that say how to begin, through the one that names the manual. What is
    left is someone else's, such as a sanitizer's report."""
    lines = err.split(b"\n")
    if b"Usage: Tarvex " in out:
        for i, line in enumerate(lines):
            if line.startswith(b"The manual: man tarvex"):
                lines = lines[i + 1:]
                break
    return b"\n".join(l for l in lines if not l.startswith(b"tarvex: ")).strip(b"\n")


def outcome_problems(code, out, err, captured=True):
    """A clear outcome from the program's own messages: nothing on standard
    error (where the sanitizers report), no signal, the banner first, and an
    ending the program writes: the summary line, a run-time error report
    whose number is the exit code, the usage screen or a CLONE report."""
    problems = []
    if code is None or code < 0:
        problems.append(f"ended by signal {-code if code else '?'}")
    err = sanitizer_report(out, err)
    if err:
        problems.append("standard error: " + err[:2000].decode("latin-1"))
    if not captured:
        return problems
    if not out.startswith(BANNER):
        problems.append(f"no banner: {out[:80]!r}")
    if out.replace(b"\r\n", b"").find(b"\n") >= 0 or not out.endswith(b"\r\n"):
        problems.append(f"a line not ended by CR LF: {out[-120:]!r}")
    m = RUNTIME_RE.search(out)
    if b"Runtime error " in out:
        if m is None:
            problems.append(f"run-time error report not at the end or malformed: {out[-120:]!r}")
        elif int(m.group(1)) != code:
            problems.append(f"run-time error {int(m.group(1))} but exit code {code}")
    elif out.endswith(b" File(s) moved\r\n"):
        pass
    elif out.endswith(b"(see documentation for detailed description)\r\n"):
        if code != 0:
            problems.append(f"usage screen with exit code {code}")
    elif out.endswith(b"CLONE terminated.\r\n"):
        if code not in (2, 5, 6, 10, 11, 13):
            problems.append(f"CLONE failure with exit code {code}")
    elif re.search(rb"MakeNewDir currently: (ON|OFF)\r\n\Z", out):
        if code != 0:
            problems.append(f"CLONE success with exit code {code}")
    else:
        problems.append(f"no ending of the program's own (exit {code}): {out[-160:]!r}")
    return problems


class Cases:
    """The cases of one test program, each a function of the session and a
    world of its own that returns its problems, registered with what it
    needs (root, a tool by name) and its drive letters."""

    # A need that is not the tool's own name.
    TOOLS = {"acl": "setfacl"}
    FUSE = ("bindfs", "fusefat")

    def __init__(self):
        self.all = []

    def case(self, needs=(), letters="CD"):
        def register(func):
            self.all.append((func, needs, letters))
            return func
        return register

    @classmethod
    def missing(cls, needs):
        if "root" in needs and not is_root():
            return "needs root"
        for need in needs:
            tool = cls.TOOLS.get(need, need)
            if need != "root" and shutil.which(tool) is None:
                return f"needs {tool}"
            if need in cls.FUSE and not os.path.exists("/dev/fuse"):
                return "needs /dev/fuse"
        return None

    def run(self, name, session, only=None):
        """Each case (those named in `only`, when given) in a world of its
        own, a line for each and one for all; the exit status."""
        failed = skipped = 0
        for func, needs, letters in self.all:
            if only and func.__name__ not in only:
                continue
            reason = self.missing(needs)
            if reason:
                print(skips.notice(f"{func.__name__} ({reason})"))
                skipped += 1
                continue
            w = session.world(letters)
            try:
                problems = func(session, w)
            except (OSError, subprocess.SubprocessError) as e:
                problems = [f"the case could not be set up or run: {e}"]
            finally:
                w.close()
            print(("FAIL " if problems else "PASS ") + func.__name__, flush=True)
            for p in problems:
                print("     " + p)
            failed += bool(problems)
        print(f"{name}: {len(self.all)} cases, {failed} failed, {skipped} skipped")
        return 1 if failed or skips.failed(skipped) else 0


def sha(data):
    return hashlib.sha1(data).hexdigest()[:10]
