// Drives, DOS paths, directories and searches.
#include "platform/host/host_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/dos_names.h"
#include "platform/host/dos_time.h"
#include "platform/host/errno_map.h"

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Inside a drive means the drive's directory itself or anything below it.
bool Inside(const std::string& path, const std::string& root) {
  if (root.empty()) return true;  // the drive is the whole file system
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// A current directory must still fit "X:\" and itself into a path text.
constexpr size_t MaxCurrentDir = PathText::Max - 3;

size_t JoinedLength(const std::vector<std::string>& parts) {
  size_t length = parts.empty() ? 0 : parts.size() - 1;
  for (const std::string& part : parts) length += part.size();
  return length;
}

// What a search keeps in the caller's record between find first and next.
struct SearchCursor {
  uint32_t Id;
  uint32_t Next;
};

void StoreCursor(SearchRec& rec, SearchCursor cursor) { std::memcpy(rec.Private, &cursor, sizeof cursor); }
SearchCursor LoadCursor(const SearchRec& rec) {
  SearchCursor cursor;
  std::memcpy(&cursor, rec.Private, sizeof cursor);
  return cursor;
}

constexpr size_t MaxSnapshots = 64;

}  // namespace

std::string HostServices::Place::Host() const {
  return DirHost + "/" + (Entry != nullptr ? Entry->HostName(Name) : Name);
}

HostServices::HostServices(const HostConfig& config)
    : inFd_(config.InputFd), outFd_(config.OutputFd), outIsTerminal_(isatty(config.OutputFd) == 1) {
  slot_.fill(-1);
  std::vector<DriveMapping> mappings = config.Drives;
  if (mappings.empty()) mappings.push_back({'C', config.WorkingDir});
  for (const DriveMapping& mapping : mappings) {
    Drive drive;
    drive.Letter = Upper(mapping.Letter);
    struct stat st;
    if (stat(mapping.HostDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (char* real = realpath(mapping.HostDir.c_str(), nullptr)) {
        drive.Root = std::strcmp(real, "/") == 0 ? std::string() : std::string(real);
        drive.Ready = true;
        free(real);
      }
    }
    if (drive.Letter < 'A' || drive.Letter > 'Z' || slot_[drive.Letter - 'A'] >= 0) continue;
    slot_[drive.Letter - 'A'] = static_cast<int8_t>(drives_.size());
    drives_.push_back(std::move(drive));
  }

  // Parameters: the arguments as one command tail, split again at every
  // character up to the blank, as DOS splits it.
  params_.push_back(config.ProgramPath);
  std::string tail;
  for (size_t i = 0; i < config.Args.size(); ++i) {
    if (i != 0) tail.push_back(' ');
    tail += config.Args[i];
  }
  for (size_t i = 0; i < tail.size();) {
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= 32) ++i;
    size_t start = i;
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) > 32) ++i;
    if (i > start) params_.push_back(tail.substr(start, i - start));
  }

  outBuf_.reserve(16384);
  current_ = drives_.empty() ? 'C' : drives_.front().Letter;
  if (!config.Drives.empty()) StartAt(config.WorkingDir);
}

HostServices::~HostServices() {
  for (OpenedFile& opened : files_)
    if (opened.InUse && opened.Fd >= 0) close(opened.Fd);
}

