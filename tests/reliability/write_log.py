"""The log of the device mapper's log-writes target, read, and the crash
states a disk with a write cache can leave from it.

The log (the kernel's Documentation/admin-guide/device-mapper/log-writes.rst)
is a super block in the first sector, then one entry after another, each in
a sector of its own: the sector written, how many, the flags, and the length
of its data. A write's data follows its entry; a mark's name is inside the
entry's sector; a flush or a discard has none. The target logs a write once
a flush covers it (or at once, for a write with FUA), so the writes logged
between two flushes are those a volatile cache could still have kept any
part of when the power went.

    log = write_log.read("log.img")
    for state in write_log.crash_states(log, drives=[(0, c_sectors), (c_sectors, d_sectors)]):
        state.name, state.writes         # the writes that reached the disk, in their order
        write_log.apply(image_file, log, state.writes)

The crash states: the starting image with every prefix of the log; and at
every flush, all before it but one write of that flush's group (each in
turn), and all but one drive's writes of that group. Duplicate contents are
found by a digest of what each sector ends up holding.
"""

import hashlib
import struct

MAGIC = 0x6a736677736872
FLUSH, FUA, DISCARD, MARK, METADATA = 1, 2, 4, 8, 16


class Entry:
    __slots__ = ("index", "sector", "count", "flags", "data", "mark")

    def __init__(self, index, sector, count, flags, data, mark):
        self.index, self.sector, self.count, self.flags, self.data, self.mark = (
            index, sector, count, flags, data, mark)

    @property
    def is_write(self):
        return self.count > 0 and not self.flags & (MARK | DISCARD)

    def __repr__(self):
        kind = "mark " + self.mark if self.mark is not None else (
            "flush" if self.flags & FLUSH and not self.count else f"write {self.sector}+{self.count}")
        return f"<{self.index} {kind} flags={self.flags}>"


class Log:
    def __init__(self, entries, sector_size):
        self.entries, self.sector_size = entries, sector_size

    def marks(self):
        return {e.mark: e.index for e in self.entries if e.mark is not None}


def read(path):
    with open(path, "rb") as f:
        raw = f.read()
    magic, version, count, size = struct.unpack_from("<QQQI", raw, 0)
    if magic != MAGIC or version != 1:
        raise ValueError(f"{path}: no log-writes log (magic {magic:#x}, version {version})")
    entries = []
    at = size
    for index in range(count):
        sector, sectors, flags, length = struct.unpack_from("<QQQQ", raw, at)
        mark = None
        data = b""
        if flags & MARK:
            mark = raw[at + 32:at + 32 + length].decode(errors="replace")
            sectors = 0
        at += size
        if sectors and not flags & DISCARD:
            data = raw[at:at + sectors * size]
            at += sectors * size
        entries.append(Entry(index, sector, sectors, flags, data, mark))
    return Log(entries, size)


class State:
    __slots__ = ("name", "writes", "digest")

    def __init__(self, name, writes):
        self.name, self.writes, self.digest = name, writes, None


def _digest(log, writes):
    """What each sector written ends up holding, as one digest."""
    last = {}
    size = log.sector_size
    for i in writes:
        e = log.entries[i]
        if e.flags & DISCARD:
            for s in range(e.sector, e.sector + e.count):
                last[s] = b"discard"
            continue
        for k in range(e.count):
            last[e.sector + k] = hashlib.blake2b(e.data[k * size:(k + 1) * size], digest_size=12).digest()
    h = hashlib.blake2b(digest_size=16)
    for s in sorted(last):
        h.update(struct.pack("<Q", s) + last[s])
    return h.hexdigest()


def crash_states(log, drives, start=0, end=None):
    """The distinct crash states between the entries `start` and `end`
    (indices; the writes before `start` are all on the disk). `drives` are
    (first sector, sectors) of each drive on the logged disk, for the states
    that lose one drive's writes of a group. Yields State in log order."""
    entries = log.entries
    end = len(entries) if end is None else end
    seen = set()
    before = [e.index for e in entries[:start] if e.is_write or e.flags & DISCARD]

    def fresh(name, writes):
        state = State(name, writes)
        state.digest = _digest(log, writes)
        if state.digest in seen:
            return None
        seen.add(state.digest)
        return state

    done = list(before)
    group = []   # the writes since the last flush, which the cache may not have kept
    first = fresh(f"before entry {start}", list(done))
    if first:
        yield first
    for e in entries[start:end]:
        if e.flags & FLUSH or e.mark == "dm-log-writes-end":
            # The power goes just before this flush: any of the group may be lost.
            if len(group) > 1:
                kept = [i for i in done if i not in group]
                for w in group:
                    if entries[w].flags & FUA:
                        continue
                    s = fresh(f"flush at {e.index} without write {w}", kept + [i for i in group if i != w])
                    if s:
                        yield s
                for number, (first_sector, sectors) in enumerate(drives):
                    mine = [w for w in group if first_sector <= entries[w].sector < first_sector + sectors
                            and not entries[w].flags & FUA]
                    if mine and len(mine) < len(group):
                        s = fresh(f"flush at {e.index} without drive {number}'s writes",
                                  kept + [i for i in group if i not in mine])
                        if s:
                            yield s
            group = []
        if e.is_write or e.flags & DISCARD:
            done.append(e.index)
            if not e.flags & FUA:
                group.append(e.index)
            s = fresh(f"up to entry {e.index}", list(done))
            if s:
                yield s


def apply(image, log, writes, offset=0, length=None):
    """Writes the entries `writes` (indices, in order) into the open file
    `image`, which holds the logged disk's sectors from `offset` (bytes) on,
    `length` bytes of them (None: all)."""
    size = log.sector_size
    for i in writes:
        e = log.entries[i]
        at = e.sector * size - offset
        data = e.data if not e.flags & DISCARD else b"\0" * (e.count * size)
        lo, hi = at, at + len(data)
        if length is not None:
            lo, hi = max(lo, 0), min(hi, length)
        else:
            lo = max(lo, 0)
        if lo >= hi:
            continue
        image.seek(lo)
        image.write(data[lo - at:hi - at])
