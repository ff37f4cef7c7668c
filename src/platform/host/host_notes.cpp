// What the Linux user is told beside the DOS transcript: why a typed name was
// refused, which files a search left alone, a drive that is not mapped, a
// host path or a blank where DOS has none. Every line goes to standard error
// as the process ends, so that standard output stays the transcript DOS
// gives for the same run.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "platform/host/host_services.h"

namespace {

constexpr const char* NamesSection = " (man tarvex: DOS NAMES ON THE HOST)";
constexpr const char* DrivesSection = " (man tarvex: ENVIRONMENT)";

// Each entry of the directory `dirFd` (which may be an O_PATH descriptor),
// "." and ".." aside, with a descriptor of the directory to look it up by.
template <typename Visit>
void EachHostEntry(int dirFd, Visit visit) {
  int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    close(fd);
    return;
  }
  while (struct dirent* d = readdir(stream)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    visit(d->d_name, fd);
  }
  closedir(stream);
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperCase(a[i]) != UpperCase(b[i])) return false;
  return true;
}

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

// An argument as a note shows it: a control character, which would break
// the line, as \xHH.
std::string Shown(const std::string& arg) {
  std::string shown;
  for (unsigned char c : arg) {
    if (c >= 32 && c != 127) {
      shown.push_back(static_cast<char>(c));
      continue;
    }
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", c);
    shown += escape;
  }
  return shown;
}

bool HoldsBlank(const std::string& arg) {
  bool blank = false, other = false;
  for (unsigned char c : arg) (c <= 32 ? blank : other) = true;
  return blank && other;
}

}  // namespace

void HostServices::Note(std::string line) {
  if (std::find(notes_.begin(), notes_.end(), line) == notes_.end()) notes_.push_back(std::move(line));
}

void HostServices::NoteUnmapped(char letter) {
  letter = UpperCase(letter);
  if (letter < 'A' || letter > 'Z') return;
  std::string line = std::string("tarvex: drive ") + letter + ": ";
  if (!drivesListed_) {
    line += "does not exist: without TARVEX_DRIVES, drive C: is the working directory and the only drive";
  } else {
    line += "is not in TARVEX_DRIVES, which maps";
    for (const Drive& drive : drives_) line += std::string(" ") + drive.Letter + ":";
    line += std::string("; add ") + letter + "=DIRECTORY to it";
  }
  Note(line + DrivesSection);
}

DosError HostServices::RefuseCutNames(const DosPath& path, TextRef text, bool lastIsFile) {
  for (uint8_t i = 0; i < path.Cuts; ++i) {
    const DosPath::CutName& cut = path.Cut[i];
    std::string_view typed(text.Data + cut.At, cut.Length);
    if (typed.find_first_of("*?") != std::string_view::npos) continue;
    // Where the way to the name does not exist, the call fails by itself.
    DirIndex* dir = nullptr;
    if (Walk(*path.On, path.Parts(), cut.Part, dir) != DosErr::None) continue;
    DirLease lease;
    if (index_.Lend(*dir, lease) != 0) continue;
    std::string meant;
    EachHostEntry(lease.Fd(), [&](const char* name, int) {
      if (meant.empty() && SameLetters(name, typed)) meant = name;
    });
    if (meant.empty()) continue;
    Note("tarvex: " + meant + " is not a DOS name: DOS would cut it to " + std::string(path.Parts()[cut.Part].View()) +
         ", another name, so it is not found" + NamesSection);
    bool last = cut.Part + 1u == path.Count;
    return last && lastIsFile ? DosErr::FileNotFound : DosErr::PathNotFound;
  }
  return DosErr::None;
}

void HostServices::CountLeftAlone(const DosPath& path, DirIndex& dir, const dosnames::Template& pattern) {
  if (dir.NotDosNames == 0) return;
  DirLease lease;
  if (index_.Lend(dir, lease) != 0) return;
  // Taken is what the pattern matches of the name DOS would see: the host
  // name cut at its first ".", to 8 and 3 characters. Only files count, and
  // names beginning with "." stay as hidden as the shell keeps them.
  size_t count = 0;
  EachHostEntry(lease.Fd(), [&](const char* name, int fd) {
    std::string dos;
    if (name[0] == '.' || dosnames::HostToDos(name, dos)) return;
    std::string folded(name);
    for (char& c : folded) c = UpperCase(c);
    if (!dosnames::Matches(pattern, folded)) return;
    struct stat st;
    if (fstatat(fd, name, &st, 0) == 0 && S_ISREG(st.st_mode)) ++count;
  });
  if (count == 0) return;
  std::string where = std::string(1, path.On->Letter) + ":";
  for (size_t i = 0; i + 1 < path.Count; ++i) where += "\\" + std::string(path.Parts()[i].View());
  if (path.Count == 1) where += "\\";
  std::string patternText(path.Parts()[path.Count - 1].View());
  Note("tarvex: " + std::to_string(count) + (count == 1 ? " file" : " files") + " in " + where + " that " +
       patternText + (count == 1 ? " would take is not a DOS name; it was" : " would take are not DOS names; they were") +
       " left alone" + NamesSection);
}

void HostServices::WriteNotes(uint8_t code) {
  // A run that failed on a Linux-shaped parameter says so.
  if (code != 0) {
    for (const std::string& arg : args_) {
      if (HoldsBlank(arg))
        Note("tarvex: '" + Shown(arg) + "' holds a blank: DOS names hold none, and the command line is split at" +
             " blanks whatever the quotes" + NamesSection);
      else if (LooksLikeHostPath(arg))
        Note("tarvex: " + Shown(arg) + " is a host path: tarvex takes DOS paths, such as 'D:\\' for a drive D:" +
             " that TARVEX_DRIVES maps onto " + Shown(arg) + DrivesSection);
    }
  }
  for (const std::string& line : notes_) {
    std::string text = line + "\n";
    WriteAll(errFd_, text.data(), text.size());
  }
  notes_.clear();
}
