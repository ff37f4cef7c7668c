#!/usr/bin/env python3
"""Runs the end-to-end scenarios (*.scn, format in README.md) against the host build.

    run.py --program PATH [--faults PATH] [--only NAME]... DIR

Each scenario gets fresh drives in a temporary directory (TARVEX_DRIVES maps
each letter onto one), the program runs with its working directory at the
scenario's start directory, and its standard output, exit code and the drives
afterwards are compared with the scenario's expectations.
"""

import argparse
import contextlib
import difflib
import fnmatch
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import skips  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import catalogues  # noqa: E402

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

BANNER = b"\r\nTarvex v1.2 (c) 2026 The Tarvex developers\r\n"
CATALOGUES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "catalogues")
# The variables that choose a language: none reaches a run but the
# scenario's own.
LOCALE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")
PLACE = b"SSSS:OOOO"
PLACE_RE = rb"[0-9A-F]{4}:[0-9A-F]{4}"
NO_EOL = "<no-eol>"
DEFAULT_DATE = (2001, 2, 3, 4, 5, 6)
MARKS = {"host-only", "root"}
# The host directory of a DOS directory of the scenario's drives, in a
# drive list, the parameters and standard error: <host:D:\> or <host:C:\WORK>.
HOST_DIR = re.compile(r"<host:([A-Z]):(\\[^>]*)>")
TIMEOUT = 60


class FormatError(Exception):
    pass


# ---------------------------------------------------------------- parsing

def tokenize(text, where):
    """Splits on blanks; a token that starts with a double quote runs to its closing quote."""
    tokens, i, n = [], 0, len(text)
    while i < n:
        if text[i].isspace():
            i += 1
            continue
        if text[i] == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            if j >= n:
                raise FormatError(f"{where}: unterminated string")
            tokens.append(text[i:j + 1])
            i = j + 1
        else:
            j = i
            while j < n and not text[j].isspace():
                j += 1
            tokens.append(text[i:j])
            i = j
    return tokens


def unquote(token, where):
    if len(token) < 2 or token[0] != '"' or token[-1] != '"':
        raise FormatError(f"{where}: expected a quoted string, got {token!r}")
    body, out, i = token[1:-1], bytearray(), 0
    simple = {"r": 13, "n": 10, "t": 9, "\\": 92, '"': 34, "0": 0}
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("latin-1")
            i += 1
            continue
        e = body[i + 1:i + 2]
        if e in simple:
            out.append(simple[e])
            i += 2
        elif e == "x" and re.fullmatch(r"[0-9A-Fa-f]{2}", body[i + 2:i + 4]):
            out.append(int(body[i + 2:i + 4], 16))
            i += 4
        else:
            raise FormatError(f"{where}: bad escape in {token!r}")
    return bytes(out)


_pattern_cache = {}


def pattern_bytes(size, seed):
    """Byte i is (seed + i + i div 251) mod 256: no period a block size could hide."""
    key = (size, seed)
    if key not in _pattern_cache:
        base = bytes(range(256)) * 2
        rows, rest = divmod(size, 251)
        parts = []
        for r in range(rows + 1):
            start = (seed + 252 * r) % 256
            parts.append(base[start:start + (251 if r < rows else rest)])
        _pattern_cache[key] = b"".join(parts)
    return _pattern_cache[key]


def parse_dos_path(text, where):
    """'C:\\A\\B.TXT' -> ('C', ('A', 'B.TXT'), False); a closing backslash marks a directory."""
    m = re.fullmatch(r"([A-Z]):\\(.*)", text)
    if not m:
        raise FormatError(f"{where}: {text!r} is not a full path like C:\\DIR\\FILE")
    rest = m.group(2)
    is_dir = rest == "" or rest.endswith("\\")
    rest = rest[:-1] if rest.endswith("\\") else rest
    comps = tuple(rest.split("\\")) if rest else ()
    if "" in comps:
        raise FormatError(f"{where}: empty component in {text!r}")
    return m.group(1), comps, is_dir


