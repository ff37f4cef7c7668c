"""The FreeDOS machine: the FreeDOS kernel and its FreeCOM shell in QEMU,
with FAT disks made from host folders and read back into them.

    import machine
    if machine.boot_image() is None:
        print(machine.SKIP); ...
    m = machine.Machine(work)                   # a fresh directory of its own
    m.hard_disk("C", folder)                    # C:, D:, ... are IDE disks 0 to 3
    m.floppy("B", folder, write_protected=True) # or empty=True: a drive with no disk
    m.put("TARVEX.COM", data)                   # a file on the boot floppy, A:\
    [step] = m.run([machine.Step("A:\\TARVEX.COM C:\\A.TXT D:\\", start="C:\\", stdin=b"")])
    step.code, step.output                      # exit code (None: not reached), output bytes
    m.read_back("C", folder)                    # the disk's tree into the folder again

A folder becomes a FAT disk with its files' bytes, dates (FAT keeps them in
2-second steps) and read-only flags (a file without its owner's write bit);
`read_back` gives the same three back, so a test prepares and judges trees
on the host as it would for the host build. The entries of each directory are
written in sorted order, which is the order in which the kernel's find first
and find next return them; `order` changes it.

One `run` is one boot: AUTOEXEC.BAT on the boot floppy runs the steps, each
with its output (and its input, when one is given) redirected inside DOS and
its exit code found by a ladder of "if errorlevel", and then a 6-byte program
that writes to QEMU's isa-debug-exit port, which ends QEMU. TCG only: real-mode
code under KVM is far slower.
"""

import gzip
import itertools
import os
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
QEMU = "qemu-system-i386"
SKIP = ("SKIP FreeDOS: no boot floppy (set TARVEX_FREEDOS_BOOT to a FreeDOS boot floppy image, "
        "or put one at ../shared/freedos/boot.img.gz beside the repository)")

# Hard disks: 64 cylinders, 16 heads, 63 sectors; one FAT16 partition (type 06)
# from sector 63 to the end, formatted by mtools at its byte offset.
CYLINDERS, HEADS, SECTORS = 64, 16, 63
DISK_BYTES = CYLINDERS * HEADS * SECTORS * 512
PARTITION_SECTOR = 63
PARTITION_OFFSET = PARTITION_SECTOR * 512
FLOPPY_BYTES = 1474560

# mov al,0 / out 0xf4,al / int 20h: QEMU ends with status (0 << 1) | 1.
POWER_OFF = bytes([0xB0, 0x00, 0xE6, 0xF4, 0xCD, 0x20])
POWERED_OFF = 1
# The boot floppy's own files, and the directory of the run's own files (the
# exit program, each step's input, output and exit code): none of them is
# part of the tree read back from A:. The floppy's README.TXT is deleted and
# the others are hidden, so that no search for normal files finds them, but
# AUTOEXEC.BAT: FreeCOM does not run a hidden one.
BOOT_FILES = {"KERNEL.SYS", "COMMAND.COM", "CONFIG.SYS", "AUTOEXEC.BAT"}
HIDDEN_BOOT_FILES = ("KERNEL.SYS", "COMMAND.COM", "CONFIG.SYS")
RUN_DIR = "TVX"
UP_MARK = "UP.TXT"
# What the kernel asks on a machine with one floppy drive: "Remove diskette
# in drive A:", "Insert diskette in drive B:", then this line, and it waits
# for a key.
DISKETTE_PROMPT = "Press any key to continue ..."
INSERT_LINE = re.compile(r"Insert diskette in drive ([A-Z]):$")
# Boots that hang in the BIOS before DOS runs the batch are tried again.
BOOT_TRIES = 3


def _mtools_env():
    return dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")


def _mtools(*args, check=True):
    return subprocess.run(list(args), check=check, capture_output=True, env=_mtools_env())


# ---------------------------------------------------------------- the boot floppy

def _origin_checkout():
    """The repository this clone was made from, when it is a local one."""
    try:
        url = subprocess.run(["git", "-C", REPO, "config", "--get", "remote.origin.url"],
                             capture_output=True, text=True).stdout.strip()
    except OSError:
        return None
    return url if url and os.path.isdir(url) else None


