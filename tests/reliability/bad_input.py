#!/usr/bin/env python3
"""Bad input: hostile parameters and standard input, each run on fresh drives.

    bad_input.py --program PATH [--random N] [--seed S] [--jobs J] [--only NAME]

First a table of deliberate cases, one group for each kind of bad input
(control characters, bytes 128 to 255, "/" and "\\" in odd places, parameters
of 300 characters, empty answers, binary standard input, wildcards in
directory components, every drive letter), then N random command lines
built from the same fragments, from the seed printed at the start.

After each run: no crash and nothing on standard error (the sanitizers
report there in the sanitizer build), an ending of the program's own, and
the invariant: every file's bytes still at their place or at the one place
the run moved them to, nothing else changed, nothing outside the drives
touched. Every file's contents are unique, so a moved file is known by its
bytes wherever the run put it.
"""

import argparse
import concurrent.futures
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import invariant  # noqa: E402
import world as worlds  # noqa: E402
from known import known_fault  # noqa: E402

DEEP = "C/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG"
# A target directory of 74 characters: a name put after it is cut at 79.
DEEP_D = "D/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/HHHHHHHH"


def tree():
    """Names of every shape the drives may hold, each file's bytes its own."""
    names = [
        "C/SRC/A.DAT", "C/SRC/B.TXT", "C/SRC/README", "C/SRC/EMPTY.DAT", "C/SRC/ONE.DAT",
        "C/SRC/\xe9T\xe9.DAT", "C/SRC/~1.$$$", "C/SRC/SUB/DEEP.TXT", "C/WORK/NOTE.TXT",
        "C/ROOT.TXT", f"{DEEP}/REPORT1.TXT", f"{DEEP}/REPORT2.TXT",
        "D/DST/A.DAT", "D/DST/OLD.TXT", "D/ROOT.TXT",
        # Not DOS names: the program must not see them, let alone touch them.
        "C/SRC/longfilename.txt", "C/SRC/.hidden", "C/SRC/with blank.txt", "C/SRC/b.txt",
    ]
    t = {}
    for i, name in enumerate(names):
        t[name] = f"{name} #{i}\r\n".encode("latin-1") + worlds.pattern_bytes(i * 37 % 500, i)
    t["C/SRC/EMPTY.DAT"] = b""
    t["C/SRC/ONE.DAT"] = b"\x01"
    t["C/SRC/RO.DAT"] = ("ro", b"read-only, unique\r\n")
    t["C/EMPTYDIR"] = None
    t["D/NEWPARENT"] = None
    t[DEEP_D] = None
    return t


# Fragments that random command lines are made of.
DRIVES = ["C:", "D:", "E:", "Q:", "c:", "@:", "[:", "1:", "\xc1:", "", "", ""]
PIECES = ["\\", "\\", "SRC", "DST", "SUB", "WORK", "A.DAT", "*.*", "*", "?", "*.DAT", "?.TXT", ".", "..", "...",
          "/", "//", "/N", "/R", "/M", "-N", ">", ">>", "\x7f", "\xe9", "\xff", "\x80", "\xe9T\xe9.DAT",
          "README", "RO.DAT", "CLONE", "clone", "NUL", "CON", "A.", ".TXT", "A.B.C", "AAAAAAAAAAAA",
          "EMPTYDIR", "NEWPARENT\\NEW", "OUTLINK", "longfilename.txt", "b.txt", ":", ";", ",", "=", "+", "[", "]",
          "\"", "|", "<"]
STDINS = [b"", b"\r\n", b"\n", b"y\r\n", b"Y\r\nY\r\nY\r\n", b"n\r\n", b"1\r\n", b"2\r\n", b"0\r\n", b"\x00",
          b"\xff\xfe\x00\x1a", b"\x1a", bytes(range(256)), b"yes\r\n" * 20, b"\r" * 100]


def control_cases():
    out = []
    for c in [1, 7, 8, 9, 10, 13, 26, 27, 31, 127]:
        out.append(("control", [f"C:\\SRC\\{chr(c)}A.DAT", f"D:\\{chr(c)}DST"], b""))
    out.append(("control", ["C:\\SRC\\A.DAT\x01D:\\DST"], b""))
    out.append(("control", ["\x1b[2J", "\x07"], b""))
    return out


