#!/usr/bin/env python3
"""The catalogues of the user's language, in their three forms.

    catalogues.py nls PO OUT [--english POT]   the DOS catalogue of a .po file
    catalogues.py nls-english POT OUT          the DOS catalogue of the English texts

- po/*.po and po/tarvex.pot, gettext's text form (UTF-8): each message's
  context is its identity, "set.number"; the sets 1 to 6 are the ones both
  builds show, the others the Linux build's own (src/platform/host/catalogue.h).
- The DOS catalogue, TARVEX.<LANGUAGE> (src/platform/dos/catalogue.h): one
  message a line, "set.number:text", in code page 850, CR LF; the shipped
  ones hold only characters that code page 437 has at the same places, so
  that either code page shows them. Comments begin with "#".
- gettext's .mo form, which msgfmt makes for the build; write_mo here makes
  catalogues that msgfmt would refuse, for the tests.

The limits of the places (LIMITS) are those of src/base/messages.h; a
shipped catalogue whose line does not fit fails the build.
"""
import argparse
import struct
import sys

LIMITS = {1: 72, 2: 69, 3: 69, 4: 69, 5: 1, 6: 6}
CODE_PAGE = "cp850"


class Entry:
    def __init__(self, context, msgid, msgstr, fuzzy=False, comments=()):
        self.context, self.msgid, self.msgstr, self.fuzzy = context, msgid, msgstr, fuzzy
        self.comments = list(comments)

    @property
    def set(self):
        head = (self.context or "").split(".")[0]
        return int(head) if head.isdigit() else None


def _unquote(text):
    out, i = [], 0
    escapes = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append(escapes.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_po(path):
    """The entries of a .po or .pot file, the header among them (msgid "")."""
    entries, fields, fuzzy, comments, key = [], {}, False, [], None

    def finish():
        nonlocal fields, fuzzy, comments, key
        if "msgid" in fields:
            entries.append(Entry(fields.get("msgctxt"), fields["msgid"], fields.get("msgstr", ""), fuzzy, comments))
        fields, fuzzy, comments, key = {}, False, [], None

    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#"):
                if "msgid" in fields:
                    finish()
                if line.startswith("#,") and "fuzzy" in line:
                    fuzzy = True
                elif line.startswith("#."):
                    comments.append(line[2:].strip())
                continue
            if not line.strip():
                finish()
                continue
            word, _, rest = line.partition(" ")
            if word in ("msgctxt", "msgid", "msgstr"):
                if word == "msgctxt" and "msgid" in fields:
                    finish()
                key = word
                fields[key] = _unquote(rest.strip()[1:-1])
            elif line.startswith('"') and key:
                fields[key] += _unquote(line.strip()[1:-1])
    finish()
    return entries


def messages(entries):
    """The entries that are messages: a context, not the header."""
    return [e for e in entries if e.context is not None and e.msgid]


def fits(entry, text):
    """Why `text` cannot stand for the shared message `entry` on DOS, or None."""
    limit = LIMITS.get(entry.set)
    if limit is None:
        return "set %s is not shown on DOS" % entry.set
    if text != text.rstrip(" "):
        return "blanks at its end would be dropped"
    if not 1 <= len(text) <= limit:
        return "%d characters, where its place takes 1 to %d" % (len(text), limit)
    if any(ord(c) < 32 or ord(c) == 127 for c in text):
        return "a control character"
    try:
        encoded = text.encode(CODE_PAGE)
    except UnicodeEncodeError as e:
        return "%r has no place in code page 850" % e.object[e.start:e.end]
    if encoded != text.encode("cp437", errors="replace"):
        return "a character that code page 437 holds elsewhere, or not at all"
    return None


def nls_lines(pairs, title):
    """The DOS catalogue of (entry, text) pairs, as bytes."""
    lines = ["# " + title, "# One message a line, set.number:text; see the manual, TARVEX.TXT."]
    for entry, text in pairs:
        lines.append("%s:%s" % (entry.context, text))
    return "".join(line + "\r\n" for line in lines).encode(CODE_PAGE)


def read_nls(data):
    """{context: text bytes} of a DOS catalogue, read as TARVEX.COM reads it."""
    found = {}
    for line in data.split(b"\n"):
        line = line.rstrip(b" \r")
        head, colon, text = line.partition(b":")
        if colon and head.count(b".") == 1 and all(p.isdigit() for p in head.split(b".")):
            found.setdefault(head.decode(), text)
    return found


def write_mo(path, pairs):
    """A .mo file of (key, translation) byte strings, key "context\\4msgid";
    nothing checked, so that a test can give the program what msgfmt would
    refuse."""
    pairs = sorted(pairs)
    count = len(pairs)
    originals_at = 28
    translations_at = originals_at + 8 * count
    data_at = translations_at + 8 * count
    data, originals, translations = b"", [], []
    for table, index in ((originals, 0), (translations, 1)):
        for pair in pairs:
            table.append((len(pair[index]), data_at + len(data)))
            data += pair[index] + b"\0"
    with open(path, "wb") as f:
        f.write(struct.pack("<7I", 0x950412DE, 0, count, originals_at, translations_at, 0, data_at))
        for length, offset in originals + translations:
            f.write(struct.pack("<2I", length, offset))
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    one = sub.add_parser("nls", help="the DOS catalogue of a .po file")
    one.add_argument("po")
    one.add_argument("out")
    english = sub.add_parser("nls-english", help="the DOS catalogue of the English texts, a translator's start")
    english.add_argument("pot")
    english.add_argument("out")
    args = parser.parse_args()

    if args.command == "nls":
        entries = read_po(args.po)
        header = next((e.msgstr for e in entries if e.msgid == "" and e.context is None), "")
        team = next((l.split(":", 1)[1].strip() for l in header.split("\n") if l.startswith("Language-Team:")), "")
        title = "Tarvex: the messages in %s (code page 850)" % (team or args.po)
        pairs, faults = [], []
        for entry in messages(entries):
            if entry.set not in LIMITS:
                continue
            if entry.fuzzy or not entry.msgstr:
                faults.append("%s: %s has no translation" % (args.po, entry.context))
                continue
            why = fits(entry, entry.msgstr)
            if why:
                faults.append("%s: %s: %s" % (args.po, entry.context, why))
            pairs.append((entry, entry.msgstr))
    else:
        pairs, faults = [], []
        title = "Tarvex: the messages in English (code page 850), for a translation to begin from"
        for entry in messages(read_po(args.pot)):
            if entry.set in LIMITS:
                pairs.append((entry, entry.msgid))
    if faults:
        sys.exit("\n".join(faults))
    pairs.sort(key=lambda p: tuple(int(n) for n in p[0].context.split(".")))
    data = nls_lines(pairs, title)
    with open(args.out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
