#!/usr/bin/env python3
"""What only a real DOS gives, on the FreeDOS kernel in QEMU: Ctrl-C at each
question and in the middle of a copy, critical errors (a write-protected
floppy, read and write errors of the disk, a drive with no disk in it) and
the limits of FAT (a full root directory, a full disk, a thousand files).

    real_dos.py --program TARVEX.COM [--only NAME]... [--jobs N]

Each case is one boot. It prints what the program printed and its exit code,
checks them against the written behaviour, and checks the reliability
invariant (tests/reliability/invariant.py) on the trees read back from the
disks: nothing lost, at most an incomplete target beside an intact source.
"""

import argparse
import concurrent.futures
import fnmatch
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "reliability"))
import invariant  # noqa: E402
import machine  # noqa: E402
import skips  # noqa: E402
import world  # noqa: E402

BANNER = world.BANNER.decode("latin-1")
REPORT_RE = re.compile(r"\d+ File\(s\) moved")


class Drives:
    """The host side of a case's disks: DIR/C, DIR/D, ... as world.Snapshot reads them."""

    def __init__(self, directory, letters):
        self.dir, self.letters = directory, list(letters)
        for letter in self.letters:
            os.makedirs(os.path.join(directory, letter), exist_ok=True)

    def build(self, tree):
        """tree: {"C/SRC/A.DAT": bytes, or None for a directory}; every file dated DEFAULT_MTIME."""
        world.build_tree(self.dir, tree)


def disk_machine(work, tree, program, letters="CD"):
    """The tree on hard disks (C: and D:), a machine of those disks with the
    program in its run directory: (drives, the snapshot before, machine)."""
    drives = Drives(os.path.join(work, "drives"), letters)
    drives.build(tree)
    before = world.Snapshot(drives)
    m = machine.Machine(os.path.join(work, "machine"))
    for letter in letters:
        m.hard_disk(letter, os.path.join(drives.dir, letter))
    with open(program, "rb") as f:
        m.put(machine.RUN_DIR + "/TARVEX.COM", f.read())
    return drives, before, m


class Case:
    """One boot: trees, the command, what the keyboard or the disks do to it,
    and the outcome the written behaviour gives."""

    def __init__(self, name, title, tree, command, code, says=(), start="C:\\", stdin=b"", moves=None,
                 consent=False, new_dirs=(), floppy=None, blkdebug=None, during=None, break_on=False,
                 done=None, timeout=120, one_drive=False, screen=None, patch=None, log=None, slow_reads=None,
                 lang=None, squeezed=False):
        self.name, self.title, self.tree, self.command = name, title, tree, command
        self.code, self.says, self.start, self.stdin = code, says, start, stdin
        self.moves, self.consent, self.new_dirs = moves or {}, consent, new_dirs
        self.floppy = floppy or {}          # "write_protected" / "empty"
        self.blkdebug = blkdebug or {}      # letter -> function(image target) giving the configuration
        self.during, self.break_on, self.done, self.timeout = during, break_on, done, timeout
        # A machine with one floppy drive: the tree's A: is its diskette, B: the same drive.
        self.one_drive = one_drive
        # What the program printed is read from the screen (the keyboard is
        # its standard input), or from its redirected output.
        self.screen = during is not None and not one_drive if screen is None else screen
        # letter -> [(name, name)]: directory entries renamed on the disk
        # itself, for names that mtools refuses to write (a device's).
        self.patch = patch or {}
        # The snapshot path of the file that the command redirects its own
        # output to: what the program printed, and no part of the judged trees.
        self.log = log
        # letter -> bytes a second that its disk reads in host time: a
        # copy from it is read far longer than it is written.
        self.slow_reads = slow_reads or {}
        # The user's language: the catalogue the build made (nls/ beside the
        # program) is in the program's directory, which NLSPATH names; what
        # the program printed is read in code page 850.
        self.lang = lang
        # Run through SQUEEZE.COM, which leaves the program no more memory
        # than its image takes: its heap is empty.
        self.squeezed = squeezed


def letters_of(case):
    letters = {rel[0] for rel in case.tree if rel[1] == "/"} | {case.start[0]}
    letters |= set(re.findall(r"\b([A-F]):", case.command))
    return sorted(letters - ({"B"} if case.one_drive else set()))


def diskettes_of(case):
    """The diskettes a case changes to: its tree's top folders of more than one letter (TWO/...)."""
    return sorted({rel.split("/")[0] for rel in case.tree if rel[1] != "/"})


def patch_entries(target, renames):
    """Renames directory entries in place: each (old, new) is a pair of
    paths whose last names are 8.3 names; the 11-byte blank-padded form of
    old's is replaced on the image, where it must occur once."""
    image = target.split("@@")[0]
    with open(image, "r+b") as f:
        data = bytearray(f.read())
        for old, new in renames:
            def entry(path):
                base, _, ext = path.split("\\")[-1].partition(".")
                return (base.ljust(8) + ext.ljust(3)).encode("latin-1")
            at = data.find(entry(old))
            if at < 0 or data.find(entry(old), at + 1) >= 0:
                raise ValueError(f"{old}: not once on the image")
            data[at:at + 11] = entry(new)
        f.seek(0)
        f.write(data)


