#!/usr/bin/env python3
"""Packs the DOS image for TARVEX.COM, and checks the file built from it.

    pack_com.py pack IMAGE PACKED LEAD      the image's head after its jump,
                                            then the rest packed; LEAD: the
                                            linker-script line the unpacker's
                                            link checks its room with
    pack_com.py check IMAGE PACKED COM      the file unpacks to the image

IMAGE is the linked program as it runs from offset 100h. It starts with a
near jump to its entry point; the bytes before the entry (CLONE's block
among them) stay as they are, at the same offsets, since CLONE rewrites them
in the file. The rest is packed into a stream that the unpacker
(src/platform/dos/unpack.s) reads forwards, writing the image forwards:

    bits are taken from a byte of the stream, its highest bit first, when
    the last one is used up; bytes (a literal, a distance's low byte) come
    from the stream where they fall between those bit bytes
    0, byte            the byte itself
    1, G, [byte], L    a copy of L + 1 bytes from the output so far: G = 1
                       repeats the last copy's distance, else the distance is
                       (G - 2) * 256 + byte
    numbers (G, L, at least 1) are Elias gamma codes with their bits
    interleaved: after the leading 1, each further bit is preceded by a 1,
    and a 0 ends the number

The unpacker stops when the image is complete. The encoder chooses the
cheapest sequence by dynamic programming over the image's positions; the
output depends only on the input.
"""
import sys

MAX_LENGTH = 0xFFFF     # the copy's length lives in CX
MAX_DISTANCE = 0xFFFF


def head_length(image):
    if len(image) < 3 or image[0] != 0xE9:
        sys.exit("pack_com.py: the image does not start with a near jump to its entry")
    head = 3 + int.from_bytes(image[1:3], "little")
    if head > len(image):
        sys.exit("pack_com.py: the image's first jump leaves the image")
    return head


def gamma_cost(value):
    return 2 * value.bit_length() - 1


def candidates(data, start):
    """For each position from start, the nearest distance for each length it
    reaches: [(length, distance)], lengths increasing. Copies come only from
    what the unpacker wrote itself, never from the head, which CLONE
    changes."""
    n = len(data)
    recent = {}
    found = [[] for _ in range(n)]
    for i in range(start, n - 1):
        earlier = recent.setdefault(data[i:i + 2], [])
        limit = min(MAX_LENGTH, n - i)
        best = 1
        for j in reversed(earlier):
            if i - j > MAX_DISTANCE or best == limit:
                break
            if data[j + best] != data[i + best]:
                continue        # no longer than the nearer ones
            length = 2
            while length < limit and data[j + length] == data[i + length]:
                length += 1
            if length > best:
                found[i].append((length, i - j))
                best = length
        earlier.append(i)
    return found


def choose(data, start):
    """The cheapest items for data[start:]: each ("byte", None) or
    (length, distance). The last distance of a position is that of the
    cheapest way found to reach it."""
    n = len(data)
    found = candidates(data, start)
    infinite = float("inf")
    cost = [infinite] * (n + 1)
    step = [None] * (n + 1)
    last = [0] * (n + 1)
    cost[start] = 0

    def offer(at, length, distance, bits):
        if bits < cost[at + length]:
            cost[at + length] = bits
            step[at + length] = (length, distance)
            last[at + length] = distance

    for i in range(start, n):
        here = cost[i]
        if here + 9 < cost[i + 1]:
            cost[i + 1] = here + 9
            step[i + 1] = (1, None)
            last[i + 1] = last[i]
        repeat = last[i]
        if repeat:
            length = 0
            limit = min(MAX_LENGTH, n - i)
            while length < limit and data[i - repeat + length] == data[i + length]:
                length += 1
            for l in range(2, length + 1):
                offer(i, l, repeat, here + 2 + gamma_cost(l - 1))
        shorter = 1
        for length, distance in found[i]:
            far = 1 + gamma_cost((distance >> 8) + 2) + 8
            for l in range(shorter + 1, length + 1):
                offer(i, l, distance, here + far + gamma_cost(l - 1))
            shorter = length

    items = []
    at = n
    while at > start:
        length, distance = step[at]
        items.append((length, distance))
        at -= length
    items.reverse()
    return items


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.at = None
        self.used = 8

    def bit(self, value):
        if self.used == 8:
            self.at = len(self.out)
            self.out.append(0)
            self.used = 0
        if value:
            self.out[self.at] |= 0x80 >> self.used
        self.used += 1

    def gamma(self, value):
        for digit in bin(value)[3:]:
            self.bit(1)
            self.bit(digit == "1")
        self.bit(0)


def encode(data, start):
    bits = Bits()
    last = 0
    at = start
    for length, distance in choose(data, start):
        if distance is None:
            bits.bit(0)
            bits.out.append(data[at])
        else:
            bits.bit(1)
            if distance == last:
                bits.gamma(1)
            else:
                bits.gamma((distance >> 8) + 2)
                bits.out.append(distance & 0xFF)
                last = distance
            bits.gamma(length - 1)
        at += length
    return bytes(bits.out)


def decode(stream, prefix, size):
    """What the unpacker writes after prefix, as unpack.s does it, and the
    most that its output runs ahead of its reading (the room it needs
    between the start of its output and the start of the stream)."""
    out = bytearray(prefix)
    state = {"at": 0, "bits": 0x80}

    def byte():
        value = stream[state["at"]]
        state["at"] += 1
        return value

    def bit():
        bits = state["bits"] << 1
        if bits & 0xFF == 0:
            bits = (byte() << 1) | 1
        state["bits"] = bits & 0xFF
        return bits >> 8

    def gamma():
        value = 1
        while bit():
            value = value * 2 + bit()
        return value

    distance = 0
    lead = 0
    while len(out) < size:
        if not bit():
            out.append(byte())
        else:
            g = gamma()
            if g != 1:
                distance = (g - 2) * 256 + byte()
            length = gamma() + 1
            if not 0 < distance <= len(out) - len(prefix) or len(out) + length > size:
                raise ValueError("a copy from outside the output")
            for _ in range(length):
                out.append(out[-distance])
        lead = max(lead, len(out) - len(prefix) - state["at"])
    return bytes(out), state["at"], lead


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) != 4 or argv[0] not in ("pack", "check"):
        sys.exit(__doc__)
    image = read(argv[1])
    head = head_length(image)
    if argv[0] == "pack":
        stream = encode(image, head)
        unpacked, used, lead = decode(stream, image[:head], len(image))
        if unpacked != image or used != len(stream):
            sys.exit("pack_com.py: the packed image does not unpack to the image")
        write(argv[2], image[3:head] + stream)
        write(argv[3], f"/* Written by pack_com.py. */\nUnpackLead = {lead};\n".encode())
        return
    packed, program = read(argv[2]), read(argv[3])
    stream = packed[head - 3:]
    if program[3:head] != image[3:head] or program[head:head + len(stream)] != stream:
        sys.exit(f"pack_com.py: {argv[3]} does not hold the image's head and its packed rest")
    unpacked, _, _ = decode(program[head:], image[:head], len(image))
    if unpacked != image:
        sys.exit(f"pack_com.py: {argv[3]} does not unpack to the image")
    print(f"TARVEX.COM: {len(program)} bytes: the image ({len(image)} bytes) with its first "
          f"{head} kept, the other {len(image) - head} packed to {len(stream)}, and the "
          f"unpacker ({len(program) - head - len(stream)})")


if __name__ == "__main__":
    main(sys.argv[1:])