def high_byte_cases():
    out = [("high", ["C:\\SRC\\\xe9T\xe9.DAT", "D:\\DST"], b""),
           ("high", ["C:\\SRC\\\xe9*.*", "D:\\DST"], b""),
           ("high", ["C:\\SRC\\*.DAT", "D:\\DST\\\xff*.*"], b""),
           ("high", ["C:\\SRC\\A.DAT", "D:\\\xf9\xf9\xf9.\xf9"], b""),
           ("high", ["C:\\SRC\\*.*", "D:\\DST\\\xf9*.*"], b"")]
    for b in (128, 160, 229, 249, 255):
        out.append(("high", [f"C:\\SRC\\{chr(b)}", f"{chr(b)}:\\"], b""))
    return out


def slash_cases():
    return [("slash", a, s) for a, s in [
        (["C:/SRC/A.DAT"], b""), (["C:\\SRC\\A.DAT", "D:/DST"], b""), (["C:\\\\SRC\\\\A.DAT", "D:\\DST"], b""),
        (["\\\\", "\\\\\\"], b""), (["C:\\SRC\\A.DAT\\", "D:\\DST"], b""), (["\\C:\\SRC\\A.DAT", "D:\\DST"], b""),
        (["C:\\SRC\\A.DAT/N", "D:\\DST"], b""), (["/", "/"], b""), (["/", "CLONE", "x"], b""),
        (["C:\\SRC\\A.DAT", "D:\\DST\\", "//"], b""), (["C:\\SRC\\*.*", "D:\\DST\\\\"], b""),
        (["C:\\SRC\\.\\.\\A.DAT", "D:\\DST\\.\\..\\DST"], b""), (["C:\\..\\..\\..\\SRC\\A.DAT", "D:\\..\\DST"], b""),
        (["C:\\SRC\\A.DAT", "D:\\DST", "\\N"], b""), (["C:\\SRC\\A.DAT", "D:\\DST", "/N/R"], b""),
        (["C:\\OUTLINK\\KEEP.TXT", "D:\\"], b""), (["C:\\OUTLINK\\*.*", "D:\\DST"], b""),
        (["C:\\SRC\\*.*", "C:\\OUTLINK"], b"y\r\n"), (["C:\\SRC\\A.DAT", "C:\\OUTLINK\\SUB", "/M"], b""),
    ]]