# What fsck.fat -n says of a clean FAT file system.
FSCK_CLEAN = re.compile(r"^(fsck\.fat .*|.*: \d+ files, \d+/\d+ clusters|"
                        r"Checking we can access the last sector of the filesystem|\s*)$")


def missing_tools():
    """A line saying what is missing to run the machine and judge its disks
    (fsck.fat, in /usr/sbin where PATH lacks it), or None."""
    if shutil.which("fsck.fat") is None:
        os.environ["PATH"] += ":/usr/sbin:/sbin"
    return machine.qemu_missing() or (None if shutil.which("fsck.fat") else
                                      "SKIP FreeDOS: fsck.fat not found (scripts/install-deps installs dosfstools)")


def fsck(target, work, allowed=FSCK_CLEAN):
    """The lines of fsck.fat -n on a disk's file system (an mtools target:
    IMAGE@@OFFSET for a hard disk's partition) that `allowed` does not match."""
    image, _, offset = target.partition("@@")
    part = os.path.join(work, "fsck.img")
    with open(image, "rb") as f, open(part, "wb") as out:
        f.seek(int(offset or 0))
        shutil.copyfileobj(f, out)
    proc = subprocess.run(["fsck.fat", "-n", part], capture_output=True, text=True, errors="replace")
    os.remove(part)
    lines = (proc.stdout + proc.stderr).splitlines()
    bad = [l for l in lines if not allowed.match(l)]
    if proc.returncode not in (0, 1):
        bad.append(f"fsck.fat exit status {proc.returncode}")
    return bad


TEMPORARY = re.compile(r"TVX\$[0-9A-F]{4}\.\$\$\$")


def temporary_as_target(before, after, moves):
    """The copy writes its target under a temporary name of the program's
    own in the root of the target's drive (beside the target when the root
    has no room): cut short, that file is the incomplete target of the
    intact source whose bytes it begins, and is judged as that target (the
    file it was to replace, still there as it was, may go by consent)."""
    for path in [p for p in after.files if TEMPORARY.fullmatch(p.rsplit("/", 1)[-1])]:
        data = after.files[path].data
        place = path.rsplit("/", 1)[0]
        for source, target in moves.items():
            untouched = target not in after.files or (target in before.files and before.files[target].same(
                after.files[target]))
            if (place in (target.split("/", 1)[0], target.rsplit("/", 1)[0]) and untouched and
                    before.files[source].same(after.files.get(source)) and before.files[source].data.startswith(data)):
                after.files[target] = after.files.pop(path)
                break


# SQUEEZE.COM: keeps 4 KiB for itself, takes every free block of memory,
# gives LEAVE paragraphs of the largest back, and runs A:\TVX\TARVEX.COM
# with its own command tail, exiting with its exit code (assembled by hand):
#     mov sp,0FFEh / mov bx,100h / mov ah,4Ah / int 21h   ; its own block, 4 KiB
#     xor di,di                                            ; the largest block taken
#   take: mov bx,0FFFFh / mov ah,48h / int 21h             ; BX: the largest free
#     test bx,bx / jz give / mov ah,48h / int 21h / jc give
#     test di,di / jnz take / mov di,ax / mov si,bx / jmp take
#   give: mov es,di / mov bx,si / sub bx,[LEAVE] / mov ah,4Ah / int 21h
#     mov ax,cs / mov es,ax / the block's segments = CS
#     mov bx,block / mov dx,name / mov ax,4B00h / int 21h
#     mov ax,cs / mov ss,ax / mov sp,0FFEh / mov ds,ax / mov es,ax
#     mov ah,4Dh / int 21h / mov ah,4Ch / int 21h          ; the program's exit code
#   LEAVE dw ? / block dw 0,80h,?,5Ch,?,6Ch,? / name db "A:\TVX\TARVEX.COM",0
SQUEEZE = bytes.fromhex(
    "bcfe0fbb0001b44acd2131ffbbffffb448cd2185db7410b448cd21720a85ff75eb89c789deebe58ec789f32b1e6101b44a"
    "cd218cc88ec08c0e67018c0e6b018c0e6f01bb6301ba7101b8004bcd218cc88ed0bcfe0f8ed88ec0b44dcd21b44ccd21"
    "34120000800000005c0000006c000000413a5c5456585c5441525645582e434f4d00")
SQUEEZE_LEAVE = 0x61