void HostServices::StartAt(const std::string& workingDir) {
  // The deepest drive whose directory holds the working directory.
  char* real = realpath(workingDir.c_str(), nullptr);
  if (real == nullptr) return;
  std::string cwd = real;
  free(real);
  Drive* best = nullptr;
  for (Drive& drive : drives_)
    if (drive.Ready && Inside(cwd, drive.Root) && (best == nullptr || drive.Root.size() > best->Root.size()))
      best = &drive;
  if (best == nullptr) return;

  // Its current directory is the working directory only when DOS can name
  // every step down to it; otherwise the first drive, at its root.
  std::vector<std::string> names;
  std::string host = best->Root;
  DirIndex* dir = nullptr;
  if (Walk(*best, names, 0, dir, host) != DosErr::None) return;
  std::string rest = cwd.substr(best->Root.size());
  for (size_t i = 0; i < rest.size();) {
    while (i < rest.size() && rest[i] == '/') ++i;
    size_t start = i;
    while (i < rest.size() && rest[i] != '/') ++i;
    if (i == start) break;
    std::string component = rest.substr(start, i - start);
    std::string dos;
    if (!dosnames::HostToDos(component, dos)) return;
    IndexEntry* entry = Lookup(*best, *dir, dos);
    if (entry == nullptr || !entry->IsDir || entry->HostName(dos) != component) return;
    host += "/" + component;
    if (LoadChild(*entry, host, dir) != DosErr::None) return;
    names.push_back(dos);
  }
  if (JoinedLength(names) > MaxCurrentDir) return;
  current_ = best->Letter;
  best->Current = std::move(names);
}

HostServices::Drive* HostServices::DriveFor(char letter) {
  letter = Upper(letter);
  if (letter < 'A' || letter > 'Z' || slot_[letter - 'A'] < 0) return nullptr;
  return &drives_[static_cast<size_t>(slot_[letter - 'A'])];
}

bool HostServices::Visible(const Drive& drive, const IndexEntry& entry) const {
  return !entry.IsLink || Inside(entry.LinkTarget, drive.Root);
}

IndexEntry* HostServices::Lookup(Drive& drive, DirIndex& dir, const std::string& name) {
  auto found = dir.Entries.find(name);
  if (found == dir.Entries.end() || !Visible(drive, found->second)) return nullptr;
  return &found->second;
}

DosError HostServices::Parse(TextRef text, bool lastIsFile, bool wildcards, DosPath& out) {
  std::string_view rest(text.Data, text.Length);
  char letter = current_;
  if (rest.size() >= 2 && rest[1] == ':') {
    letter = Upper(rest[0]);
    rest.remove_prefix(2);
  }
  Drive* drive = DriveFor(letter);
  if (drive == nullptr) return DosErr::PathNotFound;
  out.On = drive;
  out.Trailing = false;
  out.Parts.clear();
  if (rest.empty() || rest[0] != '\\') out.Parts = drive->Current;

  std::string name;
  size_t start = 0;
  for (bool first = true;; first = false) {
    size_t end = rest.find('\\', start);
    bool last = end == std::string_view::npos;
    std::string_view piece = rest.substr(start, last ? std::string_view::npos : end - start);
    if (piece.empty()) {
      // The "\" that makes a path absolute, or a closing one; two in a row
      // name nothing.
      if (last && !first) out.Trailing = true;
      else if (!first) return DosErr::PathNotFound;
    } else if (piece == ".") {
    } else if (piece == "..") {
      if (!out.Parts.empty()) out.Parts.pop_back();  // never above the root
    } else if (dosnames::CanonicalComponent(piece, wildcards && last, name)) {
      out.Parts.push_back(name);
    } else {
      return (last && lastIsFile) ? DosErr::FileNotFound : DosErr::PathNotFound;
    }
    if (last) break;
    start = end + 1;
  }
  return drive->Ready ? DosErr::None : DosErr::DriveNotReady;
}

DosError HostServices::LoadChild(IndexEntry& entry, const std::string& host, DirIndex*& out) {
  if (entry.Child == nullptr) {
    int error = index_.Load(host, entry.Child);
    if (error == ENOENT || error == ENOTDIR) return DosErr::PathNotFound;
    if (error != 0) return dosmap::FromErrno(error, dosmap::Op::Path);
  }
  out = entry.Child;
  return DosErr::None;
}

DosError HostServices::Walk(Drive& drive, const std::vector<std::string>& parts, size_t count, DirIndex*& dir,
                            std::string& host) {
  host = drive.Root;
  if (drive.Index == nullptr) {
    int error = index_.Load(host, drive.Index);
    if (error == ENOENT || error == ENOTDIR) return DosErr::DriveNotReady;
    if (error != 0) return dosmap::FromErrno(error, dosmap::Op::Path);
  }
  dir = drive.Index;
  for (size_t i = 0; i < count; ++i) {
    IndexEntry* entry = Lookup(drive, *dir, parts[i]);
    if (entry == nullptr || !entry->IsDir) return DosErr::PathNotFound;
    host += "/";
    host += entry->HostName(parts[i]);
    if (DosError error = LoadChild(*entry, host, dir)) return error;
  }
  return DosErr::None;
}

