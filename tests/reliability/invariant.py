"""The one invariant every reliability test checks after every run:

  1. Every file that existed before the run exists afterwards with its exact
     bytes at its source, or at its target, or both.
  2. A target that is incomplete (a prefix of its source's bytes) exists only
     beside an intact source; a target never holds any other bytes.
  3. Nothing else on the drives changed: no other file was created, changed,
     flagged or re-dated, no directory vanished, no link was touched but the
     links a move took from their place; new directories only where the run
     was asked to make one.
  4. Nothing outside the mapped drives changed.

The one thing a run may lose is an existing target that it was allowed to
replace ("/N", or "y" to the question): that file is gone by consent, as long
as the file that replaces it is whole at its source or at that target.

`consent` is True when every existing target could be replaced, or the set
of the targets that could be.

`killed` is True when the run was killed: it may then leave one of its own
temporaries behind (a hidden host name that no DOS name can spell, so that
the program never sees it) holding bytes of a source. Any other run leaves
none.

`moves` maps each source (a snapshot path, "C/SRC/A.DAT") to the target the
run was asked to give it. Without it, a move is recognised by its bytes: the
test then makes every file's contents unique.
"""


import os
import re

# The program's temporaries on the host: a leading dot, invisible to DOS.
TEMPORARY_RE = re.compile(r"^\.tarvex-\d+-\d+\.tmp$")


def is_temporary(path):
    return TEMPORARY_RE.match(os.path.basename(path)) is not None


def _describe(path, state):
    return f"{path} ({len(state.data)} bytes)" if state is not None else path


def check(before, after, moves=None, consent=False, new_dirs=(), outside_before=None, outside_after=None,
          killed=False):
    """Returns the list of violations, empty when the invariant holds."""
    problems = []
    targets = {}
    if moves is not None:
        for source, target in moves.items():
            targets.setdefault(target, []).append(source)
    by_bytes = {}
    for path, state in before.files.items():
        by_bytes.setdefault(state.data, []).append(path)

    def intact(path):
        return before.files[path].same(after.files.get(path))

    def whole_at(path, data):
        state = after.files.get(path)
        return state is not None and state.data == data

    changed = {p for p, s in after.files.items() if p not in before.files or not before.files[p].same(s)}

    # 1. Nothing lost. Bytes still at their own path count as kept here; a
    #    changed flag or date is reported below.
    for path, state in before.files.items():
        if whole_at(path, state.data):
            continue
        if moves is not None:
            target = moves.get(path)
            if target is not None and whole_at(target, state.data):
                continue
            replacers = targets.get(path, [])
            allowed = consent is True or (consent and path in consent)
            if allowed and replacers and all(intact(s) or whole_at(path, before.files[s].data) for s in replacers):
                continue
        else:
            if any(whole_at(q, state.data) for q in changed):
                continue
            if consent and path in after.files and after.files[path].data in by_bytes:
                continue  # replaced by another file that moved here
        if path in after.files:
            problems.append(f"CHANGED {_describe(path, state)}: now {len(after.files[path].data)} bytes")
        else:
            problems.append(f"LOST {_describe(path, state)}")

    # 2, 3. Every new or changed file is a target: whole, or a prefix of an
    #       intact source.
    for path in sorted(changed):
        state = after.files[path]
        old = before.files.get(path)
        if old is None and is_temporary(path):
            if not killed:
                problems.append(f"TEMPORARY LEFT {_describe(path, state)}")
            elif not any(s.data.startswith(state.data) for s in before.files.values()):
                problems.append(f"CORRUPT TEMPORARY {_describe(path, state)}: not a prefix of any source")
            continue
        if old is not None and old.data == state.data:
            problems.append(f"TOUCHED {path}: read-only {old.ro}->{state.ro}, date {old.mtime * 2}->{state.mtime * 2}")
            continue
        if moves is not None:
            sources = targets.get(path, [])
        else:
            sources = [s for s in before.files if s != path and before.files[s].data.startswith(state.data)]
        if not sources:
            problems.append(f"STRAY {_describe(path, state)}: no source was to go there")
            continue
        if any(before.files[s].data == state.data for s in sources):
            continue
        if any(before.files[s].data.startswith(state.data) and intact(s) for s in sources):
            continue
        if any(before.files[s].data.startswith(state.data) for s in sources):
            problems.append(f"INCOMPLETE {_describe(path, state)} without its intact source")
        else:
            problems.append(f"CORRUPT {_describe(path, state)}: not a prefix of its source")

    for path in sorted(before.dirs - after.dirs):
        problems.append(f"DIRECTORY GONE {path}")
    for path in sorted(after.dirs - before.dirs - set(new_dirs)):
        problems.append(f"DIRECTORY MADE {path}")
    for path in sorted(set(before.links) | set(after.links)):
        replaceable = path in targets and (consent is True or (consent and path in consent))
        # A link that a move took from its place (to DOS the file it leads
        # to, whose bytes are judged above) may be gone from there.
        moved_away = moves is not None and path in moves and path not in after.links
        if before.links.get(path) != after.links.get(path) and not replaceable and not moved_away:
            problems.append(f"LINK CHANGED {path}: {before.links.get(path)!r} -> {after.links.get(path)!r}")

    # 4.
    if outside_before is not None:
        for path in sorted(set(outside_before) | set(outside_after)):
            if outside_before.get(path) != outside_after.get(path):
                problems.append(f"OUTSIDE CHANGED {path}: {outside_before.get(path)} -> {outside_after.get(path)}")
    return problems