def dos_name(letter, comps, is_dir=False):
    text = letter + ":\\" + "\\".join(comps)
    return text + "\\" if is_dir and comps else text


def parse_date(tokens, where):
    d, t = tokens
    m1 = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)", d)
    m2 = re.fullmatch(r"(\d\d):(\d\d):(\d\d)", t)
    if not (m1 and m2):
        raise FormatError(f"{where}: bad date {d} {t}")
    return tuple(int(x) for x in m1.groups() + m2.groups())


def packed(date):
    y, mo, d, h, mi, s = date
    return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s // 2)


def show_packed(value):
    if value is None:
        return "none"
    date, tm = value >> 16, value & 0xFFFF
    return "%04d-%02d-%02d %02d:%02d:%02d" % (
        (date >> 9) + 1980, (date >> 5) & 15, date & 31, tm >> 11, (tm >> 5) & 63, (tm & 31) * 2)


class FileSpec:
    def __init__(self, content, ro, date, like=None):
        self.content, self.ro, self.date, self.like = content, ro, date, like

    @property
    def date_or_default(self):
        # Every file gets a known date, so that a kept or a lost date shows.
        return self.date if self.date is not None else DEFAULT_DATE


class Tree:
    """One side of a scenario: directories (roots excepted) and files, keyed by (letter, comps)."""

    def __init__(self):
        self.dirs = set()
        self.files = {}
        self.unchanged = set()  # after only: drives expected as they were before
        self.all_unchanged = False

    def add_dir(self, letter, comps):
        for k in range(1, len(comps) + 1):
            self.dirs.add((letter, comps[:k]))

    def letters(self):
        return {l for l, _ in self.dirs} | {l for l, _ in self.files} | self.unchanged


def parse_tree(lines, where, after):
    tree = Tree()
    for lineno, line in lines:
        here = f"{where}:{lineno}"
        tokens = tokenize(line, here)
        if after and tokens == ["unchanged"]:
            tree.all_unchanged = True
            continue
        if after and len(tokens) == 2 and re.fullmatch(r"[A-Z]:", tokens[0]) and tokens[1] == "unchanged":
            tree.unchanged.add(tokens[0][0])
            continue
        # A host name with blanks, which no DOS name has, is written quoted.
        path = unquote(tokens[0], here).decode("latin-1") if tokens[0].startswith('"') else tokens[0]
        letter, comps, is_dir = parse_dos_path(path, here)
        if is_dir:
            if len(tokens) != 1:
                raise FormatError(f"{here}: a directory line holds only the path")
            tree.add_dir(letter, comps)
            continue
        rest = tokens[1:]
        like = None
        if not rest:
            raise FormatError(f"{here}: a file needs contents")
        if rest[0].startswith('"'):
            content, rest = unquote(rest[0], here), rest[1:]
        elif rest[0] == "empty":
            content, rest = b"", rest[1:]
        elif rest[0] == "pattern":
            if len(rest) < 3 or not rest[1].isdigit() or not rest[2].isdigit() or int(rest[2]) > 255:
                raise FormatError(f"{here}: pattern SIZE SEED (seed 0 to 255)")
            content, rest = pattern_bytes(int(rest[1]), int(rest[2])), rest[3:]
        elif rest[0] == "like" and after:
            if len(rest) < 2:
                raise FormatError(f"{here}: like PATH")
            like_letter, like_comps, like_dir = parse_dos_path(rest[1], here)
            if like_dir:
                raise FormatError(f"{here}: like names a file")
            content, like, rest = None, (like_letter, like_comps), rest[2:]
        else:
            raise FormatError(f"{here}: unknown contents {rest[0]!r}")
        ro, date = False, None
        while rest:
            if rest[0] == "ro":
                ro, rest = True, rest[1:]
            elif len(rest) >= 2 and re.fullmatch(r"\d{4}-\d\d-\d\d", rest[0]):
                date, rest = parse_date(rest[:2], here), rest[2:]
            else:
                raise FormatError(f"{here}: unknown flag {rest[0]!r}")
        if not comps:
            raise FormatError(f"{here}: a file needs a name")
        tree.add_dir(letter, comps[:-1])
        tree.files[(letter, comps)] = FileSpec(content, ro, date, like)
    return tree