def squeeze_program(program):
    """SQUEEZE.COM for `program`: LEAVE is the paragraphs its image, bss and
    stack take, its PSP's own block's header, the copy of the environment
    that EXEC makes (16 paragraphs allowed) with its header, and 32 more,
    which the heap's reserve of 1,024 bytes swallows."""
    elf = os.path.splitext(program)[0] + ".elf"
    symbols = subprocess.run(["nm", "-P", elf], check=True, capture_output=True, text=True).stdout
    image = next(int(f[2], 16) for f in (l.split() for l in symbols.splitlines()) if f[0] == "__image_paragraphs")
    leave = image + 1 + 16 + 1 + 32
    return SQUEEZE[:SQUEEZE_LEAVE] + leave.to_bytes(2, "little") + SQUEEZE[SQUEEZE_LEAVE + 2:]


def run_case(case, program):
    work = tempfile.mkdtemp(prefix="tarvex-realdos-")
    try:
        letters = letters_of(case)
        diskettes = diskettes_of(case)
        drives = Drives(os.path.join(work, "drives"),
                        [l for l in letters if l != "B" or not case.floppy.get("empty")] + diskettes)
        drives.build(case.tree)
        m = machine.Machine(os.path.join(work, "machine"), one_floppy_drive=case.one_drive)
        for letter in letters:
            folder = os.path.join(drives.dir, letter)
            if letter == "B":
                m.floppy("B", None if case.floppy.get("empty") else folder,
                         write_protected=case.floppy.get("write_protected", False),
                         empty=case.floppy.get("empty", False))
            elif letter == "A":
                m.floppy("A", folder)
            else:
                drive = m.hard_disk(letter, folder)
                if letter in case.blkdebug:
                    drive.blkdebug = case.blkdebug[letter](drive.target)
                if letter in case.slow_reads:
                    drive.options = f"throttling.bps-read={case.slow_reads[letter]}"
            for old, new in case.patch.get(letter, ()):
                patch_entries(m.drives[letter].target, [(old, new)])
                host = os.path.join(folder, *old.split("\\"))
                os.rename(host, os.path.join(os.path.dirname(host), new.split("\\")[-1]))
        for name in diskettes:
            image = os.path.join(m.work, name + ".IMG")
            machine.blank_floppy(image)
            machine.fill(image, os.path.join(drives.dir, name))
        before = world.Snapshot(drives)
        with open(program, "rb") as f:
            m.put(machine.RUN_DIR + "/TARVEX.COM", f.read())
        command = f"{m.run_path}\\TARVEX.COM {case.command}"
        if case.squeezed:
            m.put(machine.RUN_DIR + "/SQUEEZE.COM", squeeze_program(program))
            command = f"{m.run_path}\\SQUEEZE.COM {case.command}"
        env = {}
        if case.lang:
            name = "TARVEX." + case.lang.upper()
            with open(os.path.join(os.path.dirname(program), "nls", name), "rb") as f:
                m.put(machine.RUN_DIR + "/" + name, f.read())
            env = {"LANG": case.lang.upper(), "NLSPATH": m.run_path}
        screen = [""]

        def during(session):
            session.machine = m
            case.during(session)
            # What the program wrote, from the screen, until the batch ends.
            while case.screen and session.proc.poll() is None:
                try:
                    screen[0] = session.screen()
                except OSError:
                    break
                time.sleep(0.05)

        step = machine.Step(command, case.start,
                            None if case.screen else case.stdin, redirect=not case.log and not case.screen, env=env)
        m.run([step], during=during if case.during else None, break_on=case.break_on, timeout=case.timeout)
        output = screen[0] if case.screen else step.output.decode("cp850" if case.lang else "latin-1").replace("\r\n", "\n")
        problems = []
        for letter in drives.letters:
            target = os.path.join(m.work, letter + ".IMG") if letter in diskettes else m.drives[letter].target
            problems += [f"fsck {letter}: {l}" for l in fsck(target, work)]
            if letter in diskettes:
                machine.read_back(target, os.path.join(drives.dir, letter))
            else:
                m.read_back(letter, os.path.join(drives.dir, letter))
        after = world.Snapshot(drives)
        if case.log:
            state = after.files.pop(case.log, None)
            output = state.data.decode("latin-1").replace("\r\n", "\n") if state else ""
        temporary_as_target(before, after, case.moves)

        lines = [f"    exit code {step.code}; the program printed:"]
        shown = output.strip("\n").split("\n")
        if len(shown) > 12:
            shown = shown[:5] + [f"({len(shown) - 10} lines)"] + shown[-5:]
        lines += ["      | " + l for l in shown]
        if step.code != case.code:
            problems.append(f"exit code {step.code}, expected {case.code}" +
                            (f" (QEMU status {m.status})" if step.code is None else ""))
        for text in case.says:
            if text is None:
                if REPORT_RE.search(output):
                    problems.append("a report was written")
            elif text not in output:
                problems.append(f"the output lacks {text!r}")
        problems += invariant.check(before, after, case.moves, case.consent, case.new_dirs)
        if case.done:
            problems += case.done(before, after)
        if m.session_error:
            problems.append(f"the keyboard side failed: {m.session_error}")
        return ("FAIL" if problems else "PASS"), lines + ["    " + p for p in problems]
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------- the keyboard

