"""The kinds of move that the power-cut and crash-state tests run under a
real kernel (linux_guest.py), their disk images, and the judgement of what
a cut left on them.

A kind gives a tree of the drives, the images that hold it (each a file
system of its own, with its mount options, and the drives on it), and the
command, for the program and for GNU mv in its place (the control). After a
cut each image is replayed as the next mount would (its journal or log),
must be clean by its file system's own check (`e2fsck -fn`, `xfs_repair
-n`), and is read back into a tree that the reliability invariant judges
(invariant.py: every original file's bytes whole at its source, its target
or both), with one rule more: a target's name shows nothing but whole bytes
(`invariant.partial_names`), since a copy takes its name only once it is
whole. CLONE is judged by its program file alone: the old bytes or the new,
never anything else, and nothing beside it that a user can see.
"""

import os
import random
import re
import shutil
import subprocess

import invariant
import world

for extra in ("/usr/sbin", "/sbin"):
    if extra not in os.environ.get("PATH", "").split(":"):
        os.environ["PATH"] += ":" + extra

MiB = 1 << 20
# What e2fsck -fn may say of a file system whose power went, its journal
# replayed: its passes and summary, and the superblock's free counts, which
# the kernel keeps in memory and sets right at the next mount.
E2FSCK_ALLOWED = re.compile(r"^(e2fsck \S+ \(.*\)|Pass \d\w?: .*|Free (blocks|inodes) count wrong "
                            r"\(\d+, counted=\d+\)\.|Fix\? no|\s*|\S+: \d+/\d+ files .*)$")


class Image:
    """One disk: its file system (ext4 or xfs), mount options, size, and the
    drives on it ({letter: directory inside it, "" for its root})."""

    def __init__(self, fs, options, size, drives):
        self.fs, self.options, self.size, self.drives = fs, options, size, drives


class Kind:
    def __init__(self, name, title, tree, images, tarvex, mv, stdin="", consent=False, moves=None, clone=False,
                 control=False, throttle=None):
        self.name, self.title, self.tree, self.images = name, title, tree, images
        self.tarvex, self.mv, self.stdin, self.consent = tarvex, mv, stdin, consent
        self.moves, self.clone = moves or {}, clone
        # Whether GNU mv in the program's place is expected to lose files
        # here: across file systems it copies and deletes without a sync.
        self.control = control
        # Bytes a second that the guest's disks read ({"read": n, "write": n}).
        self.throttle = throttle or {}


def _sizes(rng, count, large=False):
    choices = [0, 1, 100, 4095, 4096, 4097, 20000, 65536]
    sizes = [rng.choice(choices + [rng.randint(1, 60000)] * 3) for _ in range(count)]
    if large:
        sizes[rng.randrange(count)] = rng.randint(200000, 400000)
    return sizes


def _files(rng, directory, count, salt, large=False):
    return {f"{directory}/F{n}.DAT": world.pattern_bytes(size, (n * 31 + salt) % 256) + b"#%d" % n
            for n, size in enumerate(_sizes(rng, count, large))}


def wildcard(fs, options, seed, files=50, tag=None, throttle=None):
    rng = random.Random(f"{seed}:wildcard")
    tree = {"C/SRC/": None, "D/DST/": None, **_files(rng, "C/SRC", files, 0, large=True)}
    target = Image(fs, options, 320 * MiB if fs == "xfs" else 32 * MiB, {"D": ""})
    name = tag or f"wildcard-{fs}" + ("-" + options.replace("data=", "") if options else "")
    return Kind(name, f"a wildcard of {files} files from ext4 onto {fs} {options}".strip(), tree,
                [Image("ext4", "", 32 * MiB, {"C": ""}), target],
                ["C:\\SRC\\*.DAT", "D:\\DST"], "mv /mnt/0/SRC/* /mnt/1/DST/",
                moves={p: "D/DST/" + p.split("/")[-1] for p in tree if p.startswith("C/SRC/F")},
                control=True, throttle=throttle)


