#!/usr/bin/env python3
"""Tarvex side by side with GNU mv and the floor, on the same prepared trees, in one run.

    bench/run_bench.py [--smoke] [--program PATH] [--rounds N] [--work DIR] > report.md

Every case prepares its tree afresh before every run (untimed), then times
one run of Tarvex, of GNU mv or of the floor with hyperfine, taking turns,
and takes Tarvex's and mv's peak resident set size from GNU time in runs of
their own. The floor is the least the system can do for the case: a minimal
C program (bench/floor/), compiled here, that renames every file with
renameat2 (same drive) or copies each with read and write, sets its times
and unlinks it (across file systems). The report (Markdown, on standard
output) gives the medians, the ratios Tarvex / GNU and Tarvex / floor and
each target; progress goes to standard error.

Cross-drive cases put drive D: on a tmpfs mount of its own, so that the move
crosses file systems; that takes root. Without it D: is a plain directory
beside C:, the report says so, and those cases have no target: mv then only
renames.

The xfs and btrfs cases put two drives on one file system in an image on a
loop device, mounted twice (xfs: the device mounted a second time; btrfs:
two subvolumes, each mounted), so that the move between them is a copy that
the kernel can make by sharing blocks; beside mv and the floor (here
copy_file_range) they take turns with `cp --reflink=auto` followed by `rm`.
They take root, the loop devices and the file systems' tools; without them
they are skipped, which fails the run under TARVEX_CI=1.

--without-mv leaves GNU mv out: Tarvex and the floor alone take turns, for
a longer comparison against the floor in the same time; the targets
against mv are not judged then.

--smoke runs every case once on tiny trees and checks that each run moved
what it should; it judges no target. The exit status is 0 when every run
moved its files and, in a full run, every target was met.
"""

import argparse
import json
import os
import platform
import re
import shlex
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import skips  # noqa: E402

MIB = 1024 * 1024
RSS_LIMIT_KIB = 3 * 1024


@dataclass
class Sizes:
    big_bytes: int
    small_files: int
    scale_files: int
    small_bytes: int
    rounds: int
    shared_big_bytes: int  # the one file of the xfs and btrfs cases
    image_bytes: int       # each of their images (sparse)


FULL = Sizes(big_bytes=512 * MIB, small_files=10_000, scale_files=100_000, small_bytes=1024, rounds=5,
             shared_big_bytes=1024 * MIB, image_bytes=4096 * MIB)
SMOKE = Sizes(big_bytes=MIB + 12345, small_files=20, scale_files=200, small_bytes=1024, rounds=1,
              shared_big_bytes=MIB + 12345, image_bytes=512 * MIB)

# The file systems whose two mounts share blocks: the drive letters of the
# source's mount and of the target's.
SHARED = {"xfs": ("F", "G"), "btrfs": ("H", "I")}


@dataclass
class Case:
    key: str
    title: str
    prepare: str      # shell command, run in C:'s directory
    tarvex: str       # shell command, run in C:'s directory
    gnu: str
    files: int        # how many files the move must leave in the target
    target_dir: str   # host path of the target directory
    floor: str = ""   # shell command of the floor program
    source_dir: str = ""  # host path of the source directory, C:\SRC when empty
    floor_dir: str = None  # where the floor's run leaves the files, when not target_dir
    floor_name: str = "floor"
    target_ratio: float = None
    floor_ratio: float = None
    cross: bool = False
    cp: str = ""          # cp --reflink=auto, then rm: the third reference
    big_bytes: int = 0    # the one file's size, where the case moves one
    inode_file: str = ""  # where the preparation notes the first source's device and inode
    times: dict = field(default_factory=lambda: {"tarvex": [], "gnu": [], "floor": [], "cp": []})
    rss: dict = field(default_factory=lambda: {"tarvex": [], "gnu": []})


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


