#!/usr/bin/env python3
"""Every #include "..." of src/ against the ladder of layers.

A file may include its own directory and the layers below its own, never one
above; the platform implementations sit on the seam and see only it and the
base. Directories of one layer may include each other, but not both ways: the
directories form no cycle. A directory that is not on the ladder fails too, so
that a new one is placed before it is used.

Inside the host platform, each component (a header and the source of the
same name) includes others of its directory without a circle; no source file
of src/ is longer than 500 lines. docs/ARCHITECTURE.md names every source
file of the two platforms in its tables, and names none that is not there.

    check.py [SRC_DIR]
"""
import pathlib
import re
import sys

# Lowest first; the directories of one entry form one layer.
LADDER = [
    ["base"],
    ["platform"],  # the seam: dos_services.h and Check
    ["paths"],
    ["run"],  # what a run shares: run state, console, run report
    ["move", "clone"],
    ["app"],  # the entry
]
# Implementations of the seam: each sees the base, the seam and itself.
IMPLEMENTATIONS = {"platform/host", "platform/dos", "platform/dos/include"}
# Whose components the services' class only hands calls to, so that none of
# them includes it. (The DOS layer's files each define the one object's
# calls of their job, and include its header for that.)
COMPONENT_DIRS = {"platform/host"}
RANK = {d: r for r, layer in enumerate(LADDER) for d in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def allowed(own, used):
    if own == used:
        return True
    if own in IMPLEMENTATIONS:
        return used in ("base", "platform")
    if used in IMPLEMENTATIONS:
        return False
    return RANK[used] <= RANK[own]


def find_cycle(edges):
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return path + [node, nxt]
            if nxt not in state:
                found = visit(nxt, path + [node])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node, [])
            if found:
                return found[found.index(found[-1]):]
    return None


MAX_LINES = 500
# A table row of the page names one or more files of a platform in its first
# cell, each in backquotes, without an extension.
ROW_NAMES = re.compile(r"`([a-z0-9_]+)`")


def check_architecture_page(src):
    page = src.parent / "docs" / "ARCHITECTURE.md"
    if not page.is_file():
        return []  # a tree without the page (the checker run on a copy of src/)
    faults = []
    sections = {"platform/host": "## The Linux layer", "platform/dos": "## The DOS layer"}
    text = page.read_text()
    for own, heading in sections.items():
        start = text.find(heading)
        end = text.find("\n## ", start + 1)
        named = set()
        for line in text[start:end if end >= 0 else None].splitlines():
            if line.startswith("| `"):
                named.update(ROW_NAMES.findall(line.split("|")[1]))
        stems = {p.stem for p in (src / own).iterdir() if p.suffix in (".h", ".cpp")}
        for stem in sorted(stems - named):
            faults.append(f"docs/ARCHITECTURE.md: {own}/{stem} is not in the table of its platform")
        for stem in sorted(named - stems):
            faults.append(f"docs/ARCHITECTURE.md: {own}/{stem}, in the table, is no file of the platform")
    return faults


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "src")
    faults = []
    edges = {}
    components = {}  # per implementation directory: component -> components it includes
    for path in sorted(p for p in src.rglob("*") if p.suffix in (".h", ".cpp")):
        own = path.parent.relative_to(src).as_posix()
        if own not in RANK and own not in IMPLEMENTATIONS:
            faults.append(f"{path.relative_to(src)}: directory {own} is not on the ladder")
            continue
        text = path.read_text(errors="replace")
        lines = text.count("\n")
        if lines > MAX_LINES:
            faults.append(f"{path.relative_to(src)}: {lines} lines, more than {MAX_LINES}")
        for name in INCLUDE.findall(text):
            if not (src / name).is_file():
                continue  # made by the build (the version header), no layer's
            used = pathlib.PurePosixPath(name).parent.as_posix()
            if used not in RANK and used not in IMPLEMENTATIONS:
                continue  # its own files report a directory off the ladder
            if not allowed(own, used):
                faults.append(f"{path.relative_to(src)}: includes {name}, above its layer")
            if used != own:
                edges.setdefault(own, set()).add(used)
            elif own in COMPONENT_DIRS:
                used_stem = pathlib.PurePosixPath(name).stem
                if used_stem != path.stem:
                    components.setdefault(own, {}).setdefault(path.stem, set()).add(used_stem)
    cycle = find_cycle(edges)
    if cycle:
        faults.append("directories include each other: " + " -> ".join(cycle))
    for own, graph in sorted(components.items()):
        cycle = find_cycle(graph)
        if cycle:
            faults.append(f"components of {own} include each other: " + " -> ".join(cycle))
    faults += check_architecture_page(src)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("layers: " + " < ".join("/".join(layer) for layer in LADDER) + "; platform/host, platform/dos on the seam")
    return 0


if __name__ == "__main__":
    sys.exit(main())