def large(options, size):
    tree = {"C/SRC/": None, "D/DST/": None, "C/SRC/BIG.DAT": world.pattern_bytes(size, 77) + b"end"}
    room = max(32 * MiB, 3 * size)
    return Kind("large", f"one file of {size // MiB} MiB onto ext4 {options}".strip(), tree,
                [Image("ext4", "", room, {"C": ""}), Image("ext4", options, room, {"D": ""})],
                ["C:\\SRC\\BIG.DAT", "D:\\DST"], "mv /mnt/0/SRC/BIG.DAT /mnt/1/DST/",
                moves={"C/SRC/BIG.DAT": "D/DST/BIG.DAT"}, control=True)


def replace(options, seed, asked):
    """Every source has an old file of its name at the target: /N, or the
    question answered "y" each time."""
    rng = random.Random(f"{seed}:replace")
    tree = {"C/SRC/": None, "D/DST/": None, **_files(rng, "C/SRC", 12, 0)}
    tree.update({p.replace("C/SRC/", "D/DST/"): data[::-1] + b"old"
                 for p, data in list(tree.items()) if p.startswith("C/SRC/F")})
    count = sum(1 for p in tree if p.startswith("C/SRC/F"))
    images = [Image("ext4", "", 32 * MiB, {"C": ""}), Image("ext4", options, 32 * MiB, {"D": ""})]
    moves = {p: "D/DST/" + p.split("/")[-1] for p in tree if p.startswith("C/SRC/F")}
    if asked:
        return Kind("replace-asked", f"a replace of {count} files, each question answered y, onto ext4 {options}",
                    tree, images, ["C:\\SRC\\*.DAT", "D:\\DST"], "mv -i /mnt/0/SRC/* /mnt/1/DST/",
                    stdin="y\n" * count, consent=True, moves=moves, control=True)
    return Kind("replace-n", f"a replace of {count} files with /N onto ext4 {options}".strip(), tree, images,
                ["C:\\SRC\\*.DAT", "D:\\DST", "/N"], "mv -f /mnt/0/SRC/* /mnt/1/DST/",
                consent=True, moves=moves, control=True)


def one_rename(options, seed):
    """Two drives on one file system: each move is one rename."""
    rng = random.Random(f"{seed}:one")
    tree = {"C/SRC/": None, "D/DST/": None, **_files(rng, "C/SRC", 30, 3)}
    return Kind("one-rename", "drives C: and D: on one ext4 file system (one rename each)", tree,
                [Image("ext4", options, 32 * MiB, {"C": "c", "D": "d"})],
                ["C:\\SRC\\*.DAT", "D:\\DST"], "mv /mnt/0/c/SRC/* /mnt/0/d/DST/",
                moves={p: "D/DST/" + p.split("/")[-1] for p in tree if p.startswith("C/SRC/F")})


def within(options, seed):
    rng = random.Random(f"{seed}:within")
    tree = {"C/SRC/": None, "C/DST/": None, **_files(rng, "C/SRC", 30, 5)}
    return Kind("within", "a move within drive C: (renames)", tree,
                [Image("ext4", options, 32 * MiB, {"C": ""})],
                ["C:\\SRC\\*.DAT", "C:\\DST"], "mv /mnt/0/SRC/* /mnt/0/DST/",
                moves={p: "C/DST/" + p.split("/")[-1] for p in tree if p.startswith("C/SRC/F")})


def clone(options, program):
    with open(program, "rb") as f:
        data = f.read()
    tree = {"C/BIN/TARVEX": data}
    return Kind("clone", "CLONE rewriting the program file on ext4 " + options, tree,
                [Image("ext4", options, 32 * MiB, {"C": ""})], ["/NM", "CLONE"], None, clone=True)


# ---- the images -------------------------------------------------------------

def _run(command, **kw):
    return subprocess.run(command, capture_output=True, **kw)


