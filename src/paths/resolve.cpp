#include "paths/resolve.h"

#include "run/run_state.h"
#include "platform/check.h"
#include "paths/text_ops.h"
#include "platform/dos_services.h"

namespace {

void AppendComponent(PathText& path, TextRef component) {
  if (path.Last() != '\\') path.Append('\\');
  path.Append(component);
}

}  // namespace

bool ResolvePath(PathText& path, PathKind kind) {
  // 1. A file of that name, as given or in the start directory?
  LongText found = SearchFile(path, Run.StartDir);

  // 2. An existing file: it is the path as given that is expanded, not the
  //    text under which it was found.
  if (!found.IsEmpty()) {
    path.Set(ExpandPath(path));
    if (kind == Kind::Source && path.Length == 3 && path.At(2) == ':') path.Append("*.*");
    if (kind == Kind::Target && path.Last() != '\\') Run.RenameOnMove = true;
    return true;
  }

  // 3. Otherwise a directory, perhaps with a pattern after it.
  LongText w = ExpandPath(path);

  // 3.2 A target that repeats the source's name stands for its directory.
  if (kind == Kind::Target && TailAfterLast(w, '\\').Equals(TailAfterLast(Run.SourcePath, '\\')))
    KeepBeforeLast(w, '\\');

  // 3.3 No closing "\", except on a drive root.
  if (CountChar(w, '\\') >= 2 && w.Last() == '\\') w.Truncate(static_cast<uint8_t>(w.Length - 1));

  // 3.4 The last component may be a pattern.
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

  // 3.5 Probe: the directory exists when it can be made current. This
  //     leaves W's drive as the current drive; its directory is restored below.
  PathText saved;
  Dos().CurrentDir(static_cast<uint8_t>(w.At(1) - '@'), saved);
  bool valid = Dos().ChangeDir(w) == DosErr::None;

  // 3.6, 3.7 Rebuild the path, within its 79 characters.
  path.Set(w);
  if (wild)
    AppendComponent(path, pattern);
  else if (kind == Kind::Source && valid)
    AppendComponent(path, "*.*");

  // 3.8 A drive that cannot be selected again ends the run here.
  Check(Dos().ChangeDir(saved));
  return valid;
}