def boot_image():
    """The FreeDOS boot floppy (plain or gzip-compressed), or None: from
    TARVEX_FREEDOS_BOOT, else ../shared/freedos/boot.img.gz beside the
    repository or beside the repository it was cloned from."""
    given = os.environ.get("TARVEX_FREEDOS_BOOT")
    if given:
        return given if os.path.isfile(given) else None
    places = [REPO]
    origin = _origin_checkout()
    if origin:
        places.append(origin)
    for place in places:
        path = os.path.normpath(os.path.join(place, "..", "shared", "freedos", "boot.img.gz"))
        if os.path.isfile(path):
            return path
    return None


def qemu_missing():
    """A line saying what is missing to run the machine, or None."""
    if boot_image() is None:
        return SKIP
    for tool in (QEMU, "mformat", "mcopy"):
        if shutil.which(tool) is None:
            return f"SKIP FreeDOS: {tool} not found (scripts/install-deps installs it)"
    return None


_cache_lock = threading.Lock()
_cache = {}


def _cached(key, make):
    """A file made once per process (the unpacked floppy, empty formatted disks)."""
    with _cache_lock:
        if key not in _cache:
            if "dir" not in _cache:
                _cache["dir"] = tempfile.mkdtemp(prefix="tarvex-freedos-cache-")
                import atexit
                atexit.register(shutil.rmtree, _cache["dir"], True)
            path = os.path.join(_cache["dir"], key)
            make(path)
            _cache[key] = path
        return _cache[key]


def _unpack_boot(path):
    source = boot_image()
    if source is None:
        raise FileNotFoundError(SKIP)
    with open(source, "rb") as f:
        head = f.read(2)
    opener = gzip.open if head == b"\x1f\x8b" else open
    with opener(source, "rb") as f, open(path, "wb") as out:
        shutil.copyfileobj(f, out)


# ---------------------------------------------------------------- disk images

def _make_blank_disk(path):
    with open(path, "wb") as f:
        f.truncate(DISK_BYTES)
        mbr = bytearray(512)
        # Boot flag, CHS start (head 1, sector 1, cylinder 0), type 06, CHS
        # end (head 15, sector 63, cylinder 63), first sector, sector count.
        mbr[0x1BE:0x1CE] = bytes([0x00, 1, 1, 0, 0x06, HEADS - 1, SECTORS | ((CYLINDERS - 1) >> 8) << 6,
                                  (CYLINDERS - 1) & 0xFF]) + struct.pack(
            "<II", PARTITION_SECTOR, CYLINDERS * HEADS * SECTORS - PARTITION_SECTOR)
        mbr[510:512] = b"\x55\xaa"
        f.write(mbr)
    _mtools("mformat", "-i", f"{path}@@{PARTITION_OFFSET}", "-t", str(CYLINDERS), "-h", str(HEADS),
            "-s", str(SECTORS), "-H", str(PARTITION_SECTOR), "::")


def _make_blank_floppy(path):
    _mtools("mformat", "-C", "-i", path, "-f", "1440", "::")


def _sparse_copy(source, target):
    """A copy that writes only the source's non-zero blocks: an empty 32 MB
    disk is a few hundred kilobytes of real data."""
    size = os.path.getsize(source)
    with open(source, "rb") as f, open(target, "wb") as out:
        out.truncate(size)
        block = 65536
        while True:
            at = f.tell()
            data = f.read(block)
            if not data:
                break
            if data.count(0) != len(data):
                out.seek(at)
                out.write(data)


def blank_disk(path):
    """An empty formatted hard-disk image at path."""
    _sparse_copy(_cached("disk.img", _make_blank_disk), path)


_serials = itertools.count(0x19800101)


def blank_floppy(path):
    """An empty formatted 1.44 MB floppy image at path, with a volume serial
    of its own, as FORMAT gives each diskette (only a copy made whole has its
    original's)."""
    _sparse_copy(_cached("floppy.img", _make_blank_floppy), path)
    _mtools("mlabel", "-c", "-N", "%08X" % next(_serials), "-i", path, "::")


