"""Skipping a test whose prerequisite this machine lacks: root, a FUSE tool,
QEMU, DOSBox, the FreeDOS boot floppy, the fault build. Outside CI the test
says so in one line and counts as passed. Under .ci/run, which sets
TARVEX_CI=1 on a machine where scripts/install-deps has put everything in
place, the same skip is a failure: a missing install step never hides a
suite. A case that no machine runs (a host-only scenario on DOS) is no skip
of this kind and does not come here."""

import os

STRICT = os.environ.get("TARVEX_CI") == "1"


def notice(reason):
    """The line for a skip: "SKIP reason", marked as a failure under CI."""
    text = reason if reason.startswith("SKIP") else "SKIP " + reason
    return text + " (a failure under CI: TARVEX_CI=1)" if STRICT else text


def whole(reason):
    """A whole test program skipped: prints the line and returns its exit
    status, 0 or, under CI, 1."""
    print(notice(reason), flush=True)
    return 1 if STRICT else 0


def verdict(reason):
    """One case skipped, as a runner's (verdict, notes): SKIP, or under CI
    FAIL."""
    return ("FAIL", ["skipped under CI (TARVEX_CI=1): " + reason]) if STRICT else ("SKIP", [reason])


def failed(skipped):
    """Whether `skipped` cases make the test program fail."""
    return STRICT and skipped > 0