def make_images(kind, work):
    """The host tree of the kind (work/tree), a snapshot of it, and each
    image's file made from it: (snapshot, [image files])."""
    tree_dir = os.path.join(work, "tree")
    world.build_tree(tree_dir, kind.tree)
    for letter in "CD":
        os.makedirs(os.path.join(tree_dir, letter), exist_ok=True)
    if kind.clone:
        os.chmod(os.path.join(tree_dir, "C", "BIN", "TARVEX"), 0o755)
    drives = Drives(tree_dir, "".join(sorted({l for image in kind.images for l in image.drives})))
    before = world.Snapshot(drives)
    files = []
    for number, image in enumerate(kind.images):
        stage = os.path.join(work, f"stage{number}")
        os.makedirs(stage)
        for letter, inside in image.drives.items():
            shutil.copytree(os.path.join(tree_dir, letter), os.path.join(stage, inside), dirs_exist_ok=True)
        path = os.path.join(work, f"disk{number}.img")
        with open(path, "wb") as f:
            f.truncate(image.size)
        if image.fs == "ext4":
            made = _run(["mkfs.ext4", "-q", "-F", "-b", "4096", "-d", stage, path])
        else:
            made = _run(["mkfs.xfs", "-q", "-f", path])
            if made.returncode == 0:
                _fill_xfs(path, stage, work)
        if made.returncode != 0:
            raise RuntimeError(f"mkfs {image.fs}: {made.stderr.decode(errors='replace')}")
        shutil.rmtree(stage)
        files.append(path)
    return before, files


def _fill_xfs(path, stage, work):
    """mkfs.xfs fills no image from a directory: the tree is copied in
    through a loop mount, dates and modes kept."""
    mount = os.path.join(work, "fill")
    os.makedirs(mount)
    mounted = _run(["mount", "-o", "loop", "-t", "xfs", path, mount])
    if mounted.returncode != 0:
        raise RuntimeError(f"mount xfs: {mounted.stderr.decode(errors='replace')}")
    try:
        shutil.copytree(stage, mount, dirs_exist_ok=True, copy_function=shutil.copy2)
        for base, dirs, _ in os.walk(stage):
            for d in dirs:
                st = os.stat(os.path.join(base, d))
                os.utime(os.path.join(mount, os.path.relpath(os.path.join(base, d), stage)), (st.st_atime, st.st_mtime))
    finally:
        _run(["umount", mount])
    os.rmdir(mount)


class Drives:
    """A tree as world.Snapshot reads it: DIR/C, DIR/D."""

    def __init__(self, directory, letters):
        self.dir, self.letters = directory, list(letters)


def guest_mount(kind, devices):
    """Shell lines that mount each image's device at /mnt/N (an xfs image,
    made empty on the host, gets its drives' tree copied in and synced)."""
    lines = []
    for number, (image, device) in enumerate(zip(kind.images, devices)):
        options = f" -o {image.options}" if image.options else ""
        lines.append(f"mkdir -p /mnt/{number} && mount -t {image.fs}{options} {device} /mnt/{number} || "
                     f"echo 'MARK mount failed {number}'")
    return "\n".join(lines)


def drives_variable(kind):
    return ";".join(f"{letter}=/mnt/{number}/{inside}".rstrip("/")
                    for number, image in enumerate(kind.images) for letter, inside in image.drives.items())


def command(kind, program):
    """The shell line that runs the move: the program (`tarvex`, at
    /prog/tarvex, or the program file on C: for CLONE) or GNU mv."""
    stdin = f"printf '{kind.stdin}'" if kind.stdin else "true"
    if program == "mv":
        return f"{stdin} | /prog/mv {kind.mv.split(' ', 1)[1]} >/tmp/out 2>/tmp/err"
    args = " ".join("'" + a + "'" for a in kind.tarvex)
    where = "/mnt/0/BIN/TARVEX" if kind.clone else "/prog/tarvex"
    return f"cd /mnt/0 && {stdin} | TARVEX_DRIVES='{drives_variable(kind)}' {where} {args} >/tmp/out 2>/tmp/err"


# ---- reading back -------------------------------------------------------------