def image_target(image, kind):
    """What mtools takes for the image's FAT file system (-i)."""
    return f"{image}@@{PARTITION_OFFSET}" if kind == "disk" else image


def fill(target, folder, order=None, skip=()):
    """Writes the folder's tree onto the FAT file system `target` (an -i
    argument of mtools): dates kept, read-only where the owner may not write.
    Each directory's entries go in sorted order, or in the order that
    order(relative directory, names) gives."""
    read_only = []

    def walk(rel):
        host = os.path.join(folder, rel)
        names = sorted(os.listdir(host))
        if order is not None:
            names = order(rel, names)
        batch = []

        def flush():
            if batch:
                _mtools("mcopy", "-i", target, "-m", "-Q", "-o", *batch, "::/" + rel.replace(os.sep, "/"))
                batch.clear()
        for name in names:
            if not rel and name.upper() in skip:
                continue
            path = os.path.join(host, name)
            if os.path.isdir(path):
                flush()
                _mtools("mmd", "-i", target, "::/" + os.path.join(rel, name).replace(os.sep, "/"))
                walk(os.path.join(rel, name))
            else:
                batch.append(path)
                if not os.stat(path).st_mode & stat.S_IWUSR:
                    read_only.append("::/" + os.path.join(rel, name).replace(os.sep, "/"))
        flush()
    walk("")
    for at in range(0, len(read_only), 200):
        _mtools("mattrib", "-i", target, "+r", *read_only[at:at + 200])


def attributes(target):
    """{relative path with "/": set of attribute letters (A, H, S, R)} of every file."""
    out = _mtools("mattrib", "-i", target, "-/", "::", check=False).stdout
    result = {}
    for line in out.decode("latin-1").splitlines():
        m = re.match(r"^(.{4,}?)\s+::/(.*)$", line)
        if m:
            result[m.group(2)] = {c for c in m.group(1) if c in "AHSR"}
    return result


def read_back(target, folder, skip=()):
    """The FAT file system's tree into the (emptied) folder: bytes, dates,
    and files read-only on FAT read-only on the host. Top-level names in
    `skip` are left out. Gives the files that could not be read (an entry
    whose clusters a power cut left free): they are not in the folder."""
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    # Hidden files too (-a): a temporary the program left behind is hidden.
    listing = _mtools("mdir", "-i", target, "-a", "-b", "::", check=False).stdout.decode("latin-1").split()
    names = [p for p in listing if p.rstrip("/").rsplit("/", 1)[-1].upper() not in skip]
    unreadable = []
    # mdir -b gives "::/NAME" (and "::/DIR/" for directories).
    if names and _mtools("mcopy", "-i", target, "-s", "-m", "-n", "-Q", *[n.rstrip("/") for n in names],
                         folder, check=False).returncode != 0:
        # One entry at a time, then, to keep every file that can be read.
        shutil.rmtree(folder)
        os.makedirs(folder)
        every = _mtools("mdir", "-i", target, "-a", "-/", "-b", "::", check=False).stdout.decode("latin-1").split()
        for name in every:
            rel = name[3:].rstrip("/")
            if not rel or rel.split("/")[0].upper() in skip:
                continue
            host = os.path.join(folder, *rel.split("/"))
            if name.endswith("/"):
                os.makedirs(host, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(host), exist_ok=True)
            if _mtools("mcopy", "-i", target, "-m", "-n", name, host, check=False).returncode != 0:
                unreadable.append(rel)
                if os.path.exists(host):
                    os.remove(host)
    for rel, flags in attributes(target).items():
        path = os.path.join(folder, *rel.split("/"))
        if "R" in flags and os.path.isfile(path):
            os.chmod(path, os.stat(path).st_mode & ~0o222)
    return unreadable


# ---------------------------------------------------------------- the machine