class Bench:
    def __init__(self, args):
        self.args = args
        self.sizes = SMOKE if args.smoke else FULL
        if args.rounds:
            self.sizes.rounds = args.rounds
        self.program = os.path.abspath(args.program)
        self.work = tempfile.mkdtemp(prefix="tarvex-bench-", dir=args.work)
        self.floor_rename = os.path.join(self.work, "rename_all")
        self.floor_copy = os.path.join(self.work, "copy_all")
        self.floor_range = os.path.join(self.work, "range_all")
        self.c = os.path.join(self.work, "c")
        self.d = os.path.join(self.work, "d")
        # E: beside C:, always on C:'s file system.
        self.e = os.path.join(self.work, "e")
        self.pattern = os.path.join(self.work, "pattern")
        self.out = os.path.join(self.work, "out.txt")
        self.json = os.path.join(self.work, "run.json")
        self.rssfile = os.path.join(self.work, "rss.txt")
        self.hyperlog = open(os.path.join(self.work, "hyperfine.log"), "w")
        self.mounted = False
        self.failures = []
        self.programs = ["tarvex", "floor"] if args.without_mv else ["tarvex", "gnu", "floor"]
        # The xfs and btrfs drives that could be made: name to the host
        # directories of its two mounts; what was mounted and attached, to
        # be undone last first.
        self.shared = {}
        self.skipped = []
        self.mounts = []
        self.loops = []
        os.mkdir(self.c)
        os.mkdir(self.d)
        os.mkdir(self.e)
        self.set_env()

    def set_env(self):
        drives = [f"C={self.c}", f"D={self.d}", f"E={self.e}"]
        for fs, (one, two) in self.shared.items():
            letters = SHARED[fs]
            drives += [f"{letters[0]}={one}", f"{letters[1]}={two}"]
        self.env = dict(os.environ, TARVEX_DRIVES=";".join(drives), LC_ALL="C")

    # ------------------------------------------------------------ set-up

    def mount_d(self):
        # D: on a file system of its own: room for the big file and a margin.
        size = self.sizes.big_bytes + 256 * MIB
        if os.geteuid() != 0:
            log("not root: D: stays on C:'s file system")
            return
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tarvex-bench", self.d],
                                stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            log(f"tmpfs mount failed ({result.stderr.strip()}): D: stays on C:'s file system")
            return
        self.mounted = True

    def mount_shared(self, fs):
        """An image of `fs` on a loop device, mounted as two drives of one
        file system on two mounts; a reason when it cannot be made here."""
        mkfs = shutil.which(f"mkfs.{fs}") or shutil.which(f"/usr/sbin/mkfs.{fs}") or shutil.which(f"/sbin/mkfs.{fs}")
        if os.geteuid() != 0:
            return "not root"
        if mkfs is None:
            return f"no mkfs.{fs} (scripts/install-deps installs it)"
        btrfs = shutil.which("btrfs") or shutil.which("/usr/bin/btrfs") or shutil.which("/sbin/btrfs")
        if fs == "btrfs" and btrfs is None:
            return "no btrfs tool (scripts/install-deps installs it)"
        image = os.path.join(self.work, f"{fs}.img")
        with open(image, "wb") as f:
            f.truncate(self.sizes.image_bytes)
        attached = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
        if attached.returncode != 0:
            return f"no loop device ({attached.stderr.strip()})"
        loop = attached.stdout.strip()
        self.loops.append(loop)
        made = subprocess.run([mkfs, "-q", "-f", loop], capture_output=True, text=True)
        if made.returncode != 0:
            return f"mkfs.{fs} failed ({made.stderr.strip()})"
        one, two = (os.path.join(self.work, f"{fs}-{side}") for side in ("c", "d"))
        os.mkdir(one)
        os.mkdir(two)

        def mount(*argv):
            done = subprocess.run(["mount", *argv], capture_output=True, text=True)
            if done.returncode == 0:
                self.mounts.append(argv[-1])
            return None if done.returncode == 0 else f"mount failed ({done.stderr.strip()})"

        if fs == "btrfs":
            # Two subvolumes of one pool, each mounted on its own, as a home
            # directory and a data disk are.
            top = os.path.join(self.work, "btrfs-top")
            os.mkdir(top)
            failed = mount(loop, top)
            if failed:
                return failed
            for side in ("c", "d"):
                run([btrfs, "subvolume", "create", os.path.join(top, side)], stdout=subprocess.DEVNULL)
            run(["umount", top])
            self.mounts.remove(top)
            failed = mount("-o", "subvol=c", loop, one) or mount("-o", "subvol=d", loop, two)
        else:
            # The device mounted a second time: one file system, two mounts.
            failed = mount(loop, one) or mount(loop, two)
        if failed:
            return failed
        self.shared[fs] = (one, two)
        return None

    def mount_all_shared(self):
        for fs in SHARED:
            reason = self.mount_shared(fs)
            if reason:
                self.skipped.append(f"{fs} cases: {reason}")
                log(skips.notice(f"SKIP the {fs} cases: {reason}"))
                if skips.STRICT:
                    self.failures.append(f"{fs} cases skipped under CI: {reason}")
        self.set_env()

    def build_floors(self):
        here = os.path.join(HERE, "floor")
        for program, source in ((self.floor_rename, "rename_all.c"), (self.floor_copy, "copy_all.c"),
                                (self.floor_range, "range_all.c")):
            run(["cc", "-O2", "-o", program, os.path.join(here, source)])

    def make_pattern(self):
        # Contents for every file, made once: the runs copy it, never regenerate it.
        size = max(self.sizes.big_bytes, self.sizes.scale_files * self.sizes.small_bytes,
                   self.sizes.shared_big_bytes if self.shared else 0)
        with open("/dev/urandom", "rb") as source, open(self.pattern, "wb") as sink:
            left = size
            while left:
                chunk = source.read(min(left, 4 * MIB))
                sink.write(chunk)
                left -= len(chunk)

    def cases(self):
        s = self.sizes
        q = shlex.quote
        prog = q(self.program)
        out = q(self.out)
        d_dst = q(os.path.join(self.d, "DST"))
        sync = "sync"
        rename_floor = f"{q(self.floor_rename)} SRC DST"
        copy_floor = f"{q(self.floor_copy)} SRC {d_dst}"

        e_dst = q(os.path.join(self.e, "DST"))

        def small_tree(n, cross, also=""):
            dst = d_dst if cross else "DST"
            return (f"rm -rf SRC DST {d_dst} {e_dst} && mkdir SRC {dst} {also} && cd SRC && "
                    f"head -c {n * s.small_bytes} {q(self.pattern)} | "
                    f"split -b {s.small_bytes} -a 5 -d --additional-suffix=.TXT - F && {sync}")

        big = Case(
            key="big-cross",
            title=f"1 file of {s.big_bytes // MIB} MiB, C: to D:",
            prepare=(f"rm -rf SRC DST {d_dst} && mkdir SRC {d_dst} && "
                     f"head -c {s.big_bytes} {q(self.pattern)} > SRC/BIG.DAT && {sync}"),
            tarvex=f"{prog} 'C:\\SRC\\BIG.DAT' 'D:\\DST' > {out}",
            gnu=f"mv SRC/BIG.DAT {d_dst}/", floor=copy_floor,
            files=1, target_dir=os.path.join(self.d, "DST"), target_ratio=1.10, floor_ratio=1.10, cross=True)
        same = Case(
            key="same-small",
            title=f"{s.small_files} files of {s.small_bytes} B, C:\\SRC\\*.* to C:\\DST",
            prepare=small_tree(s.small_files, False),
            tarvex=f"{prog} 'C:\\SRC\\*.*' 'C:\\DST' > {out}",
            gnu="mv SRC/* DST/", floor=rename_floor,
            files=s.small_files, target_dir=os.path.join(self.c, "DST"), target_ratio=1.00, floor_ratio=1.05)
        cross = Case(
            key="cross-small",
            title=f"{s.small_files} files of {s.small_bytes} B, C:\\SRC\\*.* to D:\\DST",
            prepare=small_tree(s.small_files, True),
            tarvex=f"{prog} 'C:\\SRC\\*.*' 'D:\\DST' > {out}",
            gnu=f"mv SRC/* {d_dst}/", floor=copy_floor,
            files=s.small_files, target_dir=os.path.join(self.d, "DST"), target_ratio=1.50, floor_ratio=1.10,
            cross=True)
        # The other way: from a tmpfs to the disk, where each copy must
        # reach the disk before its source goes (GNU mv does not sync).
        d_src = q(os.path.join(self.d, "SRC"))
        to_disk = Case(
            key="to-disk",
            title=f"{s.small_files} files of {s.small_bytes} B, D:\\SRC\\*.* (tmpfs) to C:\\DST (disk)",
            prepare=(f"rm -rf SRC DST {d_src} && mkdir {d_src} DST && cd {d_src} && "
                     f"head -c {s.small_files * s.small_bytes} {q(self.pattern)} | "
                     f"split -b {s.small_bytes} -a 5 -d --additional-suffix=.TXT - F && {sync}"),
            tarvex=f"{prog} 'D:\\SRC\\*.*' 'C:\\DST' > {out}",
            gnu=f"mv {d_src}/* DST/", floor=f"{q(self.floor_copy)} {d_src} DST",
            files=s.small_files, target_dir=os.path.join(self.c, "DST"), source_dir=os.path.join(self.d, "SRC"),
            target_ratio=1.50, cross=True)
        scale = Case(
            key="same-scale",
            title=f"{s.scale_files} files of {s.small_bytes} B, C:\\SRC\\*.* to C:\\DST",
            prepare=small_tree(s.scale_files, False),
            tarvex=f"{prog} 'C:\\SRC\\*.*' 'C:\\DST' > {out}",
            # A hundred thousand names outgrow the default argument space.
            gnu="ulimit -s 65536 && mv SRC/* DST/", floor=rename_floor,
            files=s.scale_files, target_dir=os.path.join(self.c, "DST"), floor_ratio=1.05)
        # Two drives on one file system: one rename a file, as within a
        # drive. Its reference is Tarvex's own move of the same files within
        # C:, taking turns with it in the floor's place.
        onefs = Case(
            key="cross-onefs",
            title=f"{s.small_files} files of {s.small_bytes} B, C:\\SRC\\*.* to E:\\DST, one file system",
            prepare=small_tree(s.small_files, False, e_dst),
            tarvex=f"{prog} 'C:\\SRC\\*.*' 'E:\\DST' > {out}",
            gnu=f"mv SRC/* {e_dst}/", floor=f"{prog} 'C:\\SRC\\*.*' 'C:\\DST' > {out}",
            files=s.small_files, target_dir=os.path.join(self.e, "DST"), floor_dir=os.path.join(self.c, "DST"),
            floor_name="Tarvex within C:", target_ratio=1.00, floor_ratio=1.05)
        if not self.mounted:
            big.target_ratio = cross.target_ratio = to_disk.target_ratio = None
            big.floor_ratio = cross.floor_ratio = None
        chosen = [big, same, cross, to_disk, onefs, scale]
        for fs, (one, two) in self.shared.items():
            chosen += self.shared_cases(fs, one, two)
        if self.args.cases:
            wanted = self.args.cases.split(",")
            chosen = [case for case in chosen if case.key in wanted]
        return chosen

    def shared_cases(self, fs, one, two):
        # Two drives on two mounts of one file system: no rename crosses
        # them, so every program copies, and the kernel can share the
        # blocks. The preparation notes the first source's inode, so that
        # the check can tell a copy from a rename.
        s = self.sizes
        q = shlex.quote
        prog = q(self.program)
        out = q(self.out)
        c, d = SHARED[fs]
        src, dst = os.path.join(one, "SRC"), os.path.join(two, "DST")
        inode = os.path.join(self.work, f"{fs}.inode")
        fresh = f"rm -rf {q(src)} {q(dst)} && mkdir {q(src)} {q(dst)}"
        floor = f"{q(self.floor_range)} {q(src)} {q(dst)}"
        big = Case(
            key=f"{fs}-big",
            title=f"1 file of {s.shared_big_bytes // MIB} MiB, {c}: to {d}:, two mounts of one {fs}",
            prepare=(f"{fresh} && head -c {s.shared_big_bytes} {q(self.pattern)} > {q(src)}/BIG.DAT && "
                     f"stat -c '%d %i' {q(src)}/BIG.DAT > {q(inode)} && sync"),
            tarvex=f"{prog} '{c}:\\SRC\\BIG.DAT' '{d}:\\DST' > {out}",
            gnu=f"mv {q(src)}/BIG.DAT {q(dst)}/",
            cp=f"cp --reflink=auto --preserve=timestamps {q(src)}/BIG.DAT {q(dst)}/ && rm {q(src)}/BIG.DAT",
            floor=floor, files=1, big_bytes=s.shared_big_bytes, source_dir=src, target_dir=dst,
            inode_file=inode, floor_name="copy_file_range floor", floor_ratio=2.00, cross=True)
        small = Case(
            key=f"{fs}-small",
            title=f"{s.small_files} files of {s.small_bytes} B, {c}:\\SRC\\*.* to {d}:\\DST, two mounts of one {fs}",
            prepare=(f"{fresh} && cd {q(src)} && head -c {s.small_files * s.small_bytes} {q(self.pattern)} | "
                     f"split -b {s.small_bytes} -a 5 -d --additional-suffix=.TXT - F && "
                     f"stat -c '%d %i' F00000.TXT > {q(inode)} && sync"),
            tarvex=f"{prog} '{c}:\\SRC\\*.*' '{d}:\\DST' > {out}",
            gnu=f"mv {q(src)}/* {q(dst)}/",
            cp=f"cp --reflink=auto --preserve=timestamps {q(src)}/* {q(dst)}/ && rm {q(src)}/*",
            floor=floor, files=s.small_files, source_dir=src, target_dir=dst, inode_file=inode,
            floor_name="copy_file_range floor", cross=True)
        return [big, small]

    def programs_of(self, case):
        return self.programs + (["cp"] if case.cp else [])

    # ------------------------------------------------------------ runs

    def shell(self, command):
        run(["sh", "-c", command], cwd=self.c, env=self.env)

    def check(self, case, who):
        # A run counts only when it moved every file whole and, for Tarvex,
        # said so.
        left = os.listdir(case.source_dir or os.path.join(self.c, "SRC"))
        target_dir = case.floor_dir if who == "floor" and case.floor_dir else case.target_dir
        names = os.listdir(target_dir)
        moved = len(names)
        problem = None
        if left or moved != case.files:
            problem = f"{len(left)} files left in SRC, {moved} in the target (want 0 and {case.files})"
        elif case.files == 1:
            if not self.same_bytes(os.path.join(target_dir, names[0]), case.big_bytes or self.sizes.big_bytes):
                problem = "the moved file differs from its source"
        elif any(os.path.getsize(os.path.join(target_dir, n)) != self.sizes.small_bytes for n in names):
            problem = "a moved file has lost bytes"
        if problem is None and case.inode_file:
            # Between two mounts no rename can do it: the first file moved
            # must be a new one (a btrfs subvolume numbers its inodes on its
            # own, under a device number of its own).
            with open(case.inode_file) as f:
                before = tuple(int(x) for x in f.read().split())
            st = os.stat(os.path.join(target_dir, sorted(names)[0]))
            if (st.st_dev, st.st_ino) == before:
                problem = "the first file was renamed, not copied"
        if problem is None and (who == "tarvex" or case.floor_dir and who == "floor"):
            with open(self.out, "rb") as f:
                text = f.read()
            if not re.search(rb" %d File\(s\) moved\r\n$" % case.files, text):
                problem = "Tarvex's output does not end with the count line: " + repr(text[-80:])
        if problem:
            self.failures.append(f"{case.key}, {who}: {problem}")
            log(f"  FAILED {case.key} {who}: {problem}")

    def same_bytes(self, path, size):
        with open(path, "rb") as moved, open(self.pattern, "rb") as pattern:
            while size:
                n = min(size, 4 * MIB)
                if moved.read(n) != pattern.read(n):
                    return False
                size -= n
            return moved.read(1) == b""

    def time_one(self, case, who):
        command = {"tarvex": case.tarvex, "gnu": case.gnu, "floor": case.floor, "cp": case.cp}[who]
        run(["hyperfine", "--runs", "1", "--style", "none", "--export-json", self.json,
             "--prepare", case.prepare, "--command-name", who, command],
            cwd=self.c, env=self.env, stdout=self.hyperlog, stderr=subprocess.STDOUT)
        with open(self.json) as f:
            seconds = json.load(f)["results"][0]["times"][0]
        case.times[who].append(seconds)
        self.check(case, who)
        return seconds

    def rss_one(self, case, who):
        command = case.tarvex if who == "tarvex" else case.gnu
        self.shell(case.prepare)
        run(["/usr/bin/time", "-f", "%M", "-o", self.rssfile, "sh", "-c", command], cwd=self.c, env=self.env)
        with open(self.rssfile) as f:
            kib = int(f.read().split()[-1])
        case.rss[who].append(kib)
        self.check(case, who)
        return kib

    def run_all(self):
        cases = self.cases()
        for case in cases:
            log(f"{case.key}: {case.title}")
            programs = self.programs_of(case)
            for r in range(self.sizes.rounds):
                # Take turns at going first, and reverse the order every other
                # round, so that no program always meets the state another
                # one left.
                order = programs[r % len(programs):] + programs[:r % len(programs)]
                if r % 2:
                    order.reverse()
                for who in order:
                    t = self.time_one(case, who)
                    log(f"  round {r + 1} {who:6} {t:8.4f} s")
                for who in order:
                    if who in ("floor", "cp"):
                        continue
                    k = self.rss_one(case, who)
                    log(f"  round {r + 1} {who:6} {k:8d} KiB")
            self.shell(f"rm -rf SRC DST {shlex.quote(os.path.join(self.d, 'DST'))} {shlex.quote(os.path.join(self.d, 'SRC'))} "
                       f"{shlex.quote(os.path.join(self.e, 'DST'))} "
                       + " ".join(shlex.quote(os.path.join(one, "SRC")) + " " + shlex.quote(os.path.join(two, "DST"))
                                  for one, two in self.shared.values()))
        return cases

    def cleanup(self):
        self.hyperlog.close()
        if self.mounted:
            subprocess.run(["umount", self.d])
        for mount in reversed(self.mounts):
            subprocess.run(["umount", mount])
        for loop in reversed(self.loops):
            subprocess.run(["losetup", "-d", loop])
        shutil.rmtree(self.work, ignore_errors=True)

    # ------------------------------------------------------------ report

    def machine(self):
        cpu = "?"
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
        mem = "?"
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal"):
                    mem = f"{int(line.split()[1]) // 1024} MiB"
        def fstype(path):
            found = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE", "-T", path],
                                   capture_output=True, text=True).stdout.split()
            return " ".join(found) if found else "?"
        fs_c = fstype(self.c)
        fs_d = fstype(self.d)
        shared = "; ".join(f"drives {SHARED[fs][0]}: and {SHARED[fs][1]}: on {fstype(one)} and {fstype(two)}"
                           for fs, (one, two) in self.shared.items())
        mv = subprocess.run(["mv", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
        hf = subprocess.run(["hyperfine", "--version"], capture_output=True, text=True).stdout.strip()
        return {
            "host": socket.gethostname(), "cpu": cpu, "cpus": os.cpu_count(), "mem": mem,
            "kernel": platform.release(), "fs_c": fs_c, "fs_d": fs_d, "mv": mv, "hyperfine": hf,
            "shared": shared,
        }

    def report(self, cases):
        m = self.machine()
        s = self.sizes
        mode = "smoke" if self.args.smoke else "full"
        print(f"# Tarvex vs GNU mv and the floor, {time.strftime('%Y-%m-%d %H:%M %Z')}")
        print()
        print(f"- machine: {m['host']}, {m['cpu']} ({m['cpus']} CPUs), {m['mem']}, Linux {m['kernel']}")
        d_note = "its own tmpfs mount" if self.mounted else "the same file system as C: (no tmpfs: not root)"
        print(f"- drive C: on {m['fs_c']}, drive D: on {m['fs_d']}, {d_note}")
        if m["shared"]:
            print(f"- {m['shared']} (two mounts of one file system, an image on a loop device; "
                  f"xfs mounted twice, btrfs as two subvolumes)")
        for skipped in self.skipped:
            print(f"- skipped: {skipped}")
        print(f"- load average at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())} on {m['cpus']} CPUs")
        print(f"- {m['mv']}; {m['hyperfine']}; GNU time for peak RSS")
        print(f"- program: {self.program}")
        taking_turns = "Tarvex, mv and the floor" if "gnu" in self.programs else "Tarvex and the floor (no mv)"
        print(f"- {mode} run: {s.rounds} round(s) per case, {taking_turns} taking turns, "
              f"tree prepared afresh before every run; Tarvex's output to a file")
        print()
        print("| case | Tarvex median | mv median | ratio to mv | target | floor median | ratio to floor | target "
              "| Tarvex peak RSS | mv peak RSS |")
        print("|---|---:|---:|---:|---|---:|---:|---|---:|---:|")
        verdicts = []
        judge = not self.args.smoke

        def judged(case, ratio, limit, against):
            if limit is None:
                return "none (one file system)" if case.cross and not self.mounted else "-"
            ok = ratio <= limit
            verdicts.append((f"{case.key} ratio to {case.floor_name if against == 'floor' else against} "
                             f"{ratio:.3f} <= {limit:.2f}", ok))
            return f"<= {limit:.2f} " + (("met" if ok else "MISSED") if judge else "not judged")

        def ratio_row(case):
            t = statistics.median(case.times["tarvex"])
            f = statistics.median(case.times["floor"])
            # hyperfine takes its shell's start-up off each time, so a tiny
            # smoke-mode run can measure as nothing at all.
            to_floor = t / f if f > 0 else float("inf")
            floor_target = judged(case, to_floor, case.floor_ratio, "floor")
            tr = max(case.rss["tarvex"])
            verdicts.append((f"{case.key} Tarvex peak RSS {tr} KiB <= {RSS_LIMIT_KIB} KiB", tr <= RSS_LIMIT_KIB))
            if case.times["gnu"]:
                g = statistics.median(case.times["gnu"])
                ratio = t / g if g > 0 else float("inf")
                gnu = (f"{g:.4f} s | {ratio:.3f} | {judged(case, ratio, case.target_ratio, 'mv')}",
                       f"{max(case.rss['gnu']) / 1024:.2f} MiB")
            else:
                gnu = ("- | - | not run", "-")
            title = case.title if case.floor_name == "floor" else f"{case.title} (floor: {case.floor_name})"
            print(f"| {case.key}: {title} | {t:.4f} s | {gnu[0]} "
                  f"| {f:.4f} s | {to_floor:.3f} | {floor_target} "
                  f"| {tr / 1024:.2f} MiB | {gnu[1]} |")
            return t

        by_key = {c.key: c for c in cases}
        for case in cases:
            ratio_row(case)
        with_cp = [case for case in cases if case.times["cp"]]
        if with_cp:
            print()
            print("| case | Tarvex median | cp --reflink=auto + rm median | ratio to cp |")
            print("|---|---:|---:|---:|")
            for case in with_cp:
                t = statistics.median(case.times["tarvex"])
                c = statistics.median(case.times["cp"])
                print(f"| {case.key} | {t:.4f} s | {c:.4f} s | {t / c if c > 0 else float('inf'):.3f} |")
        # The fastest run of each is the one least disturbed by whatever else
        # the machine did: their ratio beside the medians'.
        print()
        print("| case | Tarvex fastest | floor fastest | ratio of the fastest |")
        print("|---|---:|---:|---:|")
        for case in cases:
            t, f = min(case.times["tarvex"]), min(case.times["floor"])
            print(f"| {case.key} | {t:.4f} s | {f:.4f} s | {t / f if f > 0 else float('inf'):.3f} |")
        if "same-small" in by_key and "same-scale" in by_key:
            small = statistics.median(by_key["same-small"].times["tarvex"])
            scale = statistics.median(by_key["same-scale"].times["tarvex"])
            growth = scale / small if small > 0 else float("inf")
            limit = 1.1 * s.scale_files / s.small_files
            verdicts.append((f"scaling {growth:.2f} <= {limit:.0f}", growth <= limit))
            print()
            print(f"Scaling: Tarvex same-drive {s.scale_files} files / {s.small_files} files = "
                  f"{scale:.4f} s / {small:.4f} s = {growth:.2f} (target <= {limit:.0f})")
        print()
        print("Commands, run in C:'s directory (`c`), with `d` the directory of D: and the tree")
        print("prepared afresh before each run:")
        print()
        for case in cases:
            shown = lambda text: text.replace(self.work + "/", "").replace(self.program, "tarvex")
            cp = f" vs `{shown(case.cp)}`" if case.cp else ""
            print(f"- {case.key}: `{shown(case.tarvex)}` vs `{shown(case.gnu)}` vs `{shown(case.floor)}`{cp}; "
                  f"prepared by `{shown(case.prepare)}`")
        print()
        print("All times: seconds, one run each, in round order.")
        print()
        for case in cases:
            runs = "; ".join(f"{name} {' '.join(f'{x:.4f}' for x in case.times[who])}"
                             for who, name in (("tarvex", "Tarvex"), ("gnu", "mv"), ("floor", "floor"),
                                               ("cp", "cp"))
                             if case.times[who])
            print(f"- {case.key}: {runs}")
        print()
        if self.failures:
            print("Runs that did not move what they should:")
            for failure in self.failures:
                print(f"- {failure}")
            print()
        if judge:
            missed = [text for text, ok in verdicts if not ok]
            print("Targets: " + ("all met." if not missed else "MISSED: " + "; ".join(missed)))
            return not missed and not self.failures
        print("Smoke run: sizes too small to judge the targets.")
        return not self.failures


def main():
    here = HERE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smoke", action="store_true", help="tiny trees, one round, no targets judged")
    parser.add_argument("--program", default=os.path.join(here, "..", "build", "tarvex"))
    parser.add_argument("--rounds", type=int, help="runs of each program per case")
    parser.add_argument("--cases", help="a comma-separated choice of big-cross, same-small, cross-small, to-disk, "
                                        "cross-onefs, same-scale, xfs-big, xfs-small, btrfs-big, btrfs-small")
    parser.add_argument("--without-mv", action="store_true",
                        help="Tarvex and the floor alone, taking turns; no target against mv judged")
    parser.add_argument("--work", default="/var/tmp",
                        help="where the drives' directories go (a disk file system, for C:)")
    args = parser.parse_args()
    for tool in ("hyperfine", "/usr/bin/time", "mv", "cp", "split", "head", "stat", "cc"):
        if shutil.which(tool) is None:
            sys.exit(f"run_bench: {tool} is missing (scripts/install-deps installs it)")
    if not os.access(args.program, os.X_OK):
        sys.exit(f"run_bench: no program at {args.program}")

    bench = Bench(args)
    try:
        bench.mount_d()
        if not args.cases or any(key.startswith(tuple(SHARED)) for key in args.cases.split(",")):
            bench.mount_all_shared()
        bench.build_floors()
        bench.make_pattern()
        cases = bench.run_all()
        ok = bench.report(cases)
    finally:
        bench.cleanup()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