class Scenario:
    def __init__(self, name, title, source):
        self.name, self.title, self.source = name, title, source
        self.marks = set()
        self.faults = None
        self.drives = set()
        self.missing = set()
        self.alias = {}       # letter -> (letter, comps) of the directory it shares
        self.tmpfs = []       # ((letter, comps), size)
        self.immutable = []   # (letter, comps)
        self.start = ("C", ())
        self.args = ""
        self.argv = None      # the host's arguments as given, blanks and all
        self.drive_list = None  # TARVEX_DRIVES as given, in place of the runner's
        self.stdin = b""
        self.stdout_full = False
        self.lang = None       # the user's language, "de": the shipped catalogue's
        self.catalogue = None  # a catalogue of catalogues/ in its place
        self.exit = None
        self.before = Tree()
        self.output = None    # (banner, [lines])
        self.line_end = b"\r\n"
        self.stderr = []      # lines, each ending in LF
        self.after = None
        self.given = set()    # keys given in this scenario's own text

    def copy(self, name, title, source):
        other = Scenario(name, title, source)
        for k, v in self.__dict__.items():
            if k not in ("name", "title", "source", "given"):
                setattr(other, k, v.copy() if isinstance(v, (set, dict, list)) else v)
        return other


KEY_FIELDS = {
    "marks": "marks", "faults": "faults", "drives": "drives", "missing": "missing",
    "alias": "alias", "tmpfs": "tmpfs", "immutable": "immutable", "start": "start",
    "args": "args", "argv": "argv", "stdin": "stdin", "stdout": "stdout_full", "exit": "exit",
    "drive-list": "drive_list", "lang": "lang", "catalogue": "catalogue",
}


def parse_key(sc, key, value, here):
    value = value.strip()
    if key not in KEY_FIELDS:
        raise FormatError(f"{here}: unknown key {key!r}")
    if key not in sc.given:
        # A key given in a variant replaces the base's value, lists included.
        sc.given.add(key)
        field = KEY_FIELDS[key]
        setattr(sc, field, getattr(Scenario("", "", ""), field))
    if not value and key in ("marks", "faults", "drives", "missing", "alias", "tmpfs",
                             "immutable", "args"):
        return
    if key == "marks":
        for m in value.split():
            if m not in MARKS:
                raise FormatError(f"{here}: unknown mark {m!r}")
            sc.marks.add(m)
    elif key == "faults":
        sc.faults = value.strip()
    elif key == "drives":
        for d in value.split():
            if not re.fullmatch(r"[A-Z]", d):
                raise FormatError(f"{here}: drive letters A to Z")
            sc.drives.add(d)
    elif key == "missing":
        for d in value.split():
            if not re.fullmatch(r"[A-Z]", d):
                raise FormatError(f"{here}: drive letters A to Z")
            sc.missing.add(d)
    elif key == "alias":
        parts = value.split()
        if len(parts) != 2 or not re.fullmatch(r"[A-Z]", parts[0]):
            raise FormatError(f"{here}: alias LETTER DIRECTORY")
        letter, comps, _ = parse_dos_path(parts[1], here)
        sc.alias[parts[0]] = (letter, comps)
    elif key == "tmpfs":
        parts = value.split()
        if len(parts) != 2 or not re.fullmatch(r"\d+[kKmM]?", parts[1]):
            raise FormatError(f"{here}: tmpfs DIRECTORY SIZE (such as 64k)")
        letter, comps, _ = parse_dos_path(parts[0] + ("\\" if parts[0].endswith(":") else ""), here)
        sc.tmpfs.append(((letter, comps), parts[1]))
    elif key == "immutable":
        letter, comps, _ = parse_dos_path(value.strip(), here)
        sc.immutable.append((letter, comps))
    elif key == "start":
        letter, comps, _ = parse_dos_path(value.strip(), here)
        sc.start = (letter, comps)
    elif key == "args":
        sc.args = value
    elif key == "argv":
        sc.argv = [unquote(t, here) for t in tokenize(value, here)]
    elif key == "drive-list":
        sc.drive_list = value
    elif key == "stdin":
        sc.stdin = unquote(value.strip(), here)
    elif key == "stdout":
        if value.strip() != "full":
            raise FormatError(f"{here}: stdout: full")
        sc.stdout_full = True
    elif key == "lang":
        if not re.fullmatch(r"[a-z]{2}", value):
            raise FormatError(f"{here}: lang: a language's two letters, such as de")
        sc.lang = value
    elif key == "catalogue":
        if not os.path.isfile(os.path.join(CATALOGUES, value + ".nls")):
            raise FormatError(f"{here}: catalogue: no catalogues/{value}.nls")
        sc.catalogue = value
    elif key == "exit":
        if not value.strip().isdigit():
            raise FormatError(f"{here}: exit code expected")
        sc.exit = int(value)


