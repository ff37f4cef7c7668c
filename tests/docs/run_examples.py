#!/usr/bin/env python3
"""Runs every example of the user documentation against the built program.

The manual (docs/TARVEX.TXT), the man page (docs/tarvex.1) and README.md show
their examples as transcripts: a command, what the user types, the exact
output. This runner finds each transcript, runs it on a prepared tree and
compares, so that a change of behaviour breaks the documentation's test
rather than its readers. The forms it reads are described in README.md of
this directory. It also checks the documents' own form (79 columns and CR LF
for the manual, a man page that groff formats without a warning) and,
given a build directory, what `cmake --install` puts in place.

With --dos-program, the manual's DOS examples run instead against
TARVEX.COM in DOSBox, the DOS the manual is written for, or with
--machine freedos on the FreeDOS kernel in QEMU (tests/freedos).
"""
import argparse
import concurrent.futures
import difflib
import functools
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import skips  # noqa: E402

# The program's questions. What follows one on a transcript line is what the
# user typed; the program itself writes the question with one blank after it
# and no line end, so its next output follows on the same line.
QUESTIONS = ("<Y/N>", "<0/1/2>")

failures = []


def report(ok, name, details=""):
    print(("PASS " if ok else "FAIL ") + name)
    if not ok:
        failures.append(name)
        if details:
            print("\n".join("    " + l for l in details.rstrip("\n").split("\n")))


class FormatError(Exception):
    pass


# ---------------------------------------------------------------------------
# Transcripts: the output a reader sees, turned into standard input and the
# bytes the program writes.

def split_answers(lines, eol):
    """The expected output bytes and the standard input of one command.

    A line holding a question ends with the question and what was typed; on a
    terminal the typed line end moves the next output to a new line, while
    the program's own output goes straight on.
    """
    out, answers = [], []
    for line in lines:
        for question in QUESTIONS:
            at = line.find(question)
            if at >= 0:
                end = at + len(question)
                answers.append(line[end:].strip() + eol)
                out.append(line[:end] + " ")
                break
        else:
            out.append(line + eol)
    return "".join(out), "".join(answers)


def compare_output(expected, actual, eol):
    """None when they agree line by line (blanks at line ends aside), else a diff."""
    if eol == "\r\n":
        stray = re.sub("\r\n", "", actual)
        if "\r" in stray or "\n" in stray:
            return "the output has a line end other than CR LF:\n" + repr(actual)
    else:
        actual = actual.replace("\r\n", "\n")

    def lines(text):
        return [l.rstrip(" ") for l in text.split(eol)]

    if lines(expected) == lines(actual):
        return None
    diff = difflib.unified_diff(lines(expected), lines(actual), "documented", "actual", lineterm="", n=2)
    return "\n".join(diff)


# ---------------------------------------------------------------------------
# Drives of a DOS example: one host directory per drive letter.

class Drives:
    def __init__(self, base):
        self.base = base
        self.roots = {}

    def root(self, letter):
        if letter not in self.roots:
            path = os.path.join(self.base, "drive_" + letter)
            os.makedirs(path, exist_ok=True)
            self.roots[letter] = path
        return self.roots[letter]

    def host(self, dos_path):
        m = re.fullmatch(r"([A-Z]):\\(.*)", dos_path)
        if not m:
            raise FormatError("not a full DOS path: " + dos_path)
        parts = [p for p in m.group(2).split("\\") if p]
        return os.path.join(self.root(m.group(1)), *parts)

    def environment(self):
        return ";".join("%s=%s" % (l, r) for l, r in sorted(self.roots.items()))


