#!/usr/bin/env python3
"""The invariant checker is the judge of every reliability test; this makes
sure it still convicts. Each case is a before and after state of the drives
and whether the checker must find a violation."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import invariant  # noqa: E402
from world import FileState  # noqa: E402


class State:
    def __init__(self, files, dirs=("C", "D", "C/SRC", "D/DST"), links=None):
        self.files = {p: FileState(d, False, 1000) for p, d in files.items()}
        self.dirs = set(dirs)
        self.links = dict(links or {})


A, B = b"source A bytes", b"older target bytes"
MOVE = {"C/SRC/A": "D/DST/A"}
BEFORE = {"C/SRC/A": A}
WITH_OLD = {"C/SRC/A": A, "D/DST/A": B}

# (title, before, after, moves, consent, violation expected)
CASES = [
    ("moved", BEFORE, {"D/DST/A": A}, MOVE, False, False),
    ("not moved", BEFORE, BEFORE, MOVE, False, False),
    ("both, copy whole", BEFORE, {"C/SRC/A": A, "D/DST/A": A}, MOVE, False, False),
    ("incomplete copy beside its source", BEFORE, {"C/SRC/A": A, "D/DST/A": A[:5]}, MOVE, False, False),
    ("empty copy beside its source", BEFORE, {"C/SRC/A": A, "D/DST/A": b""}, MOVE, False, False),
    ("lost", BEFORE, {}, MOVE, False, True),
    ("incomplete copy, source gone", BEFORE, {"D/DST/A": A[:5]}, MOVE, False, True),
    ("copy with other bytes", BEFORE, {"C/SRC/A": A, "D/DST/A": b"source B"}, MOVE, False, True),
    ("moved elsewhere", BEFORE, {"D/DST/X": A}, MOVE, False, True),
    ("a stray file", BEFORE, {"C/SRC/A": A, "C/NEW": b"?"}, MOVE, False, True),
    ("source changed in place", BEFORE, {"C/SRC/A": b"source A bytez"}, MOVE, False, True),
    ("replaced with consent", WITH_OLD, {"D/DST/A": A}, MOVE, True, False),
    ("replaced without consent", WITH_OLD, {"D/DST/A": A}, MOVE, False, True),
    ("replaced with consent for another target", WITH_OLD, {"D/DST/A": A}, MOVE, {"D/DST/B"}, True),
    ("old target gone by consent, source kept", WITH_OLD, {"C/SRC/A": A}, MOVE, True, False),
    ("both gone even with consent", WITH_OLD, {}, MOVE, True, True),
    ("by bytes: moved", BEFORE, {"D/DST/Z": A}, None, False, False),
    ("by bytes: lost", BEFORE, {"D/DST/Z": A[:3]}, None, False, True),
    ("by bytes: half copy beside its source", BEFORE, {"C/SRC/A": A, "D/DST/Z": A[:3]}, None, False, False),
    ("by bytes: bytes of nothing", BEFORE, {"C/SRC/A": A, "D/DST/Z": b"zz"}, None, False, True),
]


def main():
    wrong = 0
    for title, before, after, moves, consent, expected in CASES:
        found = invariant.check(State(before), State(after), moves, consent)
        if bool(found) != expected:
            wrong += 1
            print(f"FAIL {title}: {'no violation found' if expected else found}")
    flagged = State(BEFORE)
    flagged.files["C/SRC/A"] = FileState(A, True, 1000)
    redated = State(BEFORE)
    redated.files["C/SRC/A"] = FileState(A, False, 1001)
    others = [
        ("a read-only flag set", State(BEFORE), flagged, MOVE, True),
        ("a date changed", State(BEFORE), redated, MOVE, True),
        ("a directory gone", State(BEFORE), State(BEFORE, dirs=("C", "D", "C/SRC")), MOVE, True),
        ("a link changed", State(BEFORE, links={"C/L": "/x"}), State(BEFORE, links={"C/L": "/y"}), MOVE, True),
        # A link moved is judged as the file it showed.
        ("a link moved as its file", State({"C/SRC/L": A}, links={"C/SRC/L": "X"}), State({"D/DST/L": A}),
         {"C/SRC/L": "D/DST/L"}, False),
        ("a link moved to show another file", State({"C/SRC/L": A}, links={"C/SRC/L": "X"}),
         State({"D/DST/L": B}, links={"D/DST/L": "X"}), {"C/SRC/L": "D/DST/L"}, True),
        ("a link gone that was not moved", State(BEFORE, links={"C/L": "/x"}), State(BEFORE), MOVE, True),
    ]
    for title, before, after, moves, expected in others:
        if bool(invariant.check(before, after, moves)) != expected:
            wrong += 1
            print(f"FAIL {title}")
    outside = invariant.check(State(BEFORE), State(BEFORE), MOVE, outside_before={"outside/KEEP": 1},
                              outside_after={"outside/KEEP": 2})
    if not outside:
        wrong += 1
        print("FAIL a change outside the drives is not found")
    out = b"\r\nC:\\SRC\\A->D:\\DST\\A: Already exists on target drive.\r\nReplace this file? <Y/N> " \
          b"C:\\SRC\\B->D:\\DST\\B: Already exists on target drive.\r\nReplace this file? <Y/N>  1 File(s) moved\r\n"
    if invariant.answered_yes(out, b"n\r\nyes\r\n") != {"D/DST/B"}:
        wrong += 1
        print("FAIL answered_yes")
    total = len(CASES) + len(others) + 2
    print(f"invariant_check: {total - wrong} of {total} cases judged right")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