def ctrl_c_at(question):
    """Ctrl-C once the screen shows the question."""
    def during(session):
        if not session.wait_for_screen(re.escape(question)):
            raise OSError(f"the question {question!r} never came")
        session.sendkey("ctrl-c")
    return during


def ctrl_c_after(text, seed):
    """Ctrl-C a random moment after the screen shows the text."""
    def during(session):
        if not session.wait_for_screen(re.escape(text)):
            raise OSError(f"{text!r} never came")
        time.sleep(random.Random(seed).uniform(0.1, 1.0))
        session.sendkey("ctrl-c")
    return during


# ---------------------------------------------------------------- the diskettes

def insert_diskettes(session):
    """One floppy drive: the same diskette is left in at each "Insert diskette"."""
    session.insert_diskettes()


def diskette_image(session, name):
    return os.path.join(session.machine.work, name + ".IMG")


def change_after(text, seconds, name):
    """Diskette B: changed for another (a folder of the tree) some time after the screen shows the text."""
    def during(session):
        if not session.wait_for_screen(re.escape(text)):
            raise OSError(f"{text!r} never came")
        time.sleep(seconds)
        session.change("B", diskette_image(session, name))
    return during


def written_sectors(image):
    """How many sectors of a floppy image's data area hold anything."""
    with open(image, "rb") as f:
        data = f.read()
    return sum(1 for at in range(33 * 512, len(data), 512) if data[at:at + 512].count(0) != 512)


def change_after_a_pass(name, sectors):
    """Diskette B: changed for another (None: taken out) once a pass of the
    copy has written that many sectors onto it and the next pass is reading
    (nothing written for a moment): what the first pass left in DOS's
    buffers is the test."""
    def during(session):
        image = session.machine.drives["B"].image
        end, last, still = time.monotonic() + 60, -1, 0
        while time.monotonic() < end and session.proc.poll() is None:
            count = written_sectors(image)
            still = still + 1 if count == last else 0
            last = count
            if count >= sectors and still >= 3:
                if name is None:
                    session.eject("B")
                else:
                    session.change("B", diskette_image(session, name))
                return
            time.sleep(0.1)
        raise OSError("no pass of the copy was written")
    return during


def change_at_question(name, answer):
    """Diskette B: changed for another while the question waits, then the answer."""
    def during(session):
        if not session.wait_for_screen(re.escape("<Y/N>")):
            raise OSError("the question never came")
        session.change("B", diskette_image(session, name))
        session.sendkey(answer)
        session.sendkey("ret")
    return during


# ---------------------------------------------------------------- the disks

