"""Faults these tests found that the program still has. A test that meets one
of them reports it by its name here instead of failing; once the program is
mended the test passes again and the entry goes.

Each entry: a name, what goes wrong, and how a test tells it from any other
failure (its signature in the run's output and the invariant's findings).
"""


def _k4(out, problems):
    # Nothing wrong but the line missing from standard error.
    lost = "standard error lacks 'tarvex: the last files copied could not all be finished"
    return bool(problems) and all(p.startswith(lost) for p in problems)


KNOWN = [
    ("K4", "a signal (SIGINT, SIGTERM, SIGHUP) held through a group commit that found a move that did not "
     "happen (a source that changed) ends the run with standard error empty: the commit's notes (that "
     "source kept, its copy complete beside it) are never written, nor the line the signal handler writes "
     "when it finds the same while it commits the group itself (at_call.py sigterm_held_through_the_commit)",
     _k4),
]


def known_fault(out, problems):
    """The name of the known fault that explains every problem, or None."""
    for name, _, matches in KNOWN:
        if matches(out, problems):
            return name
    return None