class Step:
    """One command of a run: the DOS command line, the start directory
    (a full path such as C:\\WORK), the standard input (bytes; None: the
    keyboard), and environment variables set for it alone ({"LANG": "DE"}).
    `output` and `code` are filled in by the run."""

    def __init__(self, command, start="C:\\", stdin=b"", redirect=True, env=None):
        self.command, self.start, self.stdin, self.redirect = command, start, stdin, redirect
        self.env = dict(env or {})
        self.code, self.output = None, b""


class Drive:
    def __init__(self, letter, kind, image, readonly=False, empty=False, blkdebug=None):
        self.letter, self.kind, self.image = letter, kind, image
        self.readonly, self.empty, self.blkdebug = readonly, empty, blkdebug
        # More QEMU -drive options of a hard disk, such as a throttle
        # ("throttling.bps-read=N") that makes its reads take host time.
        self.options = ""

    @property
    def target(self):
        return image_target(self.image, self.kind)


class Session:
    """A running QEMU, handed to a run's `during` callback (in its own thread)."""

    def __init__(self, proc, monitor_path):
        self.proc, self.monitor_path = proc, monitor_path
        self._sock = None

    def monitor(self, command):
        """One QEMU monitor command; gives its answer."""
        if self._sock is None:
            for _ in range(200):
                try:
                    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    s.connect(self.monitor_path)
                    self._sock = s
                    break
                except OSError:
                    time.sleep(0.02)
            else:
                raise OSError("QEMU monitor did not answer")
            self._read_prompt()
        self._sock.sendall(command.encode() + b"\n")
        return self._read_prompt()

    def _read_prompt(self):
        data = b""
        self._sock.settimeout(10)
        while not data.endswith(b"(qemu) "):
            chunk = self._sock.recv(65536)
            if not chunk:
                break
            data += chunk
        return data.decode("latin-1")

    def sendkey(self, keys):
        self.monitor("sendkey " + keys)

    def screen(self):
        """The text of the 80x25 colour text screen, lines joined by newlines."""
        answer = self.monitor("xp /2000hx 0xb8000")
        cells = [int(v, 16) & 0xFF for v in re.findall(r"0x([0-9a-f]{4})\b", answer.split("\n", 1)[-1])]
        text = bytes(c if 32 <= c < 127 else 32 for c in cells).decode("latin-1")
        return "\n".join(text[i:i + 80].rstrip() for i in range(0, len(text), 80))

    def wait_for_screen(self, pattern, timeout=60):
        """Waits until the screen shows the regular expression; True if it did."""
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.proc.poll() is None:
            if re.search(pattern, self.screen()):
                return True
            time.sleep(0.05)
        return False

    def cursor(self):
        """The text cursor's place (row * 256 + column), from the BIOS data area."""
        answer = self.monitor("xp /1hx 0x450")
        return int(re.findall(r"0x([0-9a-f]{4})\b", answer.split("\n", 1)[-1])[0], 16)

    def change(self, letter, image):
        """The user puts another diskette (an image file) into floppy drive A: or B:."""
        return self.monitor(f"change floppy{'AB'.index(letter)} {image} raw")

    def eject(self, letter):
        """The user takes the diskette out of floppy drive A: or B:."""
        return self.monitor(f"eject -f floppy{'AB'.index(letter)}")

    def insert_diskettes(self, until=None):
        """On a machine with one floppy drive: a key each time DOS asks for
        the diskette of the other letter (the same diskette stays in), until
        QEMU ends or until(session) holds. Gives how many times it asked."""
        # The kernel asks only when the letter in use changes, so that each
        # question names the other letter than the one before it: that tells
        # a new question from the last one still on the screen. The screen
        # alone cannot, since once it scrolls every second question leaves it
        # exactly as it was; nor can the cursor, read apart from the screen
        # while the kernel goes on writing.
        asked, answered = 0, None
        while self.proc.poll() is None and not (until and until(self)):
            try:
                lines = [l for l in self.screen().split("\n") if l.strip()]
            except OSError:
                break
            insert = INSERT_LINE.match(lines[-2]) if len(lines) >= 2 and lines[-1] == DISKETTE_PROMPT else None
            if insert and insert.group(1) != answered:
                answered = insert.group(1)
                asked += 1
                self.sendkey("ret")
            time.sleep(0.03)
        return asked

    def kill(self):
        """The power cut: QEMU ends at once, and the images hold what the guest wrote."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)

    def close(self):
        if self._sock is not None:
            self._sock.close()


class Machine:
    """A boot floppy copy and up to four hard disks and a second floppy, in `work`."""

    def __init__(self, work, one_floppy_drive=False):
        self.work = work
        # A machine with one floppy drive: DOS serves A: and B: from it and
        # asks for the diskette of the letter in use whenever it changes.
        # The run's own files are on that machine's hard disk C:, since a
        # diskette shared by two letters is the test's business.
        self.one_floppy_drive = one_floppy_drive
        self.run_drive = "C" if one_floppy_drive else "A"
        os.makedirs(work, exist_ok=True)
        self.floppy_image = os.path.join(work, "A.IMG")
        shutil.copyfile(_cached("boot.img", _unpack_boot), self.floppy_image)
        _mtools("mdel", "-i", self.floppy_image, "::/README.TXT", check=False)
        # Whatever else the floppy holds (a hidden directory that the system
        # which wrote it left) is no part of A:'s tree either.
        listing = _mtools("mdir", "-i", self.floppy_image, "-a", "-b", "::", check=False).stdout
        self.boot_entries = BOOT_FILES | {p.rstrip("/").rsplit("/", 1)[-1].upper()
                                          for p in listing.decode("latin-1").split()}
        self.drives = {"A": Drive("A", "floppy", self.floppy_image)}
        if one_floppy_drive:
            self.hard_disk("C")
        else:
            _mtools("mmd", "-i", self.floppy_image, "::/" + RUN_DIR)
        self.config_lines = []
        self.log = ""
        self.status = None

    def hard_disk(self, letter, folder=None, order=None, blkdebug=None):
        """Drive `letter` (C: to F:) as an IDE disk holding the folder's tree.
        `blkdebug`: the text of a QEMU blkdebug configuration for its I/O."""
        if letter not in "CDEF":
            raise ValueError("hard disks are C: to F:")
        image = os.path.join(self.work, letter + ".IMG")
        blank_disk(image)
        drive = Drive(letter, "disk", image, blkdebug=blkdebug)
        if folder is not None:
            fill(drive.target, folder, order)
        if letter == self.run_drive:
            _mtools("mmd", "-i", drive.target, "::/" + RUN_DIR)
        self.drives[letter] = drive
        return drive

    def floppy(self, letter, folder=None, write_protected=False, empty=False, order=None):
        """Drive B: (or the scenario's A: files on the boot floppy itself):
        a 1.44 MB floppy holding the folder's tree; write-protected, or a
        drive with no disk in it."""
        if letter == "A":
            if folder is not None:
                fill(self.floppy_image, folder, order, skip=BOOT_FILES)
            return self.drives["A"]
        if letter != "B" or self.one_floppy_drive:
            raise ValueError("floppies are A: and B: (A: alone on a machine with one floppy drive)")
        image = os.path.join(self.work, "B.IMG")
        if not empty:
            blank_floppy(image)
            if folder is not None:
                fill(image, folder, order)
        drive = Drive("B", "floppy", image, readonly=write_protected, empty=empty)
        self.drives["B"] = drive
        return drive

    @property
    def run_path(self):
        """The DOS path of the run's own directory: A:\\TVX, or C:\\TVX on a
        machine with one floppy drive."""
        return f"{self.run_drive}:\\{RUN_DIR}"

    def _image_of(self, name):
        """The boot floppy, or for RUN_DIR's files the run's drive."""
        in_run_dir = name.replace("\\", "/").upper().startswith(RUN_DIR + "/")
        return self.drives[self.run_drive].target if in_run_dir else self.floppy_image

    def put(self, name, data):
        """A file on the boot floppy: NAME in its root (A:\\NAME), or
        DIR\\NAME in an existing directory; RUN_DIR\\NAME in the run's directory."""
        path = os.path.join(self.work, "put.tmp")
        with open(path, "wb") as f:
            f.write(data)
        _mtools("mcopy", "-o", "-i", self._image_of(name), path, "::/" + name.replace("\\", "/"))
        os.remove(path)

    def get(self, name):
        """A file of the boot floppy or of the run's directory (as put names it), or None."""
        proc = _mtools("mtype", "-i", self._image_of(name), "::/" + name.replace("\\", "/"), check=False)
        return proc.stdout if proc.returncode == 0 else None

    def read_back(self, letter, folder, skip=()):
        """Drive letter's tree into the folder. A:'s boot and tool files are left out."""
        drive = self.drives[letter]
        if letter == "A":
            skip = set(skip) | self.boot_entries
        if letter == self.run_drive:
            skip = set(skip) | {RUN_DIR}
        return read_back(drive.target, folder, skip)

    def attributes(self, letter):
        return attributes(self.drives[letter].target)

    def _batch(self, steps, break_on):
        # The first thing the batch does is to leave a mark: a machine killed
        # without it hung in the BIOS before DOS ran anything.
        lines = ["@echo off", f"echo up>{self.run_path}\\{UP_MARK}"] + (["break on"] if break_on else [])
        for n, step in enumerate(steps, 1):
            letter, _, path = step.start.partition(":")
            lines += [letter + ":", "cd " + (path or "\\")]
            if not step.redirect:
                lines.append("cls")  # the screen then holds the step's output alone
            lines += [f"set {name}={value}" for name, value in step.env.items()]
            command = step.command.replace("%", "%%")
            if step.stdin is not None:
                command += f" <{self.run_path}\\IN{n}.TXT"
            if step.redirect:
                command += f" >{self.run_path}\\OUT{n}.TXT"
            lines.append(command)
            # "if errorlevel N" holds for every code from N up: a first ladder
            # finds the code's sixteen, a second the code within it. (FreeCOM
            # reads a batch file a line at a time: 256 labels cost a second.)
            lines += [f"if errorlevel {16 * k} goto r{n}g{k}" for k in range(15, -1, -1)]
            for k in range(16):
                lines.append(f":r{n}g{k}")
                lines += [f"if errorlevel {16 * k + j} set TVXRC={16 * k + j}" for j in range(16)]
                lines.append(f"goto r{n}z")
            lines += [f":r{n}z", f"echo %TVXRC%>{self.run_path}\\RC{n}.TXT", "set TVXRC="]
            lines += [f"set {name}=" for name in step.env]
        lines.append(f"{self.run_path}\\OFF.COM")
        return ("\r\n".join(lines) + "\r\n").encode("latin-1")

    def qemu_command(self, cache="unsafe", monitor=None):
        command = [QEMU, "-display", "none", "-m", "16", "-net", "none", "-rtc", "base=localtime",
                   "-boot", "a", "-no-reboot", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x01",
                   # A reset (a triple fault ends QEMU, -no-reboot) leaves the CPU's state here.
                   "-d", "cpu_reset", "-D", os.path.join(self.work, "qemu.log"),
                   # The guest's clock counts its instructions (and skips its
                   # idle time) instead of following the host's: on a loaded
                   # host the BIOS's disk set-up at boot otherwise hangs now
                   # and then (18 boots in 150 at a load of 40).
                   "-icount", "shift=5,sleep=off"]
        if monitor:
            command += ["-monitor", f"unix:{monitor},server,nowait"]
        for letter in sorted(self.drives):
            d = self.drives[letter]
            if d.kind == "floppy":
                index = "AB".index(letter)
                if d.empty:
                    command += ["-drive", f"if=floppy,index={index}"]
                    continue
                options = f"file={d.image},format=raw,if=floppy,index={index},cache={cache}"
                command += ["-drive", options + (",readonly=on" if d.readonly else "")]
            else:
                index = "CDEF".index(letter)
                file = d.image
                if d.blkdebug is not None:
                    config = os.path.join(self.work, letter + ".blkdebug")
                    with open(config, "w") as f:
                        f.write(d.blkdebug)
                    file = f"blkdebug:{config}:{d.image}"
                command += ["-drive", f"file={file},format=raw,if=ide,index={index},cache={cache},"
                                      "werror=report,rerror=report" + ("," + d.options if d.options else "")]
        return command

    def run(self, steps, timeout=120, during=None, break_on=False, cache="unsafe"):
        """Boots once and runs the steps; gives them back with code and output.
        during(session), when given, runs in a thread while QEMU runs (with its
        monitor open) and may send keys, read the screen or cut the power.
        Afterwards self.status is QEMU's exit status (POWERED_OFF when the
        batch reached its end) and self.log what QEMU wrote."""
        for letter in "CDEF":
            # DOS gives the letters to the disks in order: a gap gets an empty disk.
            if any(l > letter for l in self.drives if l in "CDEF") and letter not in self.drives:
                self.hard_disk(letter)
        self.put(RUN_DIR + "/OFF.COM", POWER_OFF)
        for n, step in enumerate(steps, 1):
            _mtools("mdel", "-i", self._image_of(RUN_DIR + "/"), f"::/{RUN_DIR}/OUT{n}.TXT",
                    f"::/{RUN_DIR}/RC{n}.TXT", check=False)
            if step.stdin is not None:
                self.put(f"{RUN_DIR}/IN{n}.TXT", step.stdin)
        self.put("AUTOEXEC.BAT", self._batch(steps, break_on))
        _mtools("mattrib", "-i", self.floppy_image, "+h", *["::/" + n for n in HIDDEN_BOOT_FILES])
        # Under a heavily loaded host the BIOS's disk set-up now and then
        # hangs before DOS starts (the guest's clock counts instructions, but
        # the BIOS polls the emulated disk): no disk has been touched then,
        # and the same boot is simply made again.
        hung = ""
        for attempt in range(1, BOOT_TRIES + 1):
            _mtools("mdel", "-i", self._image_of(RUN_DIR + "/"), f"::/{RUN_DIR}/{UP_MARK}", check=False)
            timed_out = self._boot(cache, timeout, during)
            if not timed_out or self.get(f"{RUN_DIR}/{UP_MARK}") is not None:
                break
            hung += self.log + f"\n(boot {attempt} hung before the batch began)\n"
        self.log = hung + self.log
        for n, step in enumerate(steps, 1):
            text = self.get(f"{RUN_DIR}/RC{n}.TXT")
            step.code = int(text) if text and text.strip().isdigit() else None
            step.output = self.get(f"{RUN_DIR}/OUT{n}.TXT") or b""
        return steps

    def _boot(self, cache, timeout, during):
        """One boot; True when QEMU had to be killed at the timeout."""
        self._during_error = None
        monitor = os.path.join(self.work, "monitor.sock") if during else None
        proc = subprocess.Popen(self.qemu_command(cache, monitor), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        session = Session(proc, monitor)
        helper = None
        if during:
            helper = threading.Thread(target=self._during, args=(during, session))
            helper.start()
        timed_out = False
        try:
            out, _ = proc.communicate(timeout=timeout)
            self.log = out.decode("latin-1", "replace")
        except subprocess.TimeoutExpired:
            timed_out = True
            proc.kill()
            out, _ = proc.communicate()
            self.log = out.decode("latin-1", "replace") + f"\n(QEMU killed after {timeout} s)"
        finally:
            if helper:
                helper.join()
            session.close()
        self.status = proc.returncode
        self.log += self.reset_log()
        self.session_error = self._during_error
        return timed_out

    def reset_log(self):
        """The CPU state at the last reset but the first (power on), or ""."""
        path = os.path.join(self.work, "qemu.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="latin-1") as f:
            resets = f.read().split("CPU Reset")
        return "\nCPU reset:" + resets[-1] if len(resets) > 3 else ""

    def _during(self, during, session):
        try:
            during(session)
        except Exception as e:  # reported by the run's caller through session_error
            self._during_error = e