def shown_path(path):
    """A scenario file as messages name it: from the top of the repository,
    so that FILE:LINE leads an editor to the case."""
    relative = os.path.relpath(os.path.abspath(path), REPO)
    return path if relative.startswith("..") else relative


def parse_file(path, shown=None):
    """The scenarios of a file; `shown` is the file that messages name, where
    the one read is a copy of it with the same lines."""
    shown = shown_path(shown or path)
    with open(path, encoding="latin-1") as f:
        raw = f.read().split("\n")
    scenarios, base, sc, section, body = [], None, None, None, []

    def close_section():
        nonlocal section, body
        if section is None:
            return
        kind, where = section
        if kind in ("output", "output exact", "output lf", "stderr"):
            # "#" starts a comment here too; "|" keeps a line that must begin with "#".
            lines = [l[1:] if l.startswith("|") else l for _, l in body if not l.startswith("#")]
            while lines and lines[-1] == "":
                lines.pop()
            if kind == "stderr":
                sc.stderr = lines
            else:
                sc.output = (kind == "output", lines)
                sc.line_end = b"\n" if kind == "output lf" else b"\r\n"
        else:
            lines = [(n, l) for n, l in body if l.strip() and not l.lstrip().startswith("#")]
            tree = parse_tree(lines, where, kind == "after")
            if kind == "before":
                sc.before = tree
            else:
                sc.after = tree
        section, body = None, []

    for lineno, line in enumerate(raw, 1):
        line = line.rstrip("\r")
        here = f"{shown}:{lineno}"
        m = re.match(r"^(===|\+\+\+)\s*([A-Za-z0-9_.-]+)\s*:\s*(.*)$", line)
        if m:
            close_section()
            if m.group(1) == "===":
                sc = Scenario(m.group(2), m.group(3), here)
                base = sc
            else:
                if base is None:
                    raise FormatError(f"{here}: a variant needs a scenario before it")
                sc = base.copy(m.group(2), m.group(3), here)
            scenarios.append(sc)
            continue
        if line.startswith("==="):
            raise FormatError(f"{here}: expected '=== name: title'")
        if line.startswith("---"):
            close_section()
            kind = line[3:].strip()
            if kind not in ("before", "after", "output", "output exact", "output lf", "stderr"):
                raise FormatError(f"{here}: unknown section {kind!r}")
            if sc is None:
                raise FormatError(f"{here}: section outside a scenario")
            section = (kind, shown)
            continue
        if section is not None:
            body.append((lineno, line))
            continue
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if sc is None:
            raise FormatError(f"{here}: text before the first scenario")
        km = re.match(r"^([a-z-]+):(.*)$", line)
        if not km:
            raise FormatError(f"{here}: expected 'key: value'")
        parse_key(sc, km.group(1), km.group(2).strip(), here)
    close_section()
    for sc in scenarios:
        check_scenario(sc)
    return scenarios


