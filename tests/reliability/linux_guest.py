"""A Linux machine in QEMU for power cuts and crash states: a Debian kernel
booted with an initramfs of the test's own making, the drives on virtio disk
images that the host makes and reads back.

    import linux_guest
    if linux_guest.missing():                 # a line saying why not, or None
        ...
    kit = linux_guest.Kit(["build/tarvex", "/usr/bin/mv"], work)  # the programs at /prog/NAME, once
    run = linux_guest.Run(kit, work, script)  # work: a directory of the run's own
    run.disk("c.img", {"write": 1 << 20})     # /dev/vda, /dev/vdb, ... in order; throttled
    run.start(); run.wait_for("MARK begin"); run.kill()   # or run.wait()
    run.output                                # what the guest wrote on its serial line

The kernel is the one that Debian's `linux-image-cloud-amd64` depends on,
and busybox is `busybox-static`: both fetched with `apt-get download` and
unpacked into a cache (`fetch()`, which scripts/install-deps calls), never
installed. ext4 is built into that kernel; virtio, the device mapper, its
log-writes target and xfs are modules, loaded by `/init` from the initramfs.

`script` is busybox shell run by `/init` after it has mounted /proc, /sys
and /dev and loaded the modules; when it ends the machine powers off. It
writes `MARK name` lines on the serial line (`mark NAME`), which the host
waits for to time its cuts. The disks are attached `cache=unsafe`: what the
guest kernel has not handed to QEMU when QEMU is killed is lost, as in a
power cut; `throttle` slows a disk's writes so that a cut can land inside a
sync. TCG only: KVM hangs these guests at boot.
"""

import io
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

QEMU = "qemu-system-x86_64"
META_PACKAGE = "linux-image-cloud-amd64"
BUSYBOX_PACKAGE = "busybox-static"
# Loaded in this order by /init; their dependencies go before them.
MODULES = ["virtio", "virtio_ring", "virtio_pci_modern_dev", "virtio_pci_legacy_dev", "virtio_pci", "virtio_blk",
           "dm-mod", "dm-log-writes", "xfs"]


