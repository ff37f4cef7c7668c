#!/usr/bin/env python3
"""po/ against the sources: the template holds every message the sources
give (xgettext, as the target tarvex_update_po runs it), each language of
LINGUAS translates every one of them and no other, and msgfmt takes it.

    check.py --source DIR -- XGETTEXT_COMMAND...
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import catalogues  # noqa: E402


def keys(entries):
    return {(e.context, e.msgid) for e in catalogues.messages(entries)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("xgettext", nargs="+", help="the xgettext command, its options included")
    args = parser.parse_args()
    po = os.path.join(args.source, "po")
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        made = os.path.join(tmp, "tarvex.pot")
        sources = ["src/base/messages.h"] + sorted(os.path.relpath(p, args.source) for p in
                                                   glob.glob(os.path.join(args.source, "src/platform/host/*.cpp")))
        subprocess.run(args.xgettext + ["-o", made] + sources, cwd=args.source, check=True, capture_output=True)
        now = keys(catalogues.read_po(made))
    template = keys(catalogues.read_po(os.path.join(po, "tarvex.pot")))
    for context, msgid in sorted(now - template):
        faults.append(f"po/tarvex.pot lacks {context} {msgid!r}: cmake --build build --target tarvex_update_po")
    for context, msgid in sorted(template - now):
        faults.append(f"po/tarvex.pot holds {context} {msgid!r}, which no source gives any more")
    contexts = {}
    for context, msgid in now:
        if contexts.setdefault(context, msgid) != msgid:
            faults.append(f"{context} names two messages: {contexts[context]!r} and {msgid!r}")
    with open(os.path.join(po, "LINGUAS")) as f:
        languages = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    found = sorted(os.path.basename(p)[:-3] for p in glob.glob(os.path.join(po, "*.po")))
    if found != sorted(languages):
        faults.append(f"po/LINGUAS lists {sorted(languages)}, po/ holds {found}")
    for language in languages:
        path = os.path.join(po, language + ".po")
        entries = catalogues.messages(catalogues.read_po(path))
        for e in entries:
            if (e.context, e.msgid) not in now:
                faults.append(f"po/{language}.po: {e.context} {e.msgid!r} is no message of the sources")
            elif e.fuzzy or not e.msgstr:
                faults.append(f"po/{language}.po: {e.context} {e.msgid!r} is not translated")
        for context, msgid in sorted(now - keys(entries)):
            faults.append(f"po/{language}.po lacks {context} {msgid!r}")
        check = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", path], capture_output=True, text=True)
        if check.returncode != 0:
            faults.append(f"po/{language}.po: msgfmt: {check.stderr.strip()}")
    for fault in faults:
        print(fault)
    print(f"po: {len(now)} messages, {len(languages)} languages, {len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