def check_scenario(sc):
    where = sc.source
    if sc.exit is None:
        raise FormatError(f"{where}: {sc.name} has no exit code")
    if sc.output is None and not sc.stdout_full:
        raise FormatError(f"{where}: {sc.name} has no output section")
    if sc.output is not None and sc.stdout_full:
        raise FormatError(f"{where}: {sc.name}: with stdout: full no output can be compared")
    host_only = [k for k, used in (("tmpfs", sc.tmpfs), ("immutable", sc.immutable),
                                   ("alias", sc.alias), ("missing", sc.missing),
                                   ("stdout", sc.stdout_full), ("argv", sc.argv is not None),
                                   ("drive-list", sc.drive_list is not None),
                                   ("a host directory in args", HOST_DIR.search(sc.args)),
                                   ("output lf", sc.line_end == b"\n")) if used]
    if any(p.startswith(">") for p in sc.args.split()):
        host_only.append("a parameter starting with '>'")
    if host_only and "host-only" not in sc.marks:
        raise FormatError(f"{where}: {sc.name} uses {', '.join(host_only)}: mark it host-only")
    if (sc.tmpfs or sc.immutable) and "root" not in sc.marks:
        raise FormatError(f"{where}: {sc.name}: tmpfs and immutable need the root mark")
    for letter in sc.alias:
        if letter in sc.before.letters() or (sc.after and letter in sc.after.letters()):
            raise FormatError(f"{where}: {sc.name}: an alias drive has no tree of its own")


# ---------------------------------------------------------------- running

def drive_letters(sc):
    letters = set(sc.drives) | sc.before.letters() | {sc.start[0]} | set(sc.alias)
    letters |= {l for (l, _), _ in sc.tmpfs} | {l for l, _ in sc.immutable}
    letters |= {l for l, _ in sc.alias.values()}
    if sc.after:
        letters |= sc.after.letters()
    return letters - sc.missing


def structural_dirs(sc):
    """Directories every tree holds without saying so: the start, mount points, shared places."""
    dirs = [sc.start] + [p for p, _ in sc.tmpfs] + list(sc.alias.values()) + list(sc.immutable)
    return {(l, c) for l, c in dirs if c}


def host_path(roots, letter, comps):
    return os.path.join(roots[letter], *comps)


def with_host_dirs(text, mapping):
    return HOST_DIR.sub(lambda m: host_path(mapping, m.group(1), tuple(c for c in m.group(2).split("\\") if c)),
                        text)


def build_before(sc, roots, mounts):
    tree = sc.before
    dirs = set(tree.dirs)
    for l, c in structural_dirs(sc):
        for k in range(1, len(c) + 1):
            dirs.add((l, c[:k]))
    tmpfs = {p: size for p, size in sc.tmpfs}
    for letter, root in roots.items():
        os.mkdir(root)
        if (letter, ()) in tmpfs:
            mount_tmpfs(root, tmpfs[(letter, ())], mounts)
    for letter, comps in sorted(dirs, key=lambda d: (d[0], len(d[1]), d[1])):
        if letter not in roots:
            continue
        p = host_path(roots, letter, comps)
        os.mkdir(p)
        if (letter, comps) in tmpfs:
            mount_tmpfs(p, tmpfs[(letter, comps)], mounts)
    for (letter, comps), entry in tree.files.items():
        p = host_path(roots, letter, comps)
        with open(p, "wb") as f:
            f.write(entry.content)
        t = time.mktime(entry.date_or_default + (0, 0, -1))
        os.utime(p, (t, t))
        os.chmod(p, 0o444 if entry.ro else 0o644)


def mount_tmpfs(path, size, mounts):
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", path],
                   check=True, capture_output=True)
    mounts.append(path)