def long_cases():
    out = []
    for n in (78, 79, 80, 254, 255, 256, 300):
        out.append(("long", ["C:\\SRC\\" + "A" * (n - 7)], b""))
        out.append(("long", ["C:\\SRC\\*.*", "D:\\" + "X" * (n - 3)], b"y\r\n"))
        out.append(("long", ["C:\\SRC\\A.DAT", "D:\\DST", "/" + "N" * (n - 1)], b""))
        out.append(("long", ["C:\\SRC\\A.DAT", "D:\\" + "NEWDIR\\" * (n // 7), "/M"], b""))
    out.append(("long", ["C:\\" + "\\".join(["AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "EEEEEEEE", "FFFFFFFF",
                                              "GGGGGGGG"]) + "\\REPORT1.TXT", "D:\\DST"], b""))
    out.append(("long", ["C:\\SRC\\" + "\\..\\SRC" * 40 + "\\A.DAT", "D:\\DST"], b""))
    out.append(("long", ["x"] * 255, b""))
    out.append(("long", ["C:\\SRC\\A.DAT"] * 4, b""))
    return out


def answer_cases():
    out = []
    for stdin in STDINS:
        out.append(("answers", ["C:\\SRC\\A.DAT", "D:\\DST"], stdin))        # the replace question
        out.append(("answers", ["C:\\SRC\\*.DAT", "D:\\NEWDIR"], stdin))     # make a directory?
        out.append(("answers", ["C:\\SRC\\B.TXT", "D:\\NEWDIR"], stdin))     # the 0/1/2 menu
    return out


def binary_cases(rng):
    return [("binary", ["C:\\SRC\\*.*", "D:\\DST"], bytes(rng.randrange(256) for _ in range(rng.randrange(1, 64))))
            for _ in range(12)]


def wildcard_dir_cases():
    return [("wilddir", a, b"y\r\n") for a in [
        ["C:\\S*\\A.DAT", "D:\\DST"], ["C:\\SRC\\*\\*.*", "D:\\DST"], ["C:\\?RC\\*.*", "D:\\DST"],
        ["C:\\SRC\\*.*\\X", "D:\\DST"], ["C:\\SRC\\A.DAT", "D:\\D*\\"], ["C:\\SRC\\A.DAT", "D:\\D?T\\*.*"],
        ["C:\\*\\*", "D:\\*\\*.*", "/M"], ["*", "*"], ["?", "?", "/N"], ["C:*.*", "D:*.*"],
        ["C:\\SRC\\*.*", "D:\\DST\\*.?*?"], ["C:\\SRC\\*.*", "D:\\DST\\*.", "/N"], ["C:\\SRC\\*.*", "D:\\DST\\.*"],
    ]]


def drive_cases():
    out = []
    for code in list(range(ord("A"), ord("Z") + 1)) + [ord("a"), ord("z"), ord("@"), ord("["), ord("1"), 0xC1]:
        d = chr(code)
        out.append(("drives", [f"{d}:\\SRC\\*.*", "D:\\DST"], b""))
        out.append(("drives", ["C:\\SRC\\A.DAT", f"{d}:"], b"y\r\n"))
        out.append(("drives", [f"{d}:"], b""))
    out += [("drives", a, b"") for a in [[":"], ["::"], ["C:."], ["C:.."], ["C::"], ["C:\\SRC\\A.DAT", ":\\"]]]
    return out


def collision_cases():
    """Two sources, one target text."""
    deep_c = "C:\\" + DEEP[2:].replace("/", "\\")
    deep_d = "D:\\" + DEEP_D[2:].replace("/", "\\")
    return [("collide", a, s) for a, s in [
        (["C:\\SRC\\*.DAT", "D:\\DST\\X.*", "/N"], b""),
        (["C:\\SRC\\*.DAT", "C:\\WORK\\X.*", "/N"], b""),
        (["C:\\SRC\\*.DAT", "D:\\DST\\X.*"], b"y\r\ny\r\ny\r\n"),
        ([deep_c + "\\REPORT?.TXT", deep_d, "/N"], b""),
        ([deep_c + "\\REPORT?.TXT", "C:\\" + DEEP_D[2:].replace("/", "\\"), "/MN"], b""),
    ]]


def random_cases(rng, count):
    out = []
    for _ in range(count):
        params = []
        for _ in range(rng.choice([1, 1, 2, 2, 2, 3, 3, 4])):
            text = rng.choice(DRIVES) + "".join(rng.choice(PIECES) for _ in range(rng.randrange(0, 7)))
            if rng.random() < 0.05:
                text += "".join(chr(rng.randrange(33, 256)) for _ in range(rng.randrange(1, 300)))
            params.append(text or "\\")
        if rng.random() < 0.3:
            params.append(rng.choice(["/", "/N", "/R", "/M", "/NM", "/RN", "/X", "/nn", "-M"]))
        stdin = rng.choice(STDINS) if rng.random() < 0.8 else bytes(rng.randrange(256) for _ in range(40))
        out.append(("random", params, stdin))
    return out


SOURCES = ["C:\\SRC\\*.*", "C:\\SRC\\*.DAT", "C:\\SRC\\A.DAT", "C:\\SRC\\?.*", "C:\\SRC", "C:\\SRC\\",
           "C:\\SRC\\README", "C:\\SRC\\RO.DAT", "D:\\DST\\*.*", "C:\\*.TXT", "SRC\\*.*", "C:\\WORK\\NOTE.TXT"]
TARGETS = ["D:\\DST", "D:\\DST\\", "C:\\WORK", "D:\\NEW", "D:\\NEWPARENT\\NEW", "D:\\", "C:\\SRC", "C:\\EMPTYDIR",
           "D:\\DST\\*.BAK", "D:\\DST\\X*.*", "C:\\WORK\\?.*", "D:\\*.", "C:\\EMPTYDIR\\*.?", "D:\\DST\\A.DAT",
           "D:\\DST\\NEW.TXT", "C:\\SRC\\*.OLD", "D:\\DST\\*.*"]


def plausible_cases(rng, count):
    """Real moves among the tree's files, each with a hostile touch or two:
    these reach the move engine, where the fragments alone rarely do."""
    out = []
    for _ in range(count):
        params = [rng.choice(SOURCES), rng.choice(TARGETS)]
        if rng.random() < 0.6:
            params.append(rng.choice(["/N", "/R", "/M", "/NM", "/NR", "/", "/MN", "-N", "/X"]))
        for _ in range(rng.randrange(0, 3)):
            i = rng.randrange(len(params))
            p = params[i]
            at = rng.randrange(len(p) + 1)
            params[i] = p[:at] + rng.choice(PIECES[:30] + ["\\", "\xe9", "."]) + p[at:]
        out.append(("plausible", params, rng.choice(STDINS)))
    return out


def consent(params, stdin):
    """Could this run replace an existing file? Only with an N in a switch
    text (any parameter after the first may be one) or a "y" answer; then a
    file may be gone in favour of another one."""
    switches = any("n" in p.lower() for p in params[1:])
    return switches or any(line[:1] in (b"y", b"Y") for line in stdin.split(b"\n"))


def one(session, case):
    group, params, stdin = case
    w = session.world("CD", "E")
    try:
        w.build(tree())
        program = session.programs["tarvex"]
        if any("clone" in p.lower() for p in params):
            os.mkdir(w.host("prog"))
            program = w.host("prog/tarvex")
            with open(session.programs["tarvex"], "rb") as f, open(program, "wb") as g:
                g.write(f.read())
            os.chmod(program, 0o755)
        before = w.snapshot()
        outside = w.outside()
        code, out, err = w.run(program, params, stdin)
        after = w.snapshot()
        problems = worlds.outcome_problems(code, out, err)
        problems += invariant.check(before, after, None, consent(params, stdin), new_dirs=after.dirs - before.dirs,
                                    outside_before=outside, outside_after=w.outside())
        return code, out, problems
    finally:
        w.close()


SESSION = None


def _work(case):
    name, group, params, stdin = case
    code, out, problems = one(SESSION, (group, params, stdin))
    return name, group, params, stdin, code, out, problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--faults")
    parser.add_argument("--random", type=int, default=300, help="random command lines of each family")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2))
    parser.add_argument("--only")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int(time.time()) % 100000
    print(f"bad_input: seed {seed} (replay with --seed {seed})", flush=True)
    rng = random.Random(seed)
    cases = (control_cases() + high_byte_cases() + slash_cases() + long_cases() + answer_cases()
             + binary_cases(rng) + wildcard_dir_cases() + drive_cases() + collision_cases() + random_cases(rng, args.random) + plausible_cases(rng, args.random))
    cases = [(f"{c[0]}-{i}",) + c for i, c in enumerate(cases)]
    if args.only:
        cases = [c for c in cases if c[0] == args.only]
    global SESSION
    SESSION = worlds.Session({"tarvex": args.program})
    tried, exits, failures, known = {}, {}, [], []
    try:
        results = worlds.parallel_map(_work, cases, args.jobs)
    finally:
        SESSION.close()
    for name, group, params, stdin, code, out, problems in results:
        tried[group] = tried.get(group, 0) + 1
        exits[code] = exits.get(code, 0) + 1
        if problems:
            fault = known_fault(out, problems)
            (known if fault else failures).append((name, params, stdin, code, out, problems, fault))
    for name, params, stdin, code, out, problems, fault in sorted(known) + sorted(failures):
        print(f"{'KNOWN FAULT ' + fault if fault else 'FAIL'} {name}: args {params!r} stdin {stdin[:40]!r} exit {code}")
        for problem in problems:
            print("     " + problem)
        print("     output: " + out[-300:].decode("latin-1").replace("\r\n", " | "))
    print("  tried by kind: " + ", ".join(f"{g} {n}" for g, n in tried.items()))
    print("  exit codes: " + ", ".join(f"{c}: {n}" for c, n in sorted(exits.items(), key=lambda x: (x[0] is None, x[0]))))
    print(f"bad_input: {sum(tried.values())} bad inputs tried, {len(failures)} failed"
          f"{f', {len(known)} hit a known fault' if known else ''}; seed {seed}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