def program_env(extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARVEX_")}
    env["LC_ALL"] = "C"
    env.update(extra or {})
    return env


def fresh_program(program, directory):
    """A copy of the program for one session: CLONE examples change it."""
    os.makedirs(directory, exist_ok=True)
    copy = os.path.join(directory, "tarvex")
    shutil.copy2(program, copy)
    return copy


def files_in(host_dir):
    return sorted(n for n in os.listdir(host_dir) if os.path.isfile(os.path.join(host_dir, n)))


# ---------------------------------------------------------------------------
# Name pattern tables, in the manual and in the man page:
#
#     Pattern    REPORT.TXT    A.C      README
#     -------    ----------    ---      ------
#     *.BAK      REPORT.BAK    A.BAK    README.BAK
#
# Each row is one wildcard run over the header's files into C:\DST with the
# row's pattern; each cell is the name the file has afterwards.

TABLE_HEAD = re.compile(r"^(\s*)Pattern(\s{2,}\S+)+\s*$")


def find_tables(lines):
    tables = []
    i = 0
    while i < len(lines):
        if TABLE_HEAD.match(lines[i]) and i + 1 < len(lines) and re.fullmatch(r"\s*-+(\s+-+)+\s*", lines[i + 1]):
            sources = lines[i].split()[1:]
            rows = []
            j = i + 2
            while j < len(lines) and lines[j].strip():
                cells = re.split(r"\s{2,}", lines[j].strip())
                if len(cells) != len(sources) + 1:
                    raise FormatError("pattern table row %r: %d cells for %d files" % (lines[j], len(cells) - 1, len(sources)))
                rows.append((cells[0], cells[1:]))
                j += 1
            tables.append((i + 1, sources, rows))
            i = j
        else:
            i += 1
    return tables


def on_disk(name):
    """The name a file gets from a new name as the program writes it:
    blanks at the end of its parts and a closing "." are dropped, as DOS does."""
    base, dot, ext = name.partition(".")
    base, ext = base.rstrip(" "), ext.rstrip(" ")
    return base + ("." + ext if ext else "")


def run_pattern_row(program, work, label, pattern, sources, results):
    drives = Drives(work)
    src, dst = drives.host("C:\\SRC"), drives.host("C:\\DST")
    os.makedirs(src)
    os.makedirs(dst)
    for name in sources:
        with open(os.path.join(src, name), "wb") as f:
            f.write(name.encode() + b"\r\n")
    p = subprocess.run([program, "C:\\SRC\\*.*", "C:\\DST\\" + pattern], cwd=drives.root("C"),
                       env=program_env({"TARVEX_DRIVES": drives.environment()}),
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    problems = pattern_row_problems(p.stdout, p.returncode, dst, sources, results)
    report(not problems, "%s: pattern %s" % (label, pattern), "\n".join(problems))


def pattern_row_problems(output, code, dst, sources, results):
    """A cell is the new name as the file's line shows it (blanks at its end
    aside); the file made has the name DOS makes of it."""
    out = output.decode("latin-1")
    problems = ["exit code %s, documented 0" % code] if code != 0 else []
    shown = {}
    for line in out.split("\r\n"):
        m = re.fullmatch(r"C:\\SRC\\(\S+)->C:\\DST\\(.+)", line)
        if m:
            shown[m.group(1)] = m.group(2).rstrip(" ")
    problems += ["%s: documented %s, the program shows %s" % (s, r, shown.get(s)) for s, r in zip(sources, results)
                 if shown.get(s) != r]
    if files_in(dst) != sorted(on_disk(r) for r in results):
        problems.append("C:\\DST holds %s" % ", ".join(files_in(dst)))
    if problems:
        problems.append("output:\n" + out.replace("\r\n", "\n"))
    return problems


def run_tables(program, tmp, label, lines):
    tables = find_tables(lines)
    for number, (line, sources, rows) in enumerate(tables):
        for index, (pattern, results) in enumerate(rows):
            work = os.path.join(tmp, "table%d_%d" % (number, index))
            run_pattern_row(program, work, "%s line %d" % (label, line), pattern, sources, results)
    return sum(len(rows) for _, _, rows in tables)


# ---------------------------------------------------------------------------
# The manual: DOS transcripts.
#
# The example tree is the block of full paths after the line that names the
# example tree. A transcript begins with a DOS prompt and TARVEX; its output
# follows at the prompt's indent; a note in square brackets gives the exit
# code and the files afterwards. Everything at the prompt's indent or deeper
# up to the next text with less indent is one session: its commands run one
# after the other on one tree and one copy of the program.

# A prompt names a directory and is followed by the command; the "->" of an
# output line is no prompt.
PROMPT = re.compile(r"^(\s+)([A-Z]:\\(?:[^>\s]*[^>\s-])?)>(\S*)(.*)$")
TREE_LINE = re.compile(r"^\s+([A-Z]:\\\S*)(\s+\(read-only\))?\s*$")


def check_manual_form(data, label):
    problems = []
    text = data.decode("latin-1")
    if re.search("\r(?!\n)|(?<!\r)\n", text):
        problems.append("a line end that is not CR LF")
    if not text.endswith("\r\n"):
        problems.append("the last line has no CR LF")
    for number, line in enumerate(text.split("\r\n"), 1):
        if len(line) > 79:
            problems.append("line %d has %d columns" % (number, len(line)))
        if re.search(r"[^\x20-\x7e]", line):
            problems.append("line %d holds a character other than printable ASCII" % number)
        if line != line.rstrip(" "):
            problems.append("line %d ends in blanks" % number)
    report(not problems, label + ": plain text, 79 columns, CR LF", "\n".join(problems))
    # The manual is a DOS user's: how the Linux build works is its man page's
    # business, and words that only that build needs are out of place here.
    strays = ["line %d: %s" % (number, ", ".join(sorted(set(m.group(0) for m in HOST_WORDS.finditer(line)))))
              for number, line in enumerate(text.split("\r\n"), 1) if HOST_WORDS.search(line)]
    report(not strays, label + ": nothing that only the Linux build needs", "\n".join(strays))


HOST_WORDS = re.compile(r"\b(FUSE|bindfs|fusefat|syncfs|fdatasync|SIG[A-Z]+|Debian|ACL|standard error|tmpfs)\b|/usr/|\.tarvex-")


def parse_tree(lines):
    for i, line in enumerate(lines):
        if "example tree" in line.lower():
            # The paths follow the end of the sentence that names the tree.
            j = i + 1
            while j < min(len(lines), i + 6) and not TREE_LINE.match(lines[j]):
                j += 1
            tree = []
            while j < len(lines) and TREE_LINE.match(lines[j]):
                m = TREE_LINE.match(lines[j])
                tree.append((m.group(1), bool(m.group(2))))
                j += 1
            if tree:
                return tree
    raise FormatError("no example tree: a line naming the example tree followed by its paths")


def build_tree(drives, tree):
    for path, read_only in tree:
        host = drives.host(path)
        if path.endswith("\\"):
            os.makedirs(host, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as f:
            f.write(path.rsplit("\\", 1)[1].encode() + b"\r\n")
        os.chmod(host, 0o444 if read_only else 0o644)


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


def parse_sessions(lines):
    """Sessions of (line number, directory, parameters, output lines, notes)."""
    sessions = []
    i = 0
    while i < len(lines):
        m = PROMPT.match(lines[i])
        if not m:
            i += 1
            continue
        indent = len(m.group(1))
        commands = []
        while i < len(lines):
            line = lines[i]
            if line.strip() and indent_of(line) < indent:
                break
            m = PROMPT.match(line)
            if m and len(m.group(1)) == indent:
                if m.group(3).upper() != "TARVEX":
                    raise FormatError("line %d: an example runs %s, not TARVEX" % (i + 1, m.group(3)))
                commands.append({"line": i + 1, "dir": m.group(2), "args": m.group(4).split(),
                                 "output": [], "notes": []})
                i += 1
                continue
            if not commands:
                break
            if line.strip().startswith("[") and indent_of(line) == indent:
                note = line.strip()
                while not note.endswith("]"):
                    i += 1
                    if i >= len(lines) or not lines[i].strip():
                        raise FormatError("line %d: a note in square brackets is not closed" % commands[-1]["line"])
                    note += " " + lines[i].strip()
                commands[-1]["notes"].append(note[1:-1])
                i += 1
                continue
            if commands[-1]["notes"] and line.strip():
                raise FormatError("line %d: output after a command's note" % (i + 1))
            commands[-1]["output"].append(line[indent:])
            i += 1
        for c in commands:
            while c["output"] and not c["output"][-1].strip():
                c["output"].pop()
        sessions.append(commands)
    return sessions


def parse_notes(notes, where):
    """The exit code and the directory checks of a command's notes."""
    code, checks = 0, []
    for note in notes:
        for clause in (c.strip() for c in note.split(";")):
            m = re.fullmatch(r"exit code (\d+)", clause)
            if m:
                code = int(m.group(1))
                continue
            m = re.fullmatch(r"([A-Z]:\\\S*) holds (.+)", clause)
            if m:
                names = [] if m.group(2) == "nothing" else [n.strip() for n in m.group(2).replace(" and ", ", ").split(",")]
                checks.append((m.group(1), sorted(names)))
                continue
            m = re.fullmatch(r"([A-Z]:\\\S*) does not exist", clause)
            if m:
                checks.append((m.group(1), None))
                continue
            raise FormatError("%s: a note this runner cannot check: %r" % (where, clause))
    return code, checks


def outcome_problems(drives, expected, code, checks, stdout, returncode):
    problems = []
    diff = compare_output(expected, stdout.decode("latin-1"), "\r\n")
    if diff:
        problems.append(diff)
    if returncode != code:
        problems.append("exit code %s, documented %d" % (returncode, code))
    for directory, names in checks:
        host = drives.host(directory)
        if names is None:
            if os.path.exists(host):
                problems.append("%s exists" % directory)
        elif not os.path.isdir(host):
            problems.append("%s does not exist" % directory)
        elif files_in(host) != names:
            problems.append("%s holds %s, documented %s" % (directory, ", ".join(files_in(host)) or "nothing",
                                                          ", ".join(names) or "nothing"))
    return problems


def run_manual(program, tmp, path, label):
    with open(path, "rb") as f:
        data = f.read()
    check_manual_form(data, label)
    lines = data.decode("latin-1").split("\r\n")
    tree = parse_tree(lines)
    sessions = parse_sessions(lines)
    for number, commands in enumerate(sessions):
        work = os.path.join(tmp, "manual%d" % number)
        drives = Drives(work)
        build_tree(drives, tree)
        copy = fresh_program(program, os.path.join(work, "program"))
        for c in commands:
            name = "%s line %d: %s" % (label, c["line"], " ".join(["TARVEX"] + c["args"]))
            code, checks = parse_notes(c["notes"], "%s line %d" % (label, c["line"]))
            expected, answers = split_answers(c["output"], "\r\n")
            cwd = drives.host(c["dir"])
            if not os.path.isdir(cwd):
                report(False, name, "the prompt's directory %s does not exist at this point" % c["dir"])
                continue
            p = subprocess.run([copy] + c["args"], cwd=cwd, input=answers.encode("latin-1"),
                               env=program_env({"TARVEX_DRIVES": drives.environment()}),
                               capture_output=True, timeout=60)
            problems = outcome_problems(drives, expected, code, checks, p.stdout, p.returncode)
            # The screen is DOS's. Beside the usage screen of TARVEX alone the
            # Linux build says on standard error how to begin there (the
            # scenarios check those lines); every other example adds nothing.
            if p.stderr and c["args"]:
                problems.append("standard error: " + p.stderr.decode("latin-1"))
            report(not problems, name, "\n".join(problems))
    tables = run_tables(program, tmp, label, lines)
    return sum(len(s) for s in sessions) + tables


# ---------------------------------------------------------------------------
# The manual's examples in DOSBox: each command is one DOSBox run on the
# session's drives, mounted from host directories, with the program, its
# input, output and exit code on a drive of their own. DOSBox's batch
# language finds the exit code with "if errorlevel", which holds for every
# code from N up: the first that holds, counting down, is the code.

DOSBOX_CONFIG = """[sdl]
fullscreen=false
output=surface
[dosbox]
memsize=16
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
xms=false
ems=false
umb=false
keyboardlayout=none
[autoexec]
"""
NOBODY = 65534
TOOL = "T"


def dos_batch(directory, args):
    letter, _, path = directory.partition(":")
    lines = ["@echo off", letter + ":", "cd " + path,
             (TOOL + ":\\TARVEX.COM " + " ".join(args)).rstrip() + " <%s:\\IN.TXT >%s:\\OUT.TXT" % (TOOL, TOOL)]
    lines += ["if errorlevel %d goto e%d" % (v, v) for v in range(255, -1, -1)]
    for v in range(255, -1, -1):
        lines += [":e%d" % v, "echo %d>%s:\\RC.TXT" % (v, TOOL), "goto end"]
    lines.append(":end")
    return "\r\n".join(lines) + "\r\n"


def in_dosbox(dosbox, work, drives, tooldir, directory, args, answers):
    """(exit code or None, output) of one run of the program in DOSBox."""
    for name in ("OUT.TXT", "RC.TXT"):
        if os.path.exists(os.path.join(tooldir, name)):
            os.remove(os.path.join(tooldir, name))
    with open(os.path.join(tooldir, "IN.TXT"), "wb") as f:
        f.write(answers.encode("latin-1"))
    with open(os.path.join(tooldir, "RUN.BAT"), "wb") as f:
        f.write(dos_batch(directory, args).encode("latin-1"))
    mounts = ["mount %s %s" % (l, r) for l, r in sorted(drives.roots.items())] + ["mount %s %s" % (TOOL, tooldir)]
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(DOSBOX_CONFIG + "\n".join(mounts + [TOOL + ":", "call %s:\\RUN.BAT" % TOOL, "exit"]) + "\n")
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TARVEX_", "SDL_"))}
    env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home)
    command = [dosbox, "-conf", conf]
    if os.geteuid() == 0:
        # Root's DOSBox would open read-only files for writing, as DOS does not.
        for dirpath, dirnames, filenames in os.walk(work):
            for name in [dirpath] + [os.path.join(dirpath, n) for n in filenames]:
                os.chown(name, NOBODY, NOBODY)
        command = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + command
    subprocess.run(command, env=env, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    code, output = None, b""
    if os.path.exists(os.path.join(tooldir, "RC.TXT")):
        text = open(os.path.join(tooldir, "RC.TXT"), "rb").read().strip()
        code = int(text) if text.isdigit() else None
    if os.path.exists(os.path.join(tooldir, "OUT.TXT")):
        output = open(os.path.join(tooldir, "OUT.TXT"), "rb").read()
    return code, output


def on_freedos(work, drives, tooldir, directory, args, answers):
    """(exit code or None, output) of one run on the FreeDOS kernel: the
    drives' folders are FAT disks for one boot, read back afterwards; the
    program is the tool directory's, written back (CLONE may change it)."""
    import machine
    box = os.path.join(work, "freedos")
    shutil.rmtree(box, ignore_errors=True)
    m = machine.Machine(box)
    for letter, root in sorted(drives.roots.items()):
        m.floppy(letter, root) if letter == "A" else m.hard_disk(letter, root)
    program = os.path.join(tooldir, "TARVEX.COM")
    with open(program, "rb") as f:
        m.put(machine.RUN_DIR + "/TARVEX.COM", f.read())
    [step] = m.run([machine.Step(("A:\\%s\\TARVEX.COM " % machine.RUN_DIR + " ".join(args)).rstrip(),
                                 directory, answers.encode("latin-1"))])
    for letter, root in drives.roots.items():
        m.read_back(letter, root)
    with open(program, "wb") as f:
        f.write(m.get(machine.RUN_DIR + "/TARVEX.COM") or b"")
    shutil.rmtree(box, ignore_errors=True)
    return step.code, step.output


def dos_session(dos_program, machine_run, where, work, tree, commands, label):
    results = []
    drives = Drives(work)
    build_tree(drives, tree)
    tooldir = os.path.join(work, "tool")
    os.makedirs(tooldir)
    shutil.copyfile(dos_program, os.path.join(tooldir, "TARVEX.COM"))
    for c in commands:
        name = "%s line %d %s: %s" % (label, c["line"], where, " ".join(["TARVEX"] + c["args"]))
        code, checks = parse_notes(c["notes"], "%s line %d" % (label, c["line"]))
        expected, answers = split_answers(c["output"], "\r\n")
        if not os.path.isdir(drives.host(c["dir"])):
            results.append((False, name, "the prompt's directory %s does not exist at this point" % c["dir"]))
            continue
        got, output = machine_run(work, drives, tooldir, c["dir"], c["args"], answers)
        problems = outcome_problems(drives, expected, code, checks, output, got)
        results.append((not problems, name, "\n".join(problems)))
    return results


def dos_pattern_row(dos_program, machine_run, where, work, label, pattern, sources, results):
    drives = Drives(work)
    build_tree(drives, [("C:\\SRC\\" + n, False) for n in sources] + [("C:\\DST\\", False)])
    tooldir = os.path.join(work, "tool")
    os.makedirs(tooldir)
    shutil.copyfile(dos_program, os.path.join(tooldir, "TARVEX.COM"))
    code, output = machine_run(work, drives, tooldir, "C:\\", ["C:\\SRC\\*.*", "C:\\DST\\" + pattern], "")
    problems = pattern_row_problems(output, code, drives.host("C:\\DST"), sources, results)
    return [(not problems, "%s %s: pattern %s" % (label, where, pattern), "\n".join(problems))]


def run_manual_dos(dos_program, machine_run, where, tmp, path, label):
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").split("\r\n")
    tree = parse_tree(lines)
    jobs = []
    for number, commands in enumerate(parse_sessions(lines)):
        jobs.append((dos_session, os.path.join(tmp, "dos%d" % number), tree, commands, label))
    for number, (line, sources, rows) in enumerate(find_tables(lines)):
        for index, (pattern, results) in enumerate(rows):
            jobs.append((dos_pattern_row, os.path.join(tmp, "dostable%d_%d" % (number, index)),
                         "%s line %d" % (label, line), pattern, sources, results))
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        futures = [pool.submit(job[0], dos_program, machine_run, where, *job[1:]) for job in jobs]
        for future in futures:
            for ok, name, details in future.result():
                report(ok, name, details)
    return len(jobs)


# ---------------------------------------------------------------------------
# Shell sessions: the man page's "$ " transcripts and README.md's blocks of
# commands with their output as comments. All commands of one document run
# in one bash, one after the other, as a reader who pastes them would.

def run_shell(commands, cwd, env, tmp, label):
    """commands: (where, command text, expected output lines)."""
    script = ["exec 2>&1", "__rc=0"]
    inputs = []
    for k, (where, text, output) in enumerate(commands):
        expected, answers = split_answers(output, "\n")
        stdin = os.path.join(tmp, "stdin%d" % k)
        with open(stdin, "w", encoding="latin-1") as f:
            f.write(answers)
        inputs.append(expected)
        # Each command sees the status of the one before it in $?, and its
        # output is cut from the next by a marker that no output holds.
        script.append("{ (exit $__rc); %s\n} <'%s'; __rc=$?; printf '\\036%d\\036'" % (text, stdin, k))
    path = os.path.join(tmp, "session.sh")
    with open(path, "w", encoding="latin-1") as f:
        f.write("\n".join(script) + "\n")
    p = subprocess.run(["bash", "--noprofile", "--norc", path], cwd=cwd, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=300)
    chunks = re.split("\x1e(\\d+)\x1e", p.stdout.decode("latin-1"))
    outputs = {int(chunks[i + 1]): chunks[i] for i in range(0, len(chunks) - 1, 2)}
    for k, (where, text, output) in enumerate(commands):
        name = "%s %s: %s" % (label, where, text)
        if k not in outputs:
            report(False, name, "the session ended before this command; its last output:\n" + chunks[-1])
            continue
        diff = compare_output(inputs[k], outputs[k], "\n")
        report(diff is None, name, diff or "")


def render_man(path, options=()):
    """The man page as a reader sees it: formatted text without emphasis."""
    p = subprocess.run(["groff", "-man", "-Tutf8", *options, path], capture_output=True)
    text = p.stdout.decode("utf-8")
    text = re.sub(".\x08", "", text)
    return re.sub("\x1b\\[[0-9;]*m", "", text)


def check_man_form(path, label):
    if shutil.which("groff") is None:
        report(False, label + ": groff", "groff is not installed (scripts/install-deps installs groff-base)")
        return False
    p = subprocess.run(["groff", "-man", "-ww", "-z", path], capture_output=True)
    report(p.returncode == 0 and not p.stderr, label + ": groff -man -ww -z reports nothing",
           p.stderr.decode("utf-8", "replace"))
    # What a reader copies from the page must be what they type: a character
    # outside ASCII that looks like one of it (a star, a hyphen, a quote that
    # an escape made) is refused. Hyphenation is off here, since the hyphens
    # it adds at line ends are the formatter's, and bullets do not look like
    # anything a command holds.
    strays = []
    for number, line in enumerate(render_man(path, ["-rHY=0"]).split("\n"), 1):
        odd = sorted(set(re.findall(r"[^\x00-\x7f]", line)) - {"\u2022"})
        if odd:
            strays.append("line %d: %s" % (number, " ".join("U+%04X %s" % (ord(c), c) for c in odd)))
    report(not strays, label + ": no character outside ASCII that stands for one in it", "\n".join(strays))
    if shutil.which("man"):
        p = subprocess.run(["man", "-l", path], capture_output=True, env=program_env({"MANPAGER": "cat", "PAGER": "cat"}))
        report(p.returncode == 0 and b"TARVEX" in p.stdout and not p.stderr, label + ": man -l renders it",
               p.stderr.decode("utf-8", "replace"))
    return True


def man_commands(text):
    lines = text.split("\n")
    commands = []
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s+)\$ (.*)$", lines[i])
        if not m:
            i += 1
            continue
        indent, where, command = len(m.group(1)), "line %d" % (i + 1), m.group(2).rstrip()
        output = []
        i += 1
        while i < len(lines):
            line = lines[i]
            if line.strip() and (indent_of(line) < indent or re.match(r"^\s+\$ ", line)):
                break
            output.append(line[indent:])
            i += 1
        while output and not output[-1].strip():
            output.pop()
        commands.append((where, command, output))
    return commands


def run_man(program, tmp, path, label):
    if not check_man_form(path, label):
        return 0
    text = render_man(path)
    commands = man_commands(text)
    work = os.path.join(tmp, "man")
    bindir = os.path.join(work, "bin")
    fresh_program(program, bindir)
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = program_env({"PATH": bindir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                       "HOME": home, "TMPDIR": work})
    run_shell(commands, home, env, work, label)
    return len(commands) + run_tables(program, tmp, label, text.split("\n"))


def readme_commands(text, label):
    """The commands of the sh blocks, each with the comment lines under it."""
    commands = []
    blocks = re.findall(r"^```(\w*)\n(.*?)^```\s*$", text, re.S | re.M)
    for number, (kind, body) in enumerate(blocks):
        if kind != "sh":
            # The opening block holds the two commands that build and test
            # everything (this test among them); other blocks show no run.
            if number > 0 and re.search(r"^\s*(\S*/)?tarvex\b", body, re.M):
                raise FormatError("%s: block %d runs tarvex but is no sh block, so it would not be checked" % (label, number + 1))
            continue
        for line in body.split("\n"):
            if not line.strip():
                continue
            if line.startswith("#"):
                if not commands:
                    raise FormatError("%s: block %d starts with a comment" % (label, number + 1))
                commands[-1][2].append(line[2:] if line.startswith("# ") else line[1:])
            else:
                commands.append(("block %d" % (number + 1), line, []))
    return commands


def run_readme(program, tmp, path, label):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    commands = readme_commands(text, label)
    # A fresh clone after ./demo: build-demo/tarvex exists.
    work = os.path.join(tmp, "readme")
    clone = os.path.join(work, "clone")
    fresh_program(program, os.path.join(clone, "build-demo"))
    scratch = os.path.join(work, "tmp")
    os.makedirs(scratch)
    env = program_env({"HOME": work, "TMPDIR": scratch})
    run_shell(commands, clone, env, work, label)
    return len(commands)


# ---------------------------------------------------------------------------

def check_install(build_dir, source_dir, tmp):
    os.makedirs(tmp)
    prefix = os.path.join(tmp, "prefix")
    p = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], capture_output=True, text=True)
    problems = []
    if p.returncode != 0:
        problems.append(p.stdout + p.stderr)
    program = os.path.join(prefix, "bin", "tarvex")
    if not os.access(program, os.X_OK):
        problems.append("no bin/tarvex")
    # The man page names the manual's place; the installed files are the documents as they are.
    for installed, source in (("share/man/man1/tarvex.1", "docs/tarvex.1"),
                              ("share/doc/tarvex/TARVEX.TXT", "docs/TARVEX.TXT")):
        path = os.path.join(prefix, *installed.split("/"))
        if not os.path.isfile(path):
            problems.append("no " + installed)
        elif open(path, "rb").read() != open(os.path.join(source_dir, *source.split("/")), "rb").read():
            problems.append(installed + " differs from " + source)
    if not problems:
        # The installed program still finds its defaults block: CLONE works on it.
        p = subprocess.run([program, "/N", "CLONE"], cwd=tmp, env=program_env(), capture_output=True, timeout=60)
        if p.returncode != 0 or b"CLONE successful" not in p.stdout:
            problems.append("CLONE on the installed program: exit code %d\n%s" % (p.returncode, p.stdout.decode("latin-1")))
        # The catalogues are in the prefix's share/locale, where the program
        # looks beside itself: LANG alone chooses one.
        p = subprocess.run([program, "/N", "CLONE"], cwd=tmp, env=program_env({"LANG": "es_ES.UTF-8", "LC_ALL": ""}),
                           capture_output=True, timeout=60)
        if p.returncode != 0 or "CLONE realizado".encode() not in p.stdout:
            problems.append("LANG=es_ES.UTF-8, CLONE on the installed program: %r" % p.stdout)
        if shutil.which("man"):
            p = subprocess.run(["man", "tarvex"], capture_output=True,
                               env=program_env({"MANPATH": os.path.join(prefix, "share", "man"), "MANPAGER": "cat"}))
            if p.returncode != 0 or b"TARVEX_DRIVES" not in p.stdout:
                problems.append("man tarvex with MANPATH=<prefix>/share/man: " + p.stderr.decode("utf-8", "replace"))
    report(not problems, "cmake --install: bin/tarvex, share/man/man1/tarvex.1, share/doc/tarvex/TARVEX.TXT, "
           "share/locale's catalogues, found by LANG",
           "\n".join(problems))