def completed(before, after, moves, dated=True):
    """After a run that finished: every source gone, every target whole with
    its source's bytes (and date, when `dated`); everything else untouched."""
    problems = []
    for source, target in moves.items():
        if source in after.files:
            problems.append(f"NOT MOVED {source}")
        state = after.files.get(target)
        if state is None or state.data != before.files[source].data:
            problems.append(f"TARGET NOT WHOLE {target}")
        elif dated and state.mtime != before.files[source].mtime:
            problems.append(f"TARGET DATE {target}: {state.mtime * 2} for {before.files[source].mtime * 2}")
    for path, state in before.files.items():
        if path not in moves and path not in moves.values() and not state.same(after.files.get(path)):
            problems.append(f"TOUCHED {path}")
    return problems


def dos_to_snapshot(path):
    """'C:\\DST\\A.TXT' as a snapshot path, 'C/DST/A.TXT'."""
    return path[0] + "/" + path[3:].replace("\\", "/") if len(path) >= 3 and path[1:3] == ":\\" else path


def answered_yes(out, stdin):
    """The targets whose replacement the user allowed: the k-th replace
    question of the output takes the k-th line of standard input, and a line
    that begins with "Y" or "y" allows it."""
    answers = stdin.split(b"\n") if stdin else []
    allowed = set()
    asked = 0
    for line in out.split(b"\r\n"):
        if line.endswith(b": Already exists on target drive."):
            move = line[:-len(b": Already exists on target drive.")].decode("latin-1")
            target = move.split("->", 1)[1] if "->" in move else ""
            if asked < len(answers) and answers[asked][:1] in (b"Y", b"y"):
                allowed.add(dos_to_snapshot(target))
            asked += 1
    return allowed


def partial_names(before, after, moves):
    """A copy takes its name only once it is whole: a target's name shows
    its source's bytes, or the old file's it replaces, and nothing between
    (check() lets a prefix beside an intact source pass, as a killed run
    may leave one under a name of its own; after a power cut no name of the
    user's may show one)."""
    problems = []
    for source, target in sorted(moves.items()):
        state = after.files.get(target)
        if state is None or target == source:
            continue
        whole = [before.files[source].data] + ([before.files[target].data] if target in before.files else [])
        if state.data not in whole:
            problems.append(f"PARTIAL {_describe(target, state)} under its name, of {_describe(source, before.files[source])}")
    return problems