def scan(roots):
    found = Tree()
    for letter, root in roots.items():
        for dirpath, dirnames, filenames in os.walk(root):
            rel = os.path.relpath(dirpath, root)
            base = () if rel == "." else tuple(rel.split(os.sep))
            for d in dirnames:
                found.dirs.add((letter, base + (d,)))
            for name in filenames:
                p = os.path.join(dirpath, name)
                st = os.lstat(p)
                if not stat.S_ISREG(st.st_mode):
                    found.dirs.add((letter, base + ("<not a file> " + name,)))
                    continue
                with open(p, "rb") as f:
                    content = f.read()
                lt = time.localtime(st.st_mtime)
                date = packed((lt.tm_year, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec))
                found.files[(letter, base + (name,))] = FileSpec(content, not st.st_mode & 0o200, date)
    return found


def expected_after(sc, letters):
    """The tree the scenario expects afterwards; dates packed, None where not checked."""
    before = sc.before
    after = sc.after
    if after is None:
        after = Tree()
        after.all_unchanged = True
    unchanged = set(letters) if after.all_unchanged else after.unchanged
    exp = Tree()
    for l, c in structural_dirs(sc):
        exp.add_dir(l, c)
    for letter in unchanged:
        exp.dirs |= {d for d in before.dirs if d[0] == letter}
        for key, entry in before.files.items():
            if key[0] == letter:
                exp.files[key] = FileSpec(entry.content, entry.ro, packed(entry.date_or_default))
    exp.dirs |= after.dirs
    for key, entry in after.files.items():
        if entry.like is not None:
            src = before.files.get(entry.like)
            if src is None:
                raise FormatError(f"{sc.source}: {sc.name}: like {dos_name(*entry.like)}: "
                                  "no such file before")
            date = entry.date if entry.date is not None else src.date_or_default
            exp.files[key] = FileSpec(src.content, entry.ro, packed(date))
        else:
            exp.files[key] = FileSpec(entry.content, entry.ro,
                                      packed(entry.date) if entry.date else None)
    return exp


def describe_content(data):
    if len(data) <= 60:
        return repr(data)
    return f"{len(data)} bytes"


def compare_trees(exp, got):
    problems = []
    for d in sorted(exp.dirs - got.dirs):
        problems.append(f"missing directory {dos_name(*d, True)}")
    for d in sorted(got.dirs - exp.dirs):
        problems.append(f"unexpected directory {dos_name(*d, True)}")
    for key in sorted(set(exp.files) - set(got.files)):
        problems.append(f"missing file {dos_name(*key)} ({describe_content(exp.files[key].content)})")
    for key in sorted(set(got.files) - set(exp.files)):
        problems.append(f"unexpected file {dos_name(*key)} ({describe_content(got.files[key].content)})")
    for key in sorted(set(exp.files) & set(got.files)):
        e, g = exp.files[key], got.files[key]
        name = dos_name(*key)
        if e.content != g.content:
            if len(e.content) <= 60 and len(g.content) <= 60:
                problems.append(f"{name}: contents {g.content!r}, expected {e.content!r}")
            else:
                first = next((i for i, (a, b) in enumerate(zip(e.content, g.content)) if a != b),
                             min(len(e.content), len(g.content)))
                problems.append(f"{name}: {len(g.content)} bytes, expected {len(e.content)}; "
                                f"first difference at byte {first}")
        if e.ro != g.ro:
            problems.append(f"{name}: {'read-only' if g.ro else 'writable'}, "
                            f"expected {'read-only' if e.ro else 'writable'}")
        if e.date is not None and e.date != g.date:
            problems.append(f"{name}: date {show_packed(g.date)}, expected {show_packed(e.date)}")
    return problems


def expected_output(sc):
    banner, lines = sc.output
    parts = [BANNER] if banner else []
    for line in lines:
        if line.endswith(NO_EOL):
            parts.append(line[:-len(NO_EOL)].encode("latin-1"))
        else:
            parts.append(line.encode("latin-1") + sc.line_end)
    return b"".join(parts)


def output_matches(expected, actual):
    pattern = PLACE_RE.join(re.escape(p) for p in expected.split(PLACE))
    return re.fullmatch(pattern, actual, re.S) is not None