def check_versions(source_dir, version):
    """The version lines of the manual and the man page name the project's version."""
    short = ".".join(version.split(".")[:2])
    with open(os.path.join(source_dir, "docs", "TARVEX.TXT"), "rb") as f:
        title = f.read().split(b"\r\n", 1)[0].decode("latin-1").strip()
    with open(os.path.join(source_dir, "docs", "tarvex.1"), encoding="utf-8") as f:
        header = next((l for l in f if l.startswith(".TH ")), "")
    problems = []
    if title != "TARVEX v" + short:
        problems.append("docs/TARVEX.TXT's title line is %r, not TARVEX v%s" % (title, short))
    if '"Tarvex %s"' % short not in header:
        problems.append("docs/tarvex.1's .TH line %r does not name \"Tarvex %s\"" % (header.strip(), short))
    report(not problems, "the manual and the man page are of version %s" % version, "\n".join(problems))


def check_demo(source, tmp):
    """./demo shows each of its commands as a line for bash: pasted there,
    the line passes the program the very arguments that the demo passed.
    A stand-in program records them (TARVEX_DEMO_PROGRAM)."""
    os.makedirs(tmp)
    record = os.path.join(tmp, "record")
    stand_in = os.path.join(tmp, "stand-in")
    with open(stand_in, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\0" "$@" >> "%s"\nprintf "\\n" >> "%s"\n' % (record, record))
    os.chmod(stand_in, 0o755)
    p = subprocess.run([os.path.join(source, "demo")], capture_output=True, text=True, timeout=120,
                       env=dict(os.environ, TARVEX_DEMO_PROGRAM=stand_in))
    problems = [] if p.returncode == 0 else ["./demo: exit code %d, %s" % (p.returncode, p.stderr)]
    shown = [line[len("$ "):] for line in p.stdout.splitlines() if line.startswith("$ tarvex")]
    ran = open(record).read().split("\n")[:-1] if os.path.exists(record) else []
    for line in shown:
        subprocess.run(["bash", "-c", 'tarvex() { "%s" "$@"; }; %s' % (stand_in, line)], cwd=tmp,
                       env=dict(os.environ), capture_output=True)
    again = open(record).read().split("\n")[:-1][len(ran):] if os.path.exists(record) else []
    if not shown or again != ran:
        problems.append("the commands shown %s, pasted into bash, pass %r; the demo passed %r" % (shown, again, ran))
    report(not problems, "./demo: each command it shows, pasted into bash, passes the arguments it ran",
           "\n".join(problems))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", help="the host build's tarvex")
    parser.add_argument("--source", default=os.path.normpath(os.path.join(here, "..", "..")), help="the repository")
    parser.add_argument("--build-dir", help="also check what cmake --install of this build puts in place")
    parser.add_argument("--dos-program", help="run the manual's examples against this TARVEX.COM in a DOS machine instead")
    parser.add_argument("--machine", choices=("dosbox", "freedos"), default="dosbox",
                        help="the DOS machine of --dos-program: DOSBox, or the FreeDOS kernel in QEMU")
    parser.add_argument("--dosbox", default="dosbox", help="the DOSBox to run it in")
    parser.add_argument("--version", help="the project's version, which the documents' version lines must name")
    args = parser.parse_args()
    if args.dos_program and args.machine == "freedos":
        sys.path.insert(0, os.path.join(here, "..", "freedos"))
        import machine
        if machine.qemu_missing():
            return skips.whole(machine.qemu_missing())
        machine_run, where = on_freedos, "on FreeDOS"
    elif args.dos_program:
        if shutil.which(args.dosbox) is None:
            return skips.whole("SKIP the manual in DOSBox: %s is not installed (scripts/install-deps installs it)"
                               % args.dosbox)
        machine_run, where = functools.partial(in_dosbox, args.dosbox), "in DOSBox"
    if args.dos_program:
        dos_program = os.path.abspath(args.dos_program)
        docs = [("docs/TARVEX.TXT", lambda program, tmp, path, label:
                 run_manual_dos(dos_program, machine_run, where, tmp, path, label))]
        args.build_dir = None
    else:
        docs = [("docs/TARVEX.TXT", run_manual), ("docs/tarvex.1", run_man), ("README.md", run_readme)]
    if not args.program and not args.dos_program:
        parser.error("give --program, or --dos-program")
    program = os.path.abspath(args.program) if args.program else None
    tmp = tempfile.mkdtemp(prefix="tarvex-docs-")
    # DOSBox runs as nobody when the test runs as root: it must reach its drives.
    os.chmod(tmp, 0o755)
    try:
        for number, (name, runner) in enumerate(docs):
            work = os.path.join(tmp, "doc%d" % number)
            os.makedirs(work)
            try:
                found = runner(program, work, os.path.join(args.source, name), name)
                if found == 0:
                    report(False, name + ": examples found", "no example found: has the form of the transcripts changed?")
            except FormatError as e:
                report(False, name + ": form of the examples", str(e))
        if program:
            check_demo(args.source, os.path.join(tmp, "demo"))
        if args.version:
            check_versions(args.source, args.version)
        if args.build_dir:
            check_install(os.path.abspath(args.build_dir), args.source, os.path.join(tmp, "install"))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d failed." % len(failures))
        return 1
    print("All documentation examples agree with the program.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
