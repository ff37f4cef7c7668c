"""Faults these tests found that the program still has. A test that meets one
of them reports it by its name here instead of failing; once the program is
mended the test passes again and the entry goes.

Each entry: a name, what goes wrong, and how a test tells it from any other
failure (its signature in the run's output and the invariant's findings).
"""


KNOWN = []


def known_fault(out, problems):
    """The name of the known fault that explains every problem, or None."""
    for name, _, matches in KNOWN:
        if matches(out, problems):
            return name
    return None