DosError HostServices::Locate(TextRef text, bool lastIsFile, Place& out) {
  DosPath path;
  if (DosError error = Parse(text, lastIsFile, false, path)) return error;
  if (lastIsFile && path.Trailing) return DosErr::PathNotFound;
  out.On = path.On;
  size_t dirs = path.Parts.empty() ? 0 : path.Parts.size() - 1;
  if (DosError error = Walk(*path.On, path.Parts, dirs, out.Dir, out.DirHost)) return error;
  out.Name = path.Parts.empty() ? std::string() : path.Parts.back();
  out.Entry = out.Name.empty() ? nullptr : Lookup(*path.On, *out.Dir, out.Name);
  return DosErr::None;
}

void HostServices::Forget(Place& place) {
  // When the name hid other spellings, one of them now comes to light.
  bool shadows = place.Entry != nullptr && place.Entry->Shadows;
  place.Dir->Entries.erase(place.Name);
  place.Entry = nullptr;
  if (shadows) index_.Reload(place.DirHost, *place.Dir);
}

DosError HostServices::Canonical(TextRef text, std::string& out) {
  DosPath path;
  DosError error = Parse(text, true, true, path);
  if (error == DosErr::PathNotFound || error == DosErr::FileNotFound) return error;
  out.assign(1, path.On->Letter);
  out += ":\\";
  for (size_t i = 0; i < path.Parts.size(); ++i) {
    if (i != 0) out += "\\";
    out += path.Parts[i];
  }
  return error;
}

char HostServices::CurrentDrive() { return current_; }

void HostServices::CurrentDir(uint8_t drive, PathText& out) {
  char letter = drive == 0 ? current_ : static_cast<char>('@' + drive);
  out.Clear();
  out.Append(letter);
  out.Append(":\\");
  Drive* d = DriveFor(letter);
  if (d == nullptr) return;
  for (size_t i = 0; i < d->Current.size(); ++i) {
    if (i != 0) out.Append('\\');
    out.Append(TextRef(d->Current[i].data(), static_cast<uint8_t>(d->Current[i].size())));
  }
}

DosError HostServices::ChangeDir(TextRef text) {
  if (text.IsEmpty()) return DosErr::None;
  if (text.Length >= 2 && text.At(2) == ':') {
    Drive* drive = DriveFor(text.At(1));
    if (drive == nullptr) return DosErr::InvalidDrive;
    current_ = drive->Letter;
    if (text.Length == 2) return DosErr::None;
  }
  DosPath path;
  if (DosError error = Parse(text, false, false, path)) return error;
  DirIndex* dir = nullptr;
  std::string host;
  if (DosError error = Walk(*path.On, path.Parts, path.Parts.size(), dir, host)) return error;
  if (JoinedLength(path.Parts) > MaxCurrentDir) return DosErr::PathNotFound;
  path.On->Current = std::move(path.Parts);
  return DosErr::None;
}

DosError HostServices::MakeDir(TextRef text) {
  Place place;
  if (DosError error = Locate(text, false, place)) return error;
  if (place.Name.empty() || place.Entry != nullptr) return DosErr::AccessDenied;
  std::string host = place.Host();
  BeforeChange(false);
  if (mkdir(host.c_str(), 0777) != 0) return dosmap::FromErrno(errno, dosmap::Op::Path);
  index_.AddOwn(*place.Dir, place.Name, true);
  return DosErr::None;
}

