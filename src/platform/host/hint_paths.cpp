#include "platform/host/hint_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "platform/host/catalogue.h"
#include "platform/host/dos_names.h"

namespace hints {

namespace {

std::string Join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A host directory's entries that the program sees, by their DOS names.
// Links are left out: a hint names no place that a link might lead out of
// its drive to.
struct Entry {
  std::string Host, Dos;
  bool Dir;
};

std::vector<Entry> DosEntries(const std::string& dir) {
  std::vector<Entry> entries;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return entries;
  while (struct dirent* d = readdir(stream)) {
    std::string dos;
    if (!dosnames::HostToDos(d->d_name, dos)) continue;
    unsigned char type = d->d_type;
    struct stat st;
    if (type == DT_UNKNOWN && fstatat(dirfd(stream), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    if (type == DT_DIR || type == DT_REG) entries.push_back({d->d_name, dos, type == DT_DIR});
  }
  closedir(stream);
  return entries;
}

// The entry DOS sees under `dos`: the one spelt in upper case, else the
// first in byte order.
const Entry* Find(const std::vector<Entry>& entries, const std::string& dos) {
  const Entry* best = nullptr;
  for (const Entry& entry : entries) {
    if (entry.Dos != dos) continue;
    if (entry.Host == dos) return &entry;
    if (best == nullptr || entry.Host < best->Host) best = &entry;
  }
  return best;
}

// The host directory of a drive's current directory; empty when it cannot
// be walked to.
std::string CurrentHostDir(const Drive& drive) {
  std::string path = drive.Root;
  for (const std::string& name : drive.Current) {
    const std::vector<Entry> entries = DosEntries(path);
    const Entry* entry = Find(entries, name);
    if (entry == nullptr || !entry->Dir) return std::string();
    path = Join(path, entry->Host);
  }
  return path;
}

const Drive* DriveOf(const Drives& drives, char letter) {
  for (const Drive& drive : drives.All)
    if (drive.Letter == UpperCase(letter) && !drive.Root.empty()) return &drive;
  return nullptr;
}

// The switches DOS takes ("/", "/N", "/nrm") name nothing on the host.
bool IsSwitchText(const std::string& arg) {
  if (arg.empty() || arg[0] != '/') return false;
  for (size_t i = 1; i < arg.size(); ++i)
    if (std::strchr("NRMnrm", arg[i]) == nullptr) return false;
  return true;
}

// A host path as far as the host has it: the real path of its deepest
// existing part, and the names below that are not there.
struct HostPlace {
  std::string Real;
  std::vector<std::string> Missing;
  bool IsDir = false;
};

bool Place(const std::string& arg, const std::string& workingDir, HostPlace& place) {
  std::string path = arg;
  const char* home = std::getenv("HOME");
  // Inside quotes the shell leaves "~" alone; the user meant the home.
  if (arg.compare(0, 2, "~/") == 0 && home != nullptr && home[0] == '/') path = home + arg.substr(1);
  else if (arg[0] != '/') path = Join(workingDir, arg);
  place.Real = "/";
  for (size_t i = 0; i < path.size();) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(i, end - i);
    i = end + 1;
    if (name.empty() || name == ".") continue;
    if (!place.Missing.empty()) {
      if (name == "..") place.Missing.pop_back();
      else place.Missing.push_back(name);
      continue;
    }
    char* real = realpath(Join(place.Real, name).c_str(), nullptr);
    if (real == nullptr) {
      // Below a file, or where the host refuses to look, is no place.
      if (errno != ENOENT) return false;
      if (name != "..") place.Missing.push_back(name);
      continue;
    }
    place.Real = real;
    free(real);
  }
  struct stat st;
  if (stat(place.Real.c_str(), &st) != 0) return false;
  place.IsDir = S_ISDIR(st.st_mode);
  return place.IsDir || place.Missing.empty();
}

// The deepest drive whose directory holds `real`, and the names below it.
const Drive* DriveHolding(const Drives& drives, const std::string& real, std::vector<std::string>& below) {
  const Drive* best = nullptr;
  for (const Drive& drive : drives.All) {
    const std::string& root = drive.Root;
    bool inside = root == "/" || (real.compare(0, root.size(), root) == 0 &&
                                  (real.size() == root.size() || real[root.size()] == '/'));
    if (!root.empty() && inside && (best == nullptr || root.size() > best->Root.size())) best = &drive;
  }
  below.clear();
  if (best == nullptr) return nullptr;
  std::string rest = best->Root == "/" ? real : real.substr(best->Root.size());
  for (size_t i = 0; i < rest.size();) {
    size_t end = rest.find('/', i);
    if (end == std::string::npos) end = rest.size();
    if (end > i) below.push_back(rest.substr(i, end - i));
    i = end + 1;
  }
  return best;
}

char FreeLetter(const Drives& drives) {
  for (char letter : std::string_view("DEFGHIJKLMNOPQRSTUVWXYZAB")) {
    bool taken = false;
    for (const Drive& drive : drives.All) taken = taken || drive.Letter == letter;
    if (!taken) return letter;
  }
  return 0;
}

// "X:\NAME\NAME" of the host names `names`, or the first of them that is no
// DOS name in `refused`.
std::string DosPathOf(char letter, const std::vector<std::string>& names, std::string& refused) {
  std::string path = std::string(1, letter) + ":\\";
  for (size_t i = 0; i < names.size(); ++i) {
    std::string dos;
    if (!dosnames::HostToDos(names[i], dos)) {
      refused = names[i];
      return std::string();
    }
    path += (i == 0 ? "" : "\\") + dos;
  }
  return path;
}

// ---------------------------------------------------------------- backslashes the shell took

bool HasWildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

// Whether the typed name `name` (no "\") is there in the host directory
// `dir`: an entry of its DOS name, or for a pattern a file it takes.
bool NamedIn(const std::vector<Entry>& entries, std::string_view name, bool exactly) {
  NameKey key;
  bool cut = false;
  if (!dosnames::CanonicalComponent(name, true, key, &cut) || (exactly && cut)) return false;
  if (!HasWildcards(name)) return Find(entries, std::string(key.View())) != nullptr;
  dosnames::Template pattern = dosnames::CompileTemplate(key.View());
  for (const Entry& entry : entries)
    if (!entry.Dir && dosnames::Matches(pattern, entry.Dos)) return true;
  return false;
}

// The places in `rest` where a "\" puts it together from directories of
// `dir` and a last name there, each place an offset into `rest`; false when
// none does. `budget` bounds the directories read.
bool Rebuild(const std::string& dir, std::string_view rest, std::vector<size_t>& cuts, size_t at, int& budget) {
  if (budget-- <= 0) return false;
  std::vector<Entry> entries = DosEntries(dir);
  if (NamedIn(entries, rest, true)) return true;
  const std::string upper = Upper(rest);
  for (const Entry& entry : entries) {
    if (!entry.Dir || entry.Dos.size() >= upper.size() || upper.compare(0, entry.Dos.size(), entry.Dos) != 0) continue;
    if (Find(entries, entry.Dos) != &entry) continue;  // a spelling DOS does not see
    cuts.push_back(at + entry.Dos.size());
    if (Rebuild(Join(dir, entry.Host), rest.substr(entry.Dos.size()), cuts, at + entry.Dos.size(), budget))
      return true;
    cuts.pop_back();
  }
  return false;
}

}  // namespace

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
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperCase(c);
  return upper;
}

bool HostHas(const std::string& path, const std::string& workingDir) {
  return !path.empty() && Exists(path[0] == '/' ? path : Join(workingDir, path));
}

bool LooksLikeHostPath(const std::string& arg, const std::string& workingDir) {
  if (arg.find('/') == std::string::npos || arg.find('\\') != std::string::npos || IsSwitchText(arg)) return false;
  if (arg.compare(0, 2, "~/") == 0) return true;
  size_t slash = arg.find('/', 1);
  std::string first = arg.substr(0, slash);
  return Exists(first[0] == '/' ? first : Join(workingDir, first));
}

std::string HostPathHint(const std::string& arg, const std::string& workingDir, const Drives& drives) {
  HostPlace place;
  if (!Place(arg, workingDir, place)) return std::string();
  const bool isFile = !place.IsDir && place.Missing.empty();
  // A drive holds the directory, and names the rest.
  std::string dir = place.Real;
  std::vector<std::string> tail = place.Missing;
  if (isFile) {
    size_t slash = dir.rfind('/');
    tail.push_back(dir.substr(slash + 1));
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
  std::vector<std::string> below;
  const Drive* drive = DriveHolding(drives, dir, below);
  char letter = drive != nullptr ? drive->Letter : FreeLetter(drives);
  if (letter == 0) return std::string();
  if (drive == nullptr) below.clear();
  below.insert(below.end(), tail.begin(), tail.end());
  std::string refused;
  std::string dos = DosPathOf(letter, below, refused);
  const std::string shown = Shown(arg);
  if (!refused.empty())
    return "tarvex: " + shown + Tr("8.21", " is a host path, and ") + Shown(refused) +
           Tr("8.22", " in it is not a DOS name, so no DOS path reaches it") + NamesSection;
  if (drive != nullptr) {
    if (!place.Missing.empty())
      return "tarvex: " + shown + Tr("8.23", " is a host path to nothing yet: tarvex takes DOS paths, in which it is '") +
             dos + "'" + DrivesSection;
    if (isFile)
      return "tarvex: " + shown + Tr("8.24", " is a host path: tarvex takes DOS paths, and that file is '") + dos + "'" +
             DrivesSection;
    return "tarvex: " + shown + Tr("8.25", " is a host path: tarvex takes DOS paths, and that directory is '") + dos +
           "'" + DrivesSection;
  }
  const std::string l(1, letter);
  // Nothing to map a drive onto, where even the directory is not there.
  if (place.Missing.size() > 1)
    return "tarvex: " + shown + Tr("8.26", " is a host path, and the host has no directory ") +
           Shown(Join(place.Real, place.Missing[0])) +
           Tr("8.27", ": tarvex takes DOS paths, on drives that TARVEX_DRIVES maps onto host directories") +
           DrivesSection;
  if (!place.Missing.empty())
    return "tarvex: " + shown + Tr("8.28", " is a host path to nothing yet: tarvex takes DOS paths, such as '") + dos +
           Tr("8.29", "' for a drive ") + l + Tr("8.30", ": that TARVEX_DRIVES maps onto ") + Shown(dir) +
           DrivesSection;
  return "tarvex: " + shown + Tr("8.31", " is a host path: tarvex takes DOS paths, such as '") + dos +
         Tr("8.29", "' for a drive ") + l + Tr("8.30", ": that TARVEX_DRIVES maps onto ") + Shown(dir) +
         DrivesSection;
}

std::string UnquotedBackslashes(const std::string& param, const Drives& drives) {
  if (param.find_first_of("\\/") != std::string::npos || param[0] == '-') return std::string();
  bool lettered = param.size() >= 2 && param[1] == ':';
  const Drive* drive = DriveOf(drives, lettered ? param[0] : drives.Current);
  std::string_view rest = std::string_view(param).substr(lettered ? 2 : 0);
  if (drive == nullptr || rest.empty()) return std::string();
  const std::string current = CurrentHostDir(*drive);
  if (current.empty() || NamedIn(DosEntries(current), rest, false)) return std::string();
  // "C:" was most likely followed by "\", a name alone by none.
  struct Start {
    std::string Dir;
    bool Root;
  } starts[] = {{drive->Root, true}, {current, false}};
  if (!lettered) std::swap(starts[0], starts[1]);
  // At the root the two are one, written as it was most likely typed.
  const size_t count = drive->Current.empty() ? 1 : 2;
  if (count == 1) starts[0] = {drive->Root, lettered};
  for (size_t i = 0; i < count; ++i) {
    const Start& start = starts[i];
    std::vector<size_t> cuts;
    int budget = 64;
    if (!Rebuild(start.Dir, rest, cuts, 0, budget)) continue;
    // A name alone, taken from the root, is more likely a file of the
    // current directory that is gone than a "\" typed in front of it.
    if (cuts.empty() && !lettered) continue;
    std::string path = param.substr(0, lettered ? 2 : 0) + (start.Root ? "\\" : "");
    size_t from = 0;
    for (size_t cut : cuts) {
      path += std::string(rest.substr(from, cut - from)) + "\\";
      from = cut;
    }
    return path + std::string(rest.substr(from));
  }
  return std::string();
}

}  // namespace hints
