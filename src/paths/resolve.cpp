#include "paths/resolve.h"

#include "base/ascii.h"
#include "paths/text_ops.h"
#include "platform/check.h"
#include "platform/dos_services.h"

namespace {

void AppendComponent(PathText& path, TextRef component) {
  if (path.Last() != '\\') path.Append('\\');
  path.Append(component);
}

// The path in startDir: what a relative path meant where the source's
// resolution left another drive current.
bool IsFileIn(TextRef startDir, TextRef path) {
  if (startDir.IsEmpty()) return false;
  LongText joined(startDir);
  if (joined.Last() != ':' && joined.Last() != '\\') joined.Append('\\');
  joined.Append(path);
  return IsFileEntry(ExpandPath(joined));
}

}  // namespace

ResolvedPath ResolvePath(const PathText& path, PathKind kind, const PathText& startDir, const PathText& sourcePath) {
  ResolvedPath result;

  // A full form longer than a path holds would be cut to the name of another
  // file or directory, or of none: such a path is not usable, whatever the
  // longer text names.
  LongText w = ExpandPath(path);
  if (w.Length > PathText::Max) {
    result.Path.Set(w);
    result.TooLong = true;
    return result;
  }

  // An existing file: the path itself, then the path in startDir. Each is
  // looked up by its full form, as every call is given a path: a kernel may
  // refuse the text as typed (FreeDOS refuses a ".." above the root). It is
  // the path as given that is expanded, not the text under which it was
  // found.
  if (IsFileEntry(w) || IsFileIn(startDir, path)) {
    result.Path.Set(w);
    result.Valid = true;
    result.NamesFile = result.Path.Last() != '\\';
    if (kind == Kind::Source && result.Path.Length == 3 && result.Path.At(2) == ':') result.Path.Append("*.*");
    return result;
  }

  // Otherwise a directory, perhaps with a pattern after it.

  // A target that repeats the source's name stands for its directory.
  if (kind == Kind::Target && TailAfterLast(w, '\\').Equals(TailAfterLast(sourcePath, '\\')))
    KeepBeforeLast(w, '\\');

  // No closing "\", except on a drive root.
  if (CountChar(w, '\\') >= 2 && w.Last() == '\\') w.Truncate(static_cast<uint8_t>(w.Length - 1));

  // The last component may be a pattern.
  bool wild = false;
  LongText pattern;
  if (HasWildcards(w)) {
    pattern = TailAfterLast(w, '\\');
    wild = true;
    if (CountChar(w, '\\') < 2)
      KeepThroughLast(w, '\\');
    else
      KeepBeforeLast(w, '\\');
  }

  // Probe: the directory exists when it can be made current, or, too long
  // for that, when its entry is a directory's. This leaves W's drive as the
  // current drive; its directory is restored below.
  PathText saved;
  Dos().CurrentDir(static_cast<uint8_t>(w.At(1) - '@'), saved);
  result.Valid = Dos().ChangeDir(w) == DosErr::None || IsDirectoryEntry(w);

  result.Path.Set(w);
  if (wild)
    AppendComponent(result.Path, pattern);
  else if (kind == Kind::Source && result.Valid)
    AppendComponent(result.Path, "*.*");

  // A drive that cannot be selected again ends the run here.
  Check(Dos().ChangeDir(saved));
  return result;
}