def output_diff(expected, actual):
    def visible(line):
        return "".join(chr(b) if 32 <= b < 127 or b >= 160 else
                       {13: "\\r", 10: "\\n"}.get(b, "\\x%02x" % b) for b in line)

    def lines(data):
        return [visible(l) for l in data.splitlines(keepends=True)]
    diff = difflib.unified_diff(lines(expected), lines(actual), "expected", "actual", lineterm="", n=2)
    return ["output differs:"] + ["  " + l for l in diff]


def catalogue_mo(name, directory):
    """catalogues/NAME.nls, a DOS catalogue, as the Linux build's tarvex.mo in
    `directory`: each line's text under its message's context and English
    text (po/tarvex.pot), byte for byte, whatever it holds."""
    english = {e.context: e.msgid for e in catalogues.messages(catalogues.read_po(os.path.join(REPO, "po", "tarvex.pot")))}
    with open(os.path.join(CATALOGUES, name + ".nls"), "rb") as f:
        lines = catalogues.read_nls(f.read())
    pairs = [(context.encode() + b"\4" + english[context].encode(), text) for context, text in lines.items()
             if context in english]
    os.makedirs(directory)
    catalogues.write_mo(os.path.join(directory, "tarvex.mo"), pairs)


def run_scenario(sc, args):
    if "root" in sc.marks and os.geteuid() != 0:
        return skips.verdict("needs root")
    program = args.program
    if sc.catalogue is not None and sc.lang is None:
        raise FormatError(f"{sc.source}: {sc.name}: catalogue: needs lang:")
    if sc.faults is not None:
        if not args.faults:
            return skips.verdict("needs the fault build (--faults)")
        program = args.faults
    letters = drive_letters(sc)
    work = tempfile.mkdtemp(prefix="tarvex-scn-")
    mounts, frozen = [], []
    try:
        roots = {l: os.path.join(work, "drive_" + l) for l in sorted(letters) if l not in sc.alias}
        build_before(sc, roots, mounts)
        mapping = dict(roots)
        for letter, (l, c) in sc.alias.items():
            mapping[letter] = host_path(roots, l, c)
        for letter in sc.missing:
            mapping[letter] = os.path.join(work, "not_there_" + letter)
        for l, c in sc.immutable:
            p = host_path(roots, l, c)
            subprocess.run(["chattr", "+i", p], check=True, capture_output=True)
            frozen.append(p)

        env = {k: v for k, v in os.environ.items() if not k.startswith("TARVEX_") and k not in LOCALE_VARIABLES}
        env["TARVEX_DRIVES"] = (";".join(f"{l}={mapping[l]}" for l in sorted(mapping)) if sc.drive_list is None
                                else with_host_dirs(sc.drive_list, mapping))
        if sc.lang is not None:
            env["LANG"] = f"{sc.lang}_{sc.lang.upper()}.UTF-8"
            env["TARVEX_LOCALEDIR"] = args.locales
            if sc.catalogue is not None:
                env["TARVEX_LOCALEDIR"] = os.path.join(work, "locale")
                catalogue_mo(sc.catalogue, os.path.join(work, "locale", sc.lang, "LC_MESSAGES"))
        if sc.faults is not None:
            env["TARVEX_FAULTS"] = sc.faults
        stdin_path = os.path.join(work, "stdin")
        with open(stdin_path, "wb") as f:
            f.write(sc.stdin)
        args = ([with_host_dirs(a.decode("latin-1"), mapping) for a in sc.argv] if sc.argv is not None else
                with_host_dirs(sc.args, mapping).split())
        argv = [os.fsencode(program)] + [a.encode("latin-1") for a in args]
        cwd = host_path(mapping, *sc.start)
        with open(stdin_path, "rb") as fin, \
                (open("/dev/full", "wb") if sc.stdout_full else contextlib.nullcontext()) as fout:
            try:
                proc = subprocess.run(argv, cwd=cwd, env=env, stdin=fin,
                                      stdout=fout if fout else subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                return "FAIL", [f"no end after {TIMEOUT} seconds"]
        problems = []
        if proc.returncode != sc.exit:
            problems.append(f"exit code {proc.returncode}, expected {sc.exit}")
        if sc.output is not None:
            expected = expected_output(sc)
            if not output_matches(expected, proc.stdout):
                problems += output_diff(expected, proc.stdout)
        expected_err = "".join(with_host_dirs(line, mapping) + "\n" for line in sc.stderr).encode("latin-1")
        if proc.stderr != expected_err:
            problems.append("standard error differs:")
            problems += ["  " + l for l in difflib.unified_diff(
                expected_err.decode("latin-1").splitlines(), proc.stderr.decode("latin-1", "replace").splitlines(),
                "expected", "actual", lineterm="", n=1)]
        for frozen_path in reversed(frozen):
            subprocess.run(["chattr", "-i", frozen_path], capture_output=True)
        frozen.clear()
        problems += compare_trees(expected_after(sc, set(roots)), scan(roots))
        return ("FAIL" if problems else "PASS"), problems
    finally:
        for p in reversed(frozen):
            subprocess.run(["chattr", "-i", p], capture_output=True)
        for p in reversed(mounts):
            if subprocess.run(["umount", p], capture_output=True).returncode != 0:
                subprocess.run(["umount", "-l", p], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True, help="the tarvex program")
    ap.add_argument("--faults", help="the fault-injecting build, tarvex_faults")
    ap.add_argument("--locales", help="the locale directory of the built catalogues (default: locale beside --program)")
    ap.add_argument("--only", action="append", default=[],
                    help="run only scenarios whose name (or file name) matches; a glob, repeatable")
    ap.add_argument("dir", help="directory of *.scn files")
    args = ap.parse_args()
    args.program = os.path.abspath(args.program)
    args.locales = os.path.abspath(args.locales or os.path.join(os.path.dirname(args.program), "locale"))
    if args.faults:
        args.faults = os.path.abspath(args.faults)
        if not os.path.exists(args.faults):
            print(f"note: fault build {args.faults} not found; fault scenarios are skipped")
            args.faults = None

    scenarios, names = [], set()
    try:
        for fn in sorted(os.listdir(args.dir)):
            if fn.endswith(".scn"):
                for sc in parse_file(os.path.join(args.dir, fn)):
                    if sc.name in names:
                        raise FormatError(f"{sc.source}: scenario name {sc.name} used twice")
                    names.add(sc.name)
                    sc.file = fn[:-4]
                    scenarios.append(sc)
    except FormatError as e:
        print(f"scenario format error: {e}")
        return 2
    if args.only:
        scenarios = [sc for sc in scenarios
                     if any(fnmatch.fnmatchcase(sc.name, p) or fnmatch.fnmatchcase(sc.file, p)
                            for p in args.only)]
        if not scenarios:
            print("no scenario matches --only")
            return 2

    def one(sc):
        try:
            return run_scenario(sc, args)
        except (FormatError, OSError, subprocess.CalledProcessError) as e:
            return "FAIL", [f"could not run: {e}"]

    return report(((sc, *one(sc)) for sc in scenarios), len(scenarios), "scenarios")


def report(results, total, label):
    """Prints a line per (scenario, verdict, notes) as each comes, then the
    totals; the exit status of a runner: 1 when any failed."""
    counts = {"PASS": 0, "FAIL": 0, "SKIP": 0}
    started = time.monotonic()
    for sc, verdict, notes in results:
        counts[verdict] += 1
        print(f"{verdict} {sc.name}: {sc.title}" + (f" ({notes[0]})" if verdict == "SKIP" else ""))
        if verdict == "FAIL":
            # Where the case is written, for a failure that names no line of its own.
            if getattr(sc, "source", None):
                print(f"    {sc.source}: the case")
            for n in notes:
                print("    " + n)
        sys.stdout.flush()
    took = time.monotonic() - started
    print(f"{total} {label}: {counts['PASS']} passed, {counts['FAIL']} failed, "
          f"{counts['SKIP']} skipped ({took:.1f} s)")
    return 1 if counts["FAIL"] else 0

if __name__ == "__main__":
    sys.exit(main())