def read_back(kind, files, into):
    """Each image replayed as a mount would replay it, checked, and its
    drives' trees put under `into` (into/C, into/D). Returns the problems
    of the checks."""
    problems = []
    for number, (image, path) in enumerate(zip(kind.images, files)):
        if image.fs == "ext4":
            problems += _ext4(path, image, number, into)
        else:
            problems += _xfs(path, image, number, into)
    return problems


def _ext4(path, image, number, into):
    problems = []
    # The journal, replayed as the next mount replays it.
    replay = _run(["e2fsck", "-E", "journal_only", "-p", path])
    if replay.returncode not in (0, 1):
        problems.append(f"disk {number}: the journal could not be replayed: {replay.stderr.decode(errors='replace')}")
    check = _run(["e2fsck", "-fn", path])
    if check.returncode != 0:
        text = (check.stdout + check.stderr).decode(errors="replace").strip().splitlines()
        wrong = [line for line in text if not E2FSCK_ALLOWED.match(line)]
        if wrong:
            problems.append(f"disk {number}: e2fsck -fn: " + " / ".join(wrong[:6]))
    dump = os.path.join(into, f".disk{number}")
    os.makedirs(dump)
    got = _run(["debugfs", "-R", f"rdump / {dump}", path])
    if got.returncode != 0:
        problems.append(f"disk {number}: debugfs: {got.stderr.decode(errors='replace')}")
    _place(image, dump, into)
    return problems


def _xfs(path, image, number, into):
    problems = []
    mount = os.path.join(into, f".mnt{number}")
    os.makedirs(mount)
    # The log, replayed as the next mount replays it; then read back.
    mounted = _run(["mount", "-o", "loop", "-t", "xfs", path, mount])
    if mounted.returncode != 0:
        return [f"disk {number}: mount: {mounted.stderr.decode(errors='replace')}"]
    dump = os.path.join(into, f".disk{number}")
    try:
        shutil.copytree(mount, dump, symlinks=True)
    finally:
        _run(["umount", mount])
    check = _run(["xfs_repair", "-n", path])
    if check.returncode != 0:
        text = (check.stdout + check.stderr).decode(errors="replace").strip().splitlines()
        problems.append(f"disk {number}: xfs_repair -n: " + " / ".join(text[-6:]))
    _place(image, dump, into)
    return problems


def _place(image, dump, into):
    shutil.rmtree(os.path.join(dump, "lost+found"), ignore_errors=True)
    for letter, inside in image.drives.items():
        source = os.path.join(dump, inside) if inside else dump
        if os.path.isdir(source):
            os.rename(source, os.path.join(into, letter))
        else:
            os.makedirs(os.path.join(into, letter))
    shutil.rmtree(dump, ignore_errors=True)


def judge(kind, before, into, problems, clone_result=None):
    """The invariant on the tree read back into `into`, with the checks'
    problems."""
    after = world.Snapshot(Drives(into, before.dirs & set("CD") or "C"))
    if kind.clone:
        state = after.files.get("C/BIN/TARVEX")
        old = before.files["C/BIN/TARVEX"].data
        if state is None or state.data not in (old, clone_result):
            problems.append("CLONE: the program file is neither the old nor the new one" +
                            (f" ({len(state.data)} bytes)" if state else ": gone"))
        for path in after.files:
            if path != "C/BIN/TARVEX" and not invariant.is_temporary(path):
                problems.append(f"CLONE: {path} beside the program file")
        return problems
    problems += invariant.check(before, after, kind.moves, consent=kind.consent, killed=True)
    problems += invariant.partial_names(before, after, kind.moves)
    return problems


def clone_result(program, work):
    """The program file as an uncut CLONE leaves it: the same command on the host."""
    where = os.path.join(work, "clone-here")
    os.makedirs(where)
    copy = os.path.join(where, "TARVEX")
    shutil.copy(program, copy)
    _run([copy, "/NM", "CLONE"], cwd=where, env=dict(os.environ, TARVEX_DRIVES=f"C={where}"))
    with open(copy, "rb") as f:
        data = f.read()
    shutil.rmtree(where)
    return data