def file_sectors(target, path):
    """The image sectors (absolute, for blkdebug) that hold a file's data, in order."""
    env = machine._mtools_env()
    info = subprocess.run(["minfo", "-i", target, "::"], capture_output=True, text=True, env=env).stdout

    def field(name):
        return int(re.search(re.escape(name) + r":\s*(\d+)", info).group(1))
    per_cluster = field("cluster size")
    first_data = (field("reserved (boot) sectors") + field("fats") * field("sectors per fat") +
                  field("max available root directory slots") * 32 // 512)
    chain = subprocess.run(["mshowfat", "-i", target, "::/" + path], capture_output=True, text=True,
                           env=env).stdout
    sectors = []
    for a, b in re.findall(r"(\d+)(?:-(\d+))?", chain.split(">")[0].split("<")[-1]):
        for cluster in range(int(a), int(b or a) + 1):
            start = first_data + (cluster - 2) * per_cluster
            sectors += range(start, start + per_cluster)
    offset = machine.PARTITION_SECTOR if "@@" in target else 0
    return [offset + s for s in sectors]


def blkdebug_error(kind, sector):
    return f"""[inject-error]
event = "{kind}_aio"
errno = "5"
sector = "{sector}"
once = "off"
"""


def read_error_in(path, fraction):
    """A read error at the sector that far into the file."""
    def config(target):
        sectors = file_sectors(target, path)
        return blkdebug_error("read", sectors[int(len(sectors) * fraction)])
    return config


def write_error_at(sector_in_data):
    """A write error at a sector of an empty disk's data area, where a new file's clusters go."""
    def config(target):
        first = file_sectors_probe(target)
        return blkdebug_error("write", first + sector_in_data)
    return config


def file_sectors_probe(target):
    """The image sector of the data area's first cluster."""
    env = machine._mtools_env()
    probe = os.path.join(os.path.dirname(target.split("@@")[0]), "probe.img")
    shutil.copyfile(target.split("@@")[0], probe)
    probe_target = probe + target[len(target.split("@@")[0]):]
    with open(probe + ".dat", "wb") as f:
        f.write(b"x")
    subprocess.run(["mcopy", "-i", probe_target, probe + ".dat", "::/PROBE.DAT"], check=True, env=env,
                   capture_output=True)
    sector = file_sectors(probe_target, "PROBE.DAT")[0]
    os.remove(probe)
    os.remove(probe + ".dat")
    return sector


# ---------------------------------------------------------------- the cases

FLOPPY_FREE = 1457664   # an empty 1.44 MB FAT12 floppy: 2847 clusters of 512 bytes


def whole(target, data):
    """The run finished the move: the target holds the bytes."""
    def done(before, after):
        state = after.files.get(target)
        return [] if state is not None and state.data == data else [f"{target} is not whole"]
    return done


def machine_cases():
    """The machine around the program: one floppy drive under two letters, a
    diskette changed or taken out, device names among the files, a directory
    that must grow on a full disk, directories too long to be current, the
    program's own output file."""
    small = world.pattern_bytes(3000, 1)
    other = world.pattern_bytes(2500, 9)
    big = world.pattern_bytes(1300000, 11)
    # Diskette TWO, full of files of its own where ONE is empty.
    two = {f"TWO/F{n}.DAT": world.pattern_bytes(120000, 40 + n) for n in range(10)}
    # A floppy with 5,120 bytes (10 clusters) free and B:\DST's one cluster
    # (16 entries: ".", ".." and 14 files) full.
    crowded = {f"B/DST/E{n:02d}.TXT": b"%d" % n for n in range(14)}
    crowded["B/FILLER.DAT"] = bytes(FLOPPY_FREE - 15 * 512 - 5120)
    long_dir = "D/" + "/".join(["DIRECTRY"] * 7) + "/LONG"
    long_dos = long_dir.replace("/", "\\").replace("D\\", "D:\\", 1)
    return [
        # One floppy drive: A: and B: are one diskette.
        Case("one-drive-file", "one floppy drive under two letters: a file onto itself", {"A/X.TXT": small},
             "A:\\X.TXT B:\\ /N", 12, ["A:\\X.TXT->B:\\X.TXT\nFile cannot be moved onto itself", "0 File(s) moved"],
             one_drive=True, during=insert_diskettes),
        Case("one-drive-wildcard", "one floppy drive under two letters: a wildcard onto itself",
             {"A/SRC/X.TXT": small, "A/SRC/Y.TXT": other}, "A:\\SRC\\*.TXT B:\\SRC /N", 12,
             ["File cannot be moved onto itself", "0 File(s) moved"], one_drive=True, during=insert_diskettes),
        Case("one-drive-asked", "one floppy drive under two letters: no question, the file onto itself",
             {"A/X.TXT": small}, "A:\\X.TXT B:\\", 12, ["File cannot be moved onto itself", "0 File(s) moved"],
             stdin=b"y\r\n", one_drive=True, during=insert_diskettes),
        Case("one-drive-other-directory", "one floppy drive under two letters: files to another directory of it",
             {"A/SRC/X.TXT": small, "A/SRC/Y.TXT": other, "A/DST/": None}, "A:\\SRC\\*.* B:\\DST", 0,
             ["A:\\SRC\\Y.TXT->B:\\DST\\Y.TXT\n", "2 File(s) moved"], one_drive=True, during=insert_diskettes,
             moves={"A/SRC/X.TXT": "A/DST/X.TXT", "A/SRC/Y.TXT": "A/DST/Y.TXT"}),
        # A diskette changed or taken out under the program.
        Case("diskette-changed-mid-copy", "diskette B: changed in the middle of a copy",
             dict(two, **{"C/SRC/A.TXT": small, "C/SRC/BIG.DAT": big, "B/": None}), "C:\\SRC\\*.* B:\\ /N", 6,
             ["C:\\SRC\\BIG.DAT->B:\\BIG.DAT: error writing file", "1 File(s) moved"],
             moves={"C/SRC/A.TXT": "B/A.TXT", "C/SRC/BIG.DAT": "B/BIG.DAT"},
             during=change_after("BIG.DAT->", 0.4, "TWO"), slow_reads={"C": 300000}),
        Case("diskette-changed-between-passes", "diskette B: changed after a copy's first pass was written",
             dict(two, **{"C/SRC/BIG.DAT": big, "B/": None}), "C:\\SRC\\BIG.DAT B:\\ /N", 6,
             ["C:\\SRC\\BIG.DAT->B:\\BIG.DAT: error writing file", "0 File(s) moved"],
             moves={"C/SRC/BIG.DAT": "B/BIG.DAT"}, during=change_after_a_pass("TWO", 400), slow_reads={"C": 300000}),
        Case("diskette-changed-at-question-y", "diskette B: changed at the replace question, answered Y",
             dict(two, **{"C/SRC/B.DAT": small, "B/B.DAT": b"old B"}), "C:\\SRC\\B.DAT B:\\", 0,
             ["Replace this file? <Y/N> ", "1 File(s) moved"], moves={"C/SRC/B.DAT": "TWO/B.DAT"},
             during=change_at_question("TWO", "y")),
        Case("diskette-changed-at-question-n", "diskette B: changed at the replace question, answered N",
             dict(two, **{"C/SRC/B.DAT": small, "B/B.DAT": b"old B"}), "C:\\SRC\\B.DAT B:\\", 0,
             ["Replace this file? <Y/N> ", "0 File(s) moved"], during=change_at_question("TWO", "n")),
        Case("diskette-ejected-mid-copy", "diskette B: taken out in the middle of a copy",
             {"C/SRC/BIG.DAT": big, "B/": None}, "C:\\SRC\\BIG.DAT B:\\", 6,
             ["C:\\SRC\\BIG.DAT->B:\\BIG.DAT: error writing file", "0 File(s) moved"],
             moves={"C/SRC/BIG.DAT": "B/BIG.DAT"}, during=change_after_a_pass(None, 400), slow_reads={"C": 300000}),
        # Device names: a file's own, and one that a pattern makes.
        Case("device-name-among-files", "a file named as a device (AUX.C) in a wildcard run across drives",
             {"C/SRC/A.TXT": small, "C/SRC/AUQ.C": other, "C/SRC/Z.TXT": b"Z", "D/DST/": None},
             "C:\\SRC\\*.* D:\\DST", 0,
             ["C:\\SRC\\AUX.C->D:\\DST\\AUX.C: Non-specific error moving file\nC:\\SRC\\Z.TXT->D:\\DST\\Z.TXT\n",
              "2 File(s) moved"], patch={"C": [("SRC\\AUQ.C", "SRC\\AUX.C")]},
             moves={"C/SRC/A.TXT": "D/DST/A.TXT", "C/SRC/AUX.C": "D/DST/AUX.C", "C/SRC/Z.TXT": "D/DST/Z.TXT"},
             done=lambda b, a: [] if "C/SRC/AUX.C" in a.files and "D/DST/Z.TXT" in a.files else ["not as written"]),
        Case("device-name-by-pattern", "a pattern that makes a device's name (NULLS.TXT to ???.*) across drives",
             {"C/SRC/NULLS.TXT": small, "D/": None}, "C:\\SRC\\NULLS.TXT D:\\???.* /N", 11,
             ["C:\\SRC\\NULLS.TXT->D:\\NUL.TXT: Non-specific error moving file", "0 File(s) moved"],
             moves={"C/SRC/NULLS.TXT": "D/NUL.TXT"}),
        # A full disk.
        Case("directory-grows-on-full-disk", "the target directory must grow by a cluster on a full floppy",
             dict(crowded, **{"C/A.TXT": world.pattern_bytes(5000, 4)}), "C:\\A.TXT B:\\DST", 6,
             ["C:\\A.TXT->B:\\DST\\A.TXT: error writing file", "0 File(s) moved"], moves={"C/A.TXT": "B/DST/A.TXT"}),
        # Directories longer than DOS's current directory can be.
        Case("long-directory-target", "an existing 70-character directory as the target",
             {"C/A.TXT": small, long_dir + "/": None}, f"C:\\A.TXT {long_dos}", 0,
             [f"C:\\A.TXT->{long_dos}\\A.TXT\n", "1 File(s) moved"], moves={"C/A.TXT": long_dir + "/A.TXT"},
             done=whole(long_dir + "/A.TXT", small)),
        Case("long-directory-source", "an existing 70-character directory as the source",
             {long_dir + "/A.TXT": small, "C/": None}, f"{long_dos} C:\\", 0,
             [f"{long_dos}\\A.TXT->C:\\A.TXT\n", "1 File(s) moved"], moves={long_dir + "/A.TXT": "C/A.TXT"},
             done=whole("C/A.TXT", small)),
        # The program's own output is a file among those it moves.
        Case("own-output", "a wildcard run whose output file is one of its sources",
             {"C/SRC/A.TXT": small, "D/DST/MOVE.LOG": b"yesterday's log\r\n"},
             "*.* D:\\DST /N >MOVE.LOG", 0,
             ["C:\\SRC\\MOVE.LOG->D:\\DST\\MOVE.LOG\n: Non-specific error moving file", "1 File(s) moved"],
             start="C:\\SRC", log="C/SRC/MOVE.LOG", moves={"C/SRC/A.TXT": "D/DST/A.TXT"}),
        Case("own-output-same-drive", "a wildcard run within a drive whose output file is one of its sources",
             {"C/SRC/A.TXT": small, "C/DST/MOVE.LOG": b"yesterday's log\r\n"},
             "*.* C:\\DST >MOVE.LOG", 0,
             ["C:\\SRC\\MOVE.LOG->C:\\DST\\MOVE.LOG: Non-specific error moving file", "1 File(s) moved"],
             start="C:\\SRC", log="C/SRC/MOVE.LOG", moves={"C/SRC/A.TXT": "C/DST/A.TXT"}),
    ]


def cases():
    small = world.pattern_bytes(3000, 1)
    big = world.pattern_bytes(2000000, 7)
    mid = world.pattern_bytes(300000, 3)
    many = {f"C/MANY/F{n:04d}.DAT": world.pattern_bytes(100 + n % 50, n % 256) for n in range(1000)}
    moved = {k: "C/OUT/" + k.split("/")[-1] for k in many}
    root = {f"D/R{n:04d}.TXT": b"%d" % n for n in range(512)}
    root_and_dir = dict({f"D/R{n:04d}.TXT": b"%d" % n for n in range(511)}, **{"D/DST/": None})
    return [
        # Ctrl-C: DOS calls int 23h, which ends the program at once with 255.
        Case("ctrl-c-replace", "Ctrl-C at the replace question", {"C/SRC/A.TXT": small, "D/A.TXT": b"old"},
             "C:\\SRC\\A.TXT D:\\", 255, ["Replace this file? <Y/N> ", None],
             moves={"C/SRC/A.TXT": "D/A.TXT"}, during=ctrl_c_at("<Y/N>")),
        Case("ctrl-c-menu", "Ctrl-C at the menu", {"C/SRC/A.TXT": small, "D/": None},
             "C:\\SRC\\A.TXT D:\\NEW", 255, ["0-Quit <0/1/2> ", None],
             moves={"C/SRC/A.TXT": "D/NEW/A.TXT"}, during=ctrl_c_at("<0/1/2>")),
        Case("ctrl-c-make-dir", "Ctrl-C at the make-directory question", {"C/SRC/A.TXT": small, "D/": None},
             "C:\\SRC\\*.TXT D:\\NEW", 255, ["Make new directory? <Y/N> ", None],
             moves={"C/SRC/A.TXT": "D/NEW/A.TXT"}, during=ctrl_c_at("<Y/N>")),
        Case("ctrl-c-copy", "Ctrl-C during a copy of several passes (BREAK ON)", {"C/BIG.DAT": big, "D/": None},
             "C:\\BIG.DAT D:\\", 255, ["C:\\BIG.DAT->D:\\BIG.DAT", None],
             moves={"C/BIG.DAT": "D/BIG.DAT"}, during=ctrl_c_after("BIG.DAT->", 1), break_on=True),
        # Critical errors: the handler fails the call without asking anyone.
        Case("write-protected-target", "a write-protected floppy as the target", {"C/A.TXT": small},
             "C:\\A.TXT B:\\", 4, ["C:\\A.TXT->B:\\A.TXT\n: unable to open/create file", "0 File(s) moved"],
             moves={"C/A.TXT": "B/A.TXT"}, floppy={"write_protected": True}),
        Case("read-error-source", "a read error in the middle of the source being copied",
             {"C/MID.DAT": mid, "D/": None}, "C:\\MID.DAT D:\\", 5, ["C:\\MID.DAT->D:\\MID.DAT", "0 File(s) moved"],
             moves={"C/MID.DAT": "D/MID.DAT"}, blkdebug={"C": read_error_in("MID.DAT", 0.5)}),
        # No memory for the copy's buffers: the run ends at the file.
        Case("no-memory", "a copy with no free memory for its buffers", {"C/A.TXT": small, "D/": None},
             "C:\\A.TXT D:\\", 8, ["C:\\A.TXT->D:\\A.TXT\nInsufficient memory to complete operation",
                                   "0 File(s) moved"], moves={"C/A.TXT": "D/A.TXT"}, squeezed=True),
        # The source's disk refuses its deletion once the copy stands.
        Case("write-protected-source", "a source on a write-protected floppy", {"B/A.TXT": small, "C/": None},
             "B:\\A.TXT C:\\", 7, ["B:\\A.TXT->C:\\A.TXT\nB:\\A.TXT: unable to delete file", "0 File(s) moved"],
             moves={"B/A.TXT": "C/A.TXT"}, floppy={"write_protected": True}),
        Case("write-error-target", "a write error on the target", {"C/MID.DAT": mid, "D/": None},
             "C:\\MID.DAT D:\\", 6, ["C:\\MID.DAT->D:\\MID.DAT", "0 File(s) moved"],
             moves={"C/MID.DAT": "D/MID.DAT"}, blkdebug={"D": write_error_at(300)}),
        # Resolving the path is an untested operation: 150 + the critical
        # error's code, which FreeDOS gives as 12 (general failure) for
        # QEMU's drive without a disk, where MS-DOS says 2 (not ready).
        Case("no-disk-source", "a source on a drive with no disk in it", {"C/": None},
             "B:\\A.TXT C:\\", 162, ["Runtime error 162 at "], floppy={"empty": True}),
        Case("no-disk-target", "a target on a drive with no disk in it", {"C/A.TXT": small},
             "C:\\A.TXT B:\\", 162, ["Runtime error 162 at "], moves={"C/A.TXT": "B/A.TXT"},
             floppy={"empty": True}),
        # The limits of FAT.
        Case("root-full", "the target's root directory holds its 512 entries", dict(root, **{"C/A.TXT": small}),
             "C:\\A.TXT D:\\", 4, ["C:\\A.TXT->D:\\A.TXT\n: unable to open/create file", "0 File(s) moved"],
             moves={"C/A.TXT": "D/A.TXT"}),
        # The copy is written in the root and renamed into its directory;
        # with no room in the root it is written beside its target.
        Case("root-full-subdirectory", "a full root directory, the target in a subdirectory",
             dict(root_and_dir, **{"C/A.TXT": small}), "C:\\A.TXT D:\\DST", 0,
             ["C:\\A.TXT->D:\\DST\\A.TXT", "1 File(s) moved"], moves={"C/A.TXT": "D/DST/A.TXT"},
             done=whole("D/DST/A.TXT", small)),
        Case("disk-full", "a file one cluster larger than the floppy's free space",
             {"C/FULL.DAT": world.pattern_bytes(FLOPPY_FREE + 512, 5)}, "C:\\FULL.DAT B:\\", 6,
             ["C:\\FULL.DAT->B:\\FULL.DAT", "0 File(s) moved"], moves={"C/FULL.DAT": "B/FULL.DAT"}),
        Case("disk-exactly-full", "a file of exactly the floppy's free space",
             {"C/FULL.DAT": world.pattern_bytes(FLOPPY_FREE, 6)}, "C:\\FULL.DAT B:\\", 0,
             ["C:\\FULL.DAT->B:\\FULL.DAT", "1 File(s) moved"], moves={"C/FULL.DAT": "B/FULL.DAT"},
             done=whole("B/FULL.DAT", world.pattern_bytes(FLOPPY_FREE, 6))),
        # Renamed out of a directory that the search goes on reading: each
        # file once, in the directory's order.
        # The messages that only a real disk gives, in each shipped language
        # (the others are the scenarios' in DOSBox and here).
        *[Case(f"{name}-{lang}", f"{title}, in {language}", tree, command, code, says, moves=moves, lang=lang,
               floppy=floppy, blkdebug=blkdebug, squeezed=name == "no-memory")
          for lang, language, read, write, delete, memory, count in (
              ("de", "German", ": Fehler beim Lesen der Datei", ": Fehler beim Schreiben der Datei",
               ": Datei kann nicht gelöscht werden", "Nicht genügend Arbeitsspeicher für diesen Vorgang",
               "0 Datei(en) verschoben"),
              ("es", "Spanish", ": error al leer el archivo", ": error al escribir el archivo",
               ": no se puede borrar el archivo", "Memoria insuficiente para completar la operación",
               "0 archivo(s) movido(s)"))
          for name, title, tree, command, code, says, moves, floppy, blkdebug in (
              ("no-memory", "a copy with no free memory for its buffers", {"C/A.TXT": small, "D/": None},
               "C:\\A.TXT D:\\", 8, ["C:\\A.TXT->D:\\A.TXT\n" + memory, count], {"C/A.TXT": "D/A.TXT"},
               None, None),
              ("read-error-source", "a read error in the middle of the source", {"C/MID.DAT": mid, "D/": None},
               "C:\\MID.DAT D:\\", 5, ["C:\\MID.DAT->D:\\MID.DAT" + read, count], {"C/MID.DAT": "D/MID.DAT"},
               None, {"C": read_error_in("MID.DAT", 0.5)}),
              ("disk-full", "a file larger than the floppy's free space",
               {"C/FULL.DAT": world.pattern_bytes(FLOPPY_FREE + 512, 5)}, "C:\\FULL.DAT B:\\", 6,
               ["C:\\FULL.DAT->B:\\FULL.DAT" + write, count], {"C/FULL.DAT": "B/FULL.DAT"}, None, None),
              ("write-protected-source", "a source on a write-protected floppy", {"B/A.TXT": small, "C/": None},
               "B:\\A.TXT C:\\", 7, ["B:\\A.TXT" + delete, count], {"B/A.TXT": "C/A.TXT"},
               {"write_protected": True}, None))],
        Case("thousand-files", "a directory of a thousand files moved to another directory",
             dict(many, **{"C/OUT/": None}), "C:\\MANY\\*.* C:\\OUT", 0,
             ["C:\\MANY\\F0000.DAT->C:\\OUT\\F0000.DAT\nC:\\MANY\\F0001.DAT",
              "C:\\MANY\\F0999.DAT->C:\\OUT\\F0999.DAT\n", "1000 File(s) moved"], moves=moved,
             done=lambda b, a: [f"{k} not moved" for k, t in moved.items() if t not in a.files], timeout=600),
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True, help="TARVEX.COM")
    ap.add_argument("--only", action="append", default=[], help="cases whose name matches; a glob, repeatable")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2), help="QEMU machines at once")
    args = ap.parse_args()
    missing = missing_tools()
    if missing:
        return skips.whole(missing)
    program = os.path.abspath(args.program)
    chosen = [c for c in cases() + machine_cases() if not args.only or any(fnmatch.fnmatchcase(c.name, p) for p in args.only)]
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for case, (verdict, lines) in zip(chosen, pool.map(lambda c: run_case(c, program), chosen)):
            failed += verdict == "FAIL"
            print(f"{verdict} {case.name}: {case.title}")
            print("\n".join(lines))
            sys.stdout.flush()
    print(f"{len(chosen)} real-DOS cases on FreeDOS: {len(chosen) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
