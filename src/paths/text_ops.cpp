#include "paths/text_ops.h"

#include "base/ascii.h"
#include "platform/dos_services.h"

namespace {

// Position (from 1) of the last c, 0 when there is none.
uint8_t LastPosition(const char* chars, uint8_t length, char c) {
  for (uint8_t p = length; p != 0; --p)
    if (chars[p - 1] == c) return p;
  return 0;
}

bool EndsWith(const LongText& text, TextRef tail) {
  if (text.Length < tail.Length) return false;
  return TextRef(text.Chars + text.Length - tail.Length, tail.Length).Equals(tail);
}

}  // namespace

uint8_t CountChar(TextRef text, char c) {
  uint8_t count = 0;
  for (uint16_t i = 1; i <= text.Length; ++i)
    if (text.Data[i - 1] == c) ++count;
  return count;
}

void KeepThroughLast(char* chars, uint8_t& length, char c) {
  uint8_t p = LastPosition(chars, length, c);
  if (p != 0) length = p;
}

void KeepBeforeLast(char* chars, uint8_t& length, char c) {
  uint8_t p = LastPosition(chars, length, c);
  if (p != 0) length = static_cast<uint8_t>(p - 1);
}

LongText TailAfterLast(TextRef text, char c) {
  uint8_t p = LastPosition(text.Data, text.Length, c);
  return LongText(TextRef(text.Data + p, static_cast<uint8_t>(text.Length - p)));
}

LongText ExpandPath(TextRef path) {
  // The drive: the one named, or the current one.
  char drive;
  TextRef rest;
  if (path.Length >= 2 && path.At(2) == ':') {
    drive = UpperCase(path.At(1));
    rest = TextRef(path.Data + 2, static_cast<uint8_t>(path.Length - 2));
  } else {
    drive = Dos().CurrentDrive();
    rest = path;
  }

  // A relative rest hangs below that drive's current directory.
  LongText raw;
  raw.Append(drive);
  raw.Append(':');
  if (rest.IsEmpty() || rest.At(1) != '\\') {
    raw.Append('\\');
    PathText current;
    Dos().CurrentDir(static_cast<uint8_t>(drive - '@'), current);
    if (current.Length > 3) {
      raw.Append(TextRef(current.Chars + 3, static_cast<uint8_t>(current.Length - 3)));
      raw.Append('\\');
    }
  }

  raw.Append(rest);

  // One pass: at each "\" and at the end, the text so far loses a trailing
  // "." component, or a ".." component with the one before it. ".." never
  // climbs above the drive's root.
  LongText result;
  for (uint16_t i = 1; i <= raw.Length + 1u; ++i) {
    bool atEnd = i > raw.Length;
    char c = atEnd ? '\0' : raw.At(static_cast<uint8_t>(i));
    if (!atEnd && c != '\\') {
      result.Append(UpperCase(c));
      continue;
    }
    if (EndsWith(result, "\\.")) {
      result.Truncate(static_cast<uint8_t>(result.Length - 2));
    } else if (EndsWith(result, "\\..")) {
      result.Truncate(static_cast<uint8_t>(result.Length - 3));
      if (result.Last() != ':') KeepBeforeLast(result, '\\');
    }
    if (!atEnd) result.Append('\\');
  }

  // A result is never a bare "X:".
  if (result.Last() == ':') result.Append('\\');
  return result;
}

// A file counts only when it is neither a directory nor a volume label. A
// wildcard names no file, whatever the system would make of it.
bool IsFileEntry(TextRef name) {
  if (HasWildcards(name)) return false;
  uint8_t attr = 0;
  if (Dos().GetAttributes(name, attr) != DosErr::None) return false;
  return (attr & (DosAttr::Directory | DosAttr::VolumeLabel)) == 0;
}

bool IsDirectoryEntry(TextRef path) {
  uint8_t attr = 0;
  return !HasWildcards(path) && Dos().GetAttributes(path, attr) == DosErr::None && (attr & DosAttr::Directory) != 0;
}

LongText SearchFile(TextRef name, TextRef directories) {
  // The name as it stands first.
  if (IsFileEntry(name)) return LongText(name);

  // Then the name in each listed directory, in the order listed.
  for (uint16_t start = 1; start <= directories.Length;) {
    uint16_t end = start;
    while (end <= directories.Length && directories.At(static_cast<uint8_t>(end)) != ';') ++end;
    TextRef dir(directories.Data + start - 1, static_cast<uint8_t>(end - start));
    if (!dir.IsEmpty()) {
      LongText tried(dir);
      if (dir.Last() != ':' && dir.Last() != '\\') tried.Append('\\');
      tried.Append(name);
      if (IsFileEntry(tried)) return tried;
    }
    start = end + 1;
  }
  return LongText();
}

void SplitPath(TextRef path, BoundedText<67>& dir, BoundedText<8>& name, BoundedText<4>& ext) {
  // Directory: through the last "\" or ":".
  uint8_t dirEnd = 0;
  for (uint8_t p = path.Length; p != 0; --p) {
    if (path.At(p) == '\\' || path.At(p) == ':') {
      dirEnd = p;
      break;
    }
  }
  // Name up to the first "." after it; the extension is the rest.
  uint16_t dot = dirEnd + 1u;
  while (dot <= path.Length && path.At(static_cast<uint8_t>(dot)) != '.') ++dot;
  // Each part keeps its first characters.
  dir.Set(TextRef(path.Data, dirEnd));
  name.Set(TextRef(path.Data + dirEnd, static_cast<uint8_t>(dot - 1 - dirEnd)));
  ext.Set(dot <= path.Length ? TextRef(path.Data + dot - 1, static_cast<uint8_t>(path.Length - dot + 1)) : TextRef());
}