DosError HostServices::DeleteFile(TextRef text) {
  Place place;
  if (DosError error = Locate(text, true, place)) return error;
  if (place.Name.empty()) return DosErr::PathNotFound;
  if (place.Entry == nullptr) return DosErr::FileNotFound;
  if (place.Entry->IsDir) return DosErr::AccessDenied;
  std::string host = place.Host();
  // Read-only is the layer's own rule: root could delete the file anyway.
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return dosmap::FromErrno(errno, dosmap::Op::File);
  if ((st.st_mode & S_IWUSR) == 0) return DosErr::AccessDenied;
  BeforeChange(false);
  if (unlink(host.c_str()) != 0) return dosmap::FromErrno(errno, dosmap::Op::File);
  Forget(place);
  return DosErr::None;
}

DosError HostServices::RenameFile(TextRef from, TextRef to) {
  Place source;
  if (DosError error = Locate(from, true, source)) return error;
  char toLetter = (to.Length >= 2 && to.At(2) == ':') ? Upper(to.At(1)) : current_;
  if (toLetter != source.On->Letter) return DosErr::NotSameDevice;
  if (source.Name.empty()) return DosErr::PathNotFound;
  if (source.Entry == nullptr) return DosErr::FileNotFound;
  Place target;
  if (DosError error = Locate(to, true, target)) return error;
  if (target.Name.empty()) return DosErr::PathNotFound;
  // Any spelling of the new name is an existing file: never replaced.
  if (target.Entry != nullptr) return DosErr::AccessDenied;
  // A directory takes a new name only where it stands.
  if (source.Entry->IsDir && target.Dir != source.Dir) return DosErr::AccessDenied;

  std::string fromHost = source.Host();
  std::string toHost = target.Host();
  BeforeChange(false);
  if (renameat2(AT_FDCWD, fromHost.c_str(), AT_FDCWD, toHost.c_str(), RENAME_NOREPLACE) != 0) {
    int error = errno;
    if (error != EINVAL || source.Entry->IsDir) return dosmap::FromErrno(error, dosmap::Op::File);
    // A file system without RENAME_NOREPLACE: a new link cannot replace a
    // file either.
    if (link(fromHost.c_str(), toHost.c_str()) != 0) return dosmap::FromErrno(errno, dosmap::Op::File);
    if (unlink(fromHost.c_str()) != 0) {
      int unlinkError = errno;
      unlink(toHost.c_str());
      return dosmap::FromErrno(unlinkError, dosmap::Op::File);
    }
  }

  IndexEntry moved = *source.Entry;
  Forget(source);
  IndexEntry& added = index_.AddOwn(*target.Dir, target.Name, moved.IsDir);
  added.Child = moved.Child;
  added.IsLink = moved.IsLink;
  added.LinkTarget = std::move(moved.LinkTarget);
  if (added.IsLink && target.Dir != source.Dir) {
    // A relative link leads elsewhere from its new place.
    int fd = open(target.DirHost.empty() ? "/" : target.DirHost.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool visible = fd >= 0 && index_.Examine(target.DirHost, fd, target.Name.c_str(), DT_LNK, added);
    if (fd >= 0) close(fd);
    if (!visible) target.Dir->Entries.erase(target.Name);
    else added.Child = nullptr;
  }
  return DosErr::None;
}

DosError HostServices::GetAttributes(TextRef text, uint8_t& attr) {
  Place place;
  if (DosError error = Locate(text, true, place)) return error;
  if (place.Name.empty()) return DosErr::PathNotFound;
  if (place.Entry == nullptr) return DosErr::FileNotFound;
  if (place.Entry->IsDir) {
    attr = DosAttr::Directory;
    return DosErr::None;
  }
  struct stat st;
  if (stat(place.Host().c_str(), &st) != 0) return dosmap::FromErrno(errno, dosmap::Op::File);
  attr = DosAttr::Archive;
  if ((st.st_mode & S_IWUSR) == 0) attr |= DosAttr::ReadOnly;
  return DosErr::None;
}

bool HostServices::SameFile(TextRef first, TextRef second) {
  // The target is looked at first: it usually does not exist, and then no
  // host call is needed at all.
  Place b;
  if (Locate(second, true, b) != DosErr::None || b.Entry == nullptr) return false;
  Place a;
  if (Locate(first, true, a) != DosErr::None || a.Entry == nullptr) return false;
  struct stat sa, sb;
  if (stat(a.Host().c_str(), &sa) != 0 || stat(b.Host().c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool HostServices::FillFound(Snapshot& snap, SearchRec& rec, uint32_t from) {
  SearchCursor cursor = LoadCursor(rec);
  for (uint32_t i = from; i < snap.Names.size(); ++i) {
    const auto& [name, serial] = snap.Names[i];
    // A name that the run has since renamed away, deleted, or made anew
    // (a moved file landing on a listed name) is not the listed file.
    auto live = snap.Dir->Entries.find(name);
    if (live == snap.Dir->Entries.end() || live->second.Serial != serial) continue;
    struct stat st;
    std::string host = snap.DirHost + "/" + live->second.HostName(name);
    if (stat(host.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) continue;
    rec.Name.Set(TextRef(name.data(), static_cast<uint8_t>(name.size())));
    rec.Attr = S_ISDIR(st.st_mode) ? DosAttr::Directory : DosAttr::Archive;
    if ((st.st_mode & S_IWUSR) == 0) rec.Attr |= DosAttr::ReadOnly;
    rec.Size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    rec.Stamp = dostime::Pack(st.st_mtime);
    cursor.Next = i + 1;
    StoreCursor(rec, cursor);
    return true;
  }
  return false;
}

DosError HostServices::FindFirst(TextRef pattern, uint8_t attr, SearchRec& rec) {
  auto fail = [](DosError error) {
    DosStatus = error;
    return error;
  };
  DosPath path;
  if (DosError error = Parse(pattern, true, true, path)) return fail(error);
  if (path.Parts.empty() || path.Trailing) return fail(DosErr::PathNotFound);
  Snapshot snap;
  if (DosError error = Walk(*path.On, path.Parts, path.Parts.size() - 1, snap.Dir, snap.DirHost)) return fail(error);

  // Attribute 0 asks for normal files; the directory bit adds directories.
  // Hidden, system and volume-label entries do not occur on the host.
  bool withDirs = (attr & DosAttr::Directory) != 0;
  const std::string& last = path.Parts.back();
  if (!dosnames::HasWildcards(last)) {
    IndexEntry* entry = Lookup(*path.On, *snap.Dir, last);
    if (entry != nullptr && (withDirs || !entry->IsDir)) snap.Names.emplace_back(last, entry->Serial);
  } else {
    dosnames::Template t = dosnames::CompileTemplate(last);
    for (const auto& [name, entry] : snap.Dir->Entries) {
      if ((entry.IsDir && !withDirs) || !Visible(*path.On, entry) || !dosnames::Matches(t, name)) continue;
      snap.Names.emplace_back(name, entry.Serial);
    }
    std::sort(snap.Names.begin(), snap.Names.end());
  }

  StoreCursor(rec, {++nextSearch_, 0});
  if (!FillFound(snap, rec, 0)) return fail(DosErr::NoMoreFiles);
  if (snapshots_.size() >= MaxSnapshots) {
    // A search left unfinished holds its list; the oldest gives way.
    auto oldest = std::min_element(snapshots_.begin(), snapshots_.end(),
                                   [](const auto& x, const auto& y) { return x.first < y.first; });
    snapshots_.erase(oldest);
  }
  snapshots_.emplace(nextSearch_, std::move(snap));
  return fail(DosErr::None);
}

DosError HostServices::FindNext(SearchRec& rec) {
  SearchCursor cursor = LoadCursor(rec);
  auto found = snapshots_.find(cursor.Id);
  if (found == snapshots_.end()) {
    DosStatus = DosErr::NoMoreFiles;
    return DosStatus;
  }
  if (!FillFound(found->second, rec, cursor.Next)) {
    snapshots_.erase(found);
    DosStatus = DosErr::NoMoreFiles;
    return DosStatus;
  }
  DosStatus = DosErr::None;
  return DosStatus;
}