def cache_dir():
    base = os.environ.get("TARVEX_GUEST_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "tarvex", "linux-guest")
    return base


def _cached():
    """The cached kernel's directory (vmlinuz, busybox, modules/), or None."""
    top = cache_dir()
    try:
        names = sorted(n for n in os.listdir(top) if os.path.exists(os.path.join(top, n, "ready")))
    except FileNotFoundError:
        return None
    return os.path.join(top, names[-1]) if names else None


def _kernel_package():
    def depends():
        out = subprocess.run(["apt-cache", "depends", META_PACKAGE], capture_output=True, text=True).stdout
        return re.findall(r"Depends: (linux-image-\S+)", out)
    found = depends()
    if not found:
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        found = depends()
    if not found:
        raise RuntimeError(f"apt-cache names no kernel that {META_PACKAGE} depends on")
    return found[0]


def _module_depends(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.search(rb"\x00depends=([^\x00]*)\x00", data)
    return [d for d in m.group(1).decode().split(",") if d] if m else []


def fetch():
    """Fetches the kernel and busybox into the cache once; returns its directory."""
    have = _cached()
    if have:
        return have
    package = _kernel_package()
    with tempfile.TemporaryDirectory(prefix="tarvex-guest-fetch-") as tmp:
        # apt's own user cannot write into a private directory: the download runs as the caller.
        os.chmod(tmp, 0o755)
        subprocess.run(["apt-get", "download", "-qq", package, BUSYBOX_PACKAGE], cwd=tmp, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tree = os.path.join(tmp, "tree")
        for deb in sorted(n for n in os.listdir(tmp) if n.endswith(".deb")):
            subprocess.run(["dpkg-deb", "-x", os.path.join(tmp, deb), tree], check=True)
        [vmlinuz] = [n for n in os.listdir(os.path.join(tree, "boot")) if n.startswith("vmlinuz-")]
        version = vmlinuz[len("vmlinuz-"):]
        into = os.path.join(cache_dir(), version)
        shutil.rmtree(into, ignore_errors=True)
        os.makedirs(os.path.join(into, "modules"))
        shutil.copy(os.path.join(tree, "boot", vmlinuz), os.path.join(into, "vmlinuz"))
        shutil.copy(os.path.join(tree, "bin", "busybox"), os.path.join(into, "busybox"))
        modules = {}
        for base, _, files in os.walk(os.path.join(tree, "lib", "modules")):
            for name in files:
                if name.endswith(".ko"):
                    modules[name[:-3].replace("-", "_")] = os.path.join(base, name)
        order = []

        def need(name):
            key = name.replace("-", "_")
            if key in order:
                return
            for dep in _module_depends(modules[key]):
                need(dep)
            order.append(key)
        for name in MODULES:
            need(name)
        for key in order:
            shutil.copy(modules[key], os.path.join(into, "modules", key + ".ko"))
        with open(os.path.join(into, "modules", "order"), "w") as f:
            f.write("\n".join(order) + "\n")
        with open(os.path.join(into, "ready"), "w") as f:
            f.write(package + "\n")
    return into


def _tool(name):
    return shutil.which(name) or next((p for p in (f"/usr/sbin/{name}", f"/sbin/{name}") if os.path.exists(p)), None)


def missing(tools=(), fetch_now=True):
    """A line saying what this machine lacks to run a guest and judge its
    disks with `tools` (dmsetup, mkfs.xfs, ...), or None. The kernel is
    fetched into the cache here if it is not there yet and this process may
    fetch it (root, apt)."""
    if shutil.which(QEMU) is None:
        return f"SKIP Linux guest: {QEMU} not found (scripts/install-deps installs qemu-system-x86)"
    for tool in ("e2fsck", "debugfs", "mkfs.ext4") + tuple(tools):
        if _tool(tool) is None:
            return f"SKIP Linux guest: {tool} not found (scripts/install-deps installs it)"
    if _cached() is None and fetch_now and os.geteuid() == 0 and shutil.which("apt-get"):
        try:
            fetch()
        except (OSError, subprocess.CalledProcessError, RuntimeError) as e:
            return f"SKIP Linux guest: the kernel could not be fetched ({e})"
    if _cached() is None:
        return (f"SKIP Linux guest: no kernel in {cache_dir()} (scripts/install-deps fetches it, "
                "as root: python3 tests/reliability/linux_guest.py --fetch)")
    return None


# ---- the initramfs: a newc cpio archive -------------------------------------

class Cpio:
    def __init__(self):
        self.out = io.BytesIO()
        self.seen = set()
        self.ino = 1

    def _entry(self, name, mode, data=b""):
        self.ino += 1
        name_bytes = name.encode() + b"\0"
        header = "070701" + "".join(f"{v:08x}" for v in (
            self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0))
        self.out.write(header.encode() + name_bytes)
        self.out.write(b"\0" * (-(110 + len(name_bytes)) % 4))
        self.out.write(data)
        self.out.write(b"\0" * (-len(data) % 4))

    def dirs(self, path):
        parts = path.strip("/").split("/")[:-1]
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in self.seen:
                self.seen.add(d)
                self._entry(d, 0o040755)

    def file(self, path, data, mode=0o755):
        self.dirs(path)
        self.seen.add(path.strip("/"))
        self._entry(path.strip("/"), 0o100000 | mode, data)

    def link(self, path, target):
        self.dirs(path)
        self._entry(path.strip("/"), 0o120777, target.encode())

    def bytes(self):
        self._entry("TRAILER!!!", 0)
        return self.out.getvalue()


def _libraries(program):
    """The shared libraries `ldd` names for `program`, with the loader."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        m = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if m:
            found.append(m.group(1))
    return found


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /mnt && mount -t tmpfs tmp /tmp
for m in $(cat /lib/modules/order); do insmod /lib/modules/$m.ko 2>/dev/null; done
mark() { echo "MARK $*"; }
cd /
mark up
. /job.sh
echo "MARK end $?"
poweroff -f
"""


class Kit:
    """The guest's common initramfs: busybox, the modules and `programs`
    (each at /prog/NAME, with its libraries); the device mapper's dmsetup
    where it is found."""

    def __init__(self, programs, work):
        self.dir = _cached()
        self.kernel = os.path.join(self.dir, "vmlinuz")
        archive = Cpio()
        archive.file("init", INIT.encode())
        with open(os.path.join(self.dir, "busybox"), "rb") as f:
            archive.file("bin/busybox", f.read())
        for d in ("proc", "sys", "dev", "tmp", "mnt", "etc"):
            archive.dirs(d + "/x")
        archive.file("etc/passwd", b"root:x:0:0:root:/:/bin/sh\n", 0o644)
        archive.file("etc/group", b"root:x:0:\n", 0o644)
        mods = os.path.join(self.dir, "modules")
        for name in os.listdir(mods):
            with open(os.path.join(mods, name), "rb") as f:
                archive.file("lib/modules/" + name, f.read(), 0o644)
        libraries = set()
        dmsetup = _tool("dmsetup")
        wanted = [(p, "prog/" + os.path.basename(p)) for p in programs]
        if dmsetup:
            wanted.append((dmsetup, "bin/dmsetup"))
        for path, where in wanted:
            with open(path, "rb") as f:
                archive.file(where, f.read())
            libraries.update(_libraries(path))
        for lib in sorted(libraries):
            with open(os.path.realpath(lib), "rb") as f:
                archive.file(lib, f.read())
        self.initramfs = os.path.join(work, "base.cpio")
        with open(self.initramfs, "wb") as f:
            f.write(archive.bytes())
        self.has_dmsetup = dmsetup is not None


class Run:
    """One boot of the guest: its disks, the job script, its serial output."""

    def __init__(self, kit, work, script, memory=256):
        self.kit, self.work, self.script, self.memory = kit, work, script, memory
        os.makedirs(work, exist_ok=True)
        self.disks = []
        self.proc = None
        self.output = b""
        self.marks = []
        self._cond = threading.Condition()
        self._reader = None
        self.files = {}

    def disk(self, image, throttle=None):
        """`throttle`: {"read": bytes a second, "write": bytes a second}."""
        self.disks.append((image, throttle or {}))

    def put(self, path, data, mode=0o755):
        self.files[path] = (data, mode)

    def start(self):
        extra = Cpio()
        extra.file("job.sh", self.script.encode(), 0o755)
        for path, (data, mode) in self.files.items():
            extra.file(path, data, mode)
        initrd = os.path.join(self.work, "initrd.cpio")
        with open(self.kit.initramfs, "rb") as f, open(initrd, "wb") as out:
            shutil.copyfileobj(f, out)
            out.write(extra.bytes())
        command = [QEMU, "-accel", "tcg", "-m", str(self.memory), "-nodefaults", "-no-reboot", "-display", "none",
                   "-serial", "stdio", "-kernel", self.kit.kernel, "-initrd", initrd,
                   "-append", "console=ttyS0 quiet panic=-1 loglevel=3"]
        for image, throttle in self.disks:
            drive = f"file={image},format=raw,if=virtio,cache=unsafe"
            for way, rate in sorted(throttle.items()):
                drive += f",throttling.bps-{way}={rate}"
            command += ["-drive", drive]
        self.started = time.monotonic()
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        buffered = b""
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                break
            with self._cond:
                self.output += chunk
                buffered += chunk
                while b"\n" in buffered:
                    line, buffered = buffered.split(b"\n", 1)
                    m = re.match(rb"MARK (.*?)\r?$", line)
                    if m:
                        self.marks.append((m.group(1).decode(errors="replace"), time.monotonic()))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_for(self, name, timeout=300):
        """Waits for the mark `name` (its text begins so); its instant, or None."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                for text, at in self.marks:
                    if text == name or text.startswith(name + " "):
                        return at
                if self.proc.poll() is not None and not self._reader.is_alive():
                    return None
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(min(left, 0.5))

    def kill(self):
        """The power cut: SIGKILL to QEMU."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
        self.wait()

    def wait(self, timeout=600):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self._reader.join()
        return self.proc.returncode

    def mark(self, name):
        for text, _ in self.marks:
            if text == name or text.startswith(name + " "):
                return text
        return None


if __name__ == "__main__":
    import sys
    if sys.argv[1:] == ["--fetch"]:
        print(fetch())
    else:
        print(__doc__)
