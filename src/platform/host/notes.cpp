#include "platform/host/notes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "platform/host/calls.h"

namespace {

// A host argument that is a host path where a DOS path belongs: no "\",
// a "/" in it, and the host has what it names ("/tmp") or the directory it
// names a file in ("./out", "/tmp/a.txt"); a switch such as "/N" names
// nothing on the host.
bool LooksLikeHostPath(const std::string& arg) {
  size_t slash = arg.rfind('/');
  if (slash == std::string::npos || arg.find('\\') != std::string::npos) return false;
  struct stat st;
  return stat(slash == 0 ? arg.c_str() : arg.substr(0, slash).c_str(), &st) == 0;
}

using hints::Shown;

bool HoldsBlank(const std::string& arg) {
  bool blank = false, other = false;
  for (unsigned char c : arg) (c <= 32 ? blank : other) = true;
  return blank && other;
}

}  // namespace

void Notes::Add(std::string line) {
  if (std::find(lines_.begin(), lines_.end(), line) == lines_.end()) lines_.push_back(std::move(line));
}

void Notes::WriteOut(uint8_t code) {
  // A run that failed on a Linux-shaped parameter says so.
  if (code != 0) {
    for (const std::string& arg : args_) {
      if (HoldsBlank(arg))
        Add("tarvex: '" + Shown(arg) + "' holds a blank: DOS names hold none, and the command line is split at" +
            " blanks whatever the quotes" + NamesSection);
      else if (LooksLikeHostPath(arg))
        Add("tarvex: " + Shown(arg) + " is a host path: tarvex takes DOS paths, such as 'D:\\' for a drive D:" +
            " that TARVEX_DRIVES maps onto " + Shown(arg) + DrivesSection);
    }
  }
  for (const std::string& line : lines_) {
    std::string text = line + "\n";
    // Standard error that cannot be written has no one to tell.
    (void)WriteAll(fd_, text.data(), text.size());
  }
  lines_.clear();
}

void Notes::SayNotKept(TextRef target, const hostattr::NotKept& lost) {
  unsigned kinds = lost.Kinds & ~notKeptSaid_;
  if (kinds == 0) return;
  notKeptSaid_ |= kinds;
  std::string line = "tarvex: ";
  line.append(target.Data, target.Length);
  line += ": not kept, as its file system cannot hold them (said for the first file only):";
  const char* comma = " ";
  auto item = [&](const std::string& what) {
    line += comma;
    line += what;
    comma = ", ";
  };
  if (kinds & hostattr::Owner) item("owner and group");
  if (kinds & hostattr::Mode) item("permission bits");
  if (kinds & hostattr::Acl) item("access ACL (the group's permission bits are its group entry's)");
  if (kinds & hostattr::Xattrs) item("extended attributes " + lost.Names);
  line += '\n';
  (void)WriteAll(fd_, line.data(), line.size());
}
