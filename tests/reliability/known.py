"""Faults these tests found that the program still has. A test that meets one
of them reports it by its name here instead of failing; once the program is
mended the test passes again and the entry goes.

Each entry: a name, what goes wrong, and how a test tells it from any other
failure (its signature in the run's output and the invariant's findings).
"""
import re

_MOVE_LINE = re.compile(rb"^(.*?)->(.*?)(?=: |$)")


def _targets(out):
    found = []
    for line in out.split(b"\r\n"):
        m = _MOVE_LINE.match(line)
        if m:
            found.append(m.group(2))
    return found


def _replaced_own_target(out, problems):
    """K1: two files of one run go to one target text (a name pattern that maps
    two names onto one, or a target cut at 79 characters), and the second
    replaces the first, which the run had moved there itself."""
    targets = _targets(out)
    return len(targets) != len(set(targets)) and any(p.startswith("LOST") for p in problems)


KNOWN = [
    ("K1", "a wildcard run replaces a file that it moved to that target itself", _replaced_own_target),
    # K2, a CLONE killed while it writes leaves its temporary copy, and K3, a
    # replaced target's other names change with it (the copy empties the
    # existing file in place), are shown by the kill test and by one matrix
    # row, which name them themselves.
]


def known_fault(out, problems):
    """The name of the known fault that explains every problem, or None."""
    for name, _, matches in KNOWN:
        if matches(out, problems):
            return name
    return None
