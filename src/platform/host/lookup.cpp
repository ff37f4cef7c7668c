#include "platform/host/lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/ascii.h"
#include "platform/host/catalogue.h"
#include "platform/host/errno_map.h"

namespace {

// Inside a drive means the drive's directory itself or anything below it.
bool Inside(const std::string& path, const std::string& root) {
  if (root.empty()) return true;  // the drive is the whole file system
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// A directory that could not be reached: one that is gone, or that leads out
// of the drive (swapped for a link meanwhile), is `missing` for DOS.
DosError LoadFailure(HostError failure, DosError missing) {
  const int error = failure.Error();
  if (error == ENOENT || error == ENOTDIR || error == EXDEV || error == ELOOP) return missing;
  return failure.For(dosmap::Op::Path);
}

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

// "X:\...": a path that means the same whatever the current directories.
bool IsFull(TextRef text) { return text.Length >= 3 && text.At(2) == ':' && text.At(3) == '\\'; }

}  // namespace

DosError Lookup::ReachOf(const Place& place, Reach& at) {
  if (HostError error = index_.Lend(*place.Dir, at.Held)) return LoadFailure(error, DosErr::PathNotFound);
  at.Dir = at.Held.Fd();
  at.Leaf = place.HostLeaf();
  return DosErr::None;
}

HostError Lookup::OpenLeaf(const Place& place, const Reach& at, int flags, int& fd, mode_t mode) {
  if (place.Entry == nullptr || !place.Entry->IsLink()) {
    fd = openat(at.Dir, at.Name(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd < 0 ? HostError::Last() : HostError();
  }
  fd = OpenBeneath(*place.Dir->HostPathOf, place.Host(), flags, mode);
  if (fd < 0) return HostError::Last();
  // The walk goes by the directory's path once more: what it reached must
  // be what the link in the directory just lent leads to.
  struct stat opened, led;
  if (fstat(fd, &opened) != 0 || fstatat(at.Dir, at.Name(), &led, 0) != 0 || FileId::Of(opened) != FileId::Of(led)) {
    close(fd);
    fd = -1;
    return HostError::Errno(ENOENT);
  }
  return HostError();
}

HostError Lookup::StatLeaf(const Place& place, const Reach& at, struct stat& st) {
  if (place.Entry == nullptr || !place.Entry->IsLink()) {
    if (fstatat(at.Dir, at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return HostError::Last();
    return Recognise(place, st);
  }
  int fd = -1;
  if (HostError error = OpenLeaf(place, at, O_PATH, fd)) return error;
  OwnedFd owned(fd);
  if (fstat(fd, &st) != 0) return HostError::Last();
  return Recognise(place, st);
}

HostError Lookup::StillSeen(const Place& place, const Reach& at) {
  if (!seen_.AnsweredSince(place)) return HostError();
  struct stat st;
  return StatLeaf(place, at, st);
}

void Lookup::StartAt(const std::string& workingDir) {
  char* real = realpath(workingDir.c_str(), nullptr);
  if (real == nullptr) return;
  std::string cwd = real;
  free(real);
  Drive* best = nullptr;
  for (Drive& drive : drives_.All())
    if (drive.Ready && Inside(cwd, drive.Root.Real) &&
        (best == nullptr || drive.Root.Real.size() > best->Root.Real.size()))
      best = &drive;
  if (best == nullptr) return;

  // Its current directory is the working directory only when DOS can name
  // every step down to it; otherwise the first drive, at its root.
  std::vector<NameKey> names;
  std::string host;
  DirIndex* dir = nullptr;
  if (Walk(*best, nullptr, 0, dir) != DosErr::None) return;
  std::string rest = cwd.substr(best->Root.Real.size());
  for (size_t i = 0; i < rest.size();) {
    while (i < rest.size() && rest[i] == '/') ++i;
    size_t start = i;
    while (i < rest.size() && rest[i] != '/') ++i;
    if (i == start) break;
    std::string component = rest.substr(start, i - start);
    std::string dos;
    if (!dosnames::HostToDos(component, dos)) return;
    NameKey key(dos);
    IndexEntry* entry = Find(*best, *dir, key);
    if (entry == nullptr || !entry->IsDir() || entry->HostName() != component) return;
    if (!host.empty()) host += '/';
    host += component;
    if (LoadChild(*best, *dir, *entry, host, dir) != DosErr::None) return;
    names.push_back(key);
  }
  if (JoinedLength(names.data(), names.size()) > MaxCurrentDir) return;
  drives_.Select(*best);
  best->Current = std::move(names);
}

bool Lookup::Visible(const Drive& drive, const DirIndex& dir, const IndexEntry& entry) const {
  if (!entry.IsLink()) return true;
  const std::string* target = dir.LinkTarget(entry.DosName());
  return target != nullptr && Inside(*target, drive.Root.Real);
}

IndexEntry* Lookup::Find(const Drive& drive, DirIndex& dir, const NameKey& name) {
  IndexEntry* entry = dir.Find(name);
  if (entry == nullptr || !Visible(drive, dir, *entry)) return nullptr;
  return entry;
}

DosError Lookup::Parse(TextRef text, bool lastIsFile, bool wildcards, DosPath& out) {
  if (DosError error = drives_.Parse(text, lastIsFile, wildcards, out)) return error;
  // Only a name typed long is cut: the names the program builds from what
  // it found are DOS names already, and cost nothing here.
  if (out.Cuts != 0) return RefuseCutNames(out, text, lastIsFile);
  return DosErr::None;
}

DosError Lookup::LoadChild(Drive& drive, DirIndex& parent, const IndexEntry& entry, const std::string& host,
                           DirIndex*& out) {
  NameKey name = entry.DosName();
  DirIndex* child = parent.Child(name);
  if (child == nullptr) {
    if (HostError error = index_.Load(drive.Root, host, child)) return LoadFailure(error, DosErr::PathNotFound);
    parent.Children[name] = child;
  }
  out = child;
  return DosErr::None;
}

DosError Lookup::Walk(Drive& drive, const NameKey* parts, size_t count, DirIndex*& dir, IndexReading* read) {
  if (drive.Index == nullptr) {
    if (HostError error = index_.Load(drive.Root, std::string(), drive.Index))
      return LoadFailure(error, DosErr::DriveNotReady);
  }
  // A directory that another drive reached since (two drives over one
  // tree) is spelt out again for this one, so that its links are followed
  // only as far as this drive reaches.
  for (const Walked& memo : walked_) {
    if (memo.On == &drive && memo.Count == count && memo.Dir->HostPathOf == &drive.Root &&
        std::memcmp(memo.Parts, parts, count * sizeof(NameKey)) == 0 && memo.Read.Holds()) {
      dir = memo.Dir;
      // The tables on the way have not changed since the memo was taken:
      // what they say is what they say now.
      if (read != nullptr) {
        *read = memo.Read;
        read->Generation = index_.Generation();
      }
      return DosErr::None;
    }
  }
  IndexReading walked;
  walked.Generation = index_.Generation();
  // The names first; the host path is spelt out for a directory read now,
  // and for the one walked to.
  const IndexEntry* route[DosPath::MaxParts];
  std::string host;
  auto spell = [&](size_t levels) {
    host.clear();
    for (size_t i = 0; i < levels; ++i) {
      if (i != 0) host += '/';
      route[i]->AppendHostName(host);
    }
  };
  dir = drive.Index;
  for (size_t i = 0; i < count; ++i) {
    walked.Add(*dir);
    IndexEntry* entry = Find(drive, *dir, parts[i]);
    if (entry == nullptr || !entry->IsDir()) return DosErr::PathNotFound;
    route[i] = entry;
    if (dir->Child(parts[i]) == nullptr) spell(i + 1);
    if (DosError error = LoadChild(drive, *dir, *entry, host, dir)) return error;
  }
  spell(count);
  dir->HostPath = std::move(host);
  dir->HostPathOf = &drive.Root;
  // A drive's root is reached at no cost: it takes no memo's place.
  if (count != 0 && count <= std::size(walked_[0].Parts)) {
    Walked& memo = walked_[nextWalked_];
    nextWalked_ = static_cast<uint8_t>(nextWalked_ ^ 1);
    memo.On = &drive;
    memo.Count = count;
    std::copy(parts, parts + count, memo.Parts);
    memo.Read = walked;
    memo.Dir = dir;
  }
  if (read != nullptr) *read = walked;
  return DosErr::None;
}

bool Lookup::Remembered(TextRef text, bool lastIsFile, Place& out) const {
  for (const Located& memo : located_) {
    if (memo.LastIsFile == lastIsFile && memo.Length == text.Length &&
        std::memcmp(memo.Text, text.Data, text.Length) == 0 && memo.Read.Holds()) {
      out = memo.Found;
      return true;
    }
  }
  return false;
}

bool Lookup::SpeltInFull(TextRef name, char (&text)[255], uint8_t& length) {
  // Only a bare name: no drive, no directory, neither "." nor "..".
  if (name.IsEmpty() || name.At(1) == '.') return false;
  for (uint8_t i = 1; i <= name.Length; ++i)
    if (name.At(i) == ':' || name.At(i) == '\\' || name.At(i) == '/') return false;
  const Drive* drive = drives_.For(drives_.Current());
  if (drive == nullptr) return false;
  size_t at = 0;
  auto add = [&](const char* data, size_t size) {
    if (at + size > sizeof text) return false;
    std::memcpy(text + at, data, size);
    at += size;
    return true;
  };
  const char head[3] = {drive->Letter, ':', '\\'};
  if (!add(head, 3)) return false;
  for (const NameKey& part : drive->Current) {
    std::string_view view = part.View();
    if (!add(view.data(), view.size()) || !add("\\", 1)) return false;
  }
  if (!add(name.Data, name.Length)) return false;
  length = static_cast<uint8_t>(at);
  return true;
}

DosError Lookup::Locate(TextRef text, bool lastIsFile, Place& out) {
  if (!IsFull(text)) {
    // A bare name in the current directory is the place of the full path
    // through that directory: what is remembered of that path answers.
    char spelt[255];
    uint8_t length = 0;
    if (SpeltInFull(text, spelt, length) && Remembered(TextRef(spelt, length), lastIsFile, out)) return DosErr::None;
    return LocateAnew(text, lastIsFile, out);
  }
  if (Remembered(text, lastIsFile, out)) return DosErr::None;
  // A failure is looked at again each time: it may come from the host
  // (no handle left to read a directory) and pass.
  IndexReading read;
  DosError result = LocateAnew(text, lastIsFile, out, &read);
  if (result != DosErr::None || !read.Holds()) return result;
  Located& memo = located_[nextLocated_];
  nextLocated_ = static_cast<uint8_t>(nextLocated_ ^ 1);
  std::memcpy(memo.Text, text.Data, text.Length);
  memo.Length = text.Length;
  memo.LastIsFile = lastIsFile;
  memo.Read = read;
  memo.Found = out;
  return result;
}

DosError Lookup::Existing(const Place& place) {
  if (place.Name.Empty()) return DosErr::PathNotFound;
  if (place.Entry == nullptr) return DosErr::FileNotFound;
  return DosErr::None;
}

DosError Lookup::LocateFile(TextRef text, Place& out) {
  if (DosError error = Locate(text, true, out)) return error;
  return Existing(out);
}

DosError Lookup::LocateAnew(TextRef text, bool lastIsFile, Place& out, IndexReading* read) {
  DosPath path;
  if (DosError error = Parse(text, lastIsFile, false, path)) return error;
  if (lastIsFile && path.Trailing) return DosErr::PathNotFound;
  out.On = path.On;
  size_t dirs = path.Count == 0 ? 0 : path.Count - 1;
  if (DosError error = Walk(*path.On, path.Parts(), dirs, out.Dir, read)) return error;
  out.Name = path.Count == 0 ? NameKey() : path.Parts()[path.Count - 1];
  IndexEntry* held = out.Name.Empty() ? nullptr : out.Dir->Find(out.Name);
  out.Entry = held != nullptr && Visible(*path.On, *out.Dir, *held) ? held : nullptr;
  out.HeldUnseen = held != nullptr && out.Entry == nullptr;
  if (read != nullptr && !out.Name.Empty()) read->Add(*out.Dir);
  return DosErr::None;
}

DosError Lookup::LocatePair(TextRef from, TextRef to, Place& source, Place& target) {
  if (DosError error = Locate(from, true, source)) return error;
  char toLetter = (to.Length >= 2 && to.At(2) == ':') ? UpperCase(to.At(1)) : drives_.Current();
  if (toLetter != source.On->Letter) return DosErr::NotSameDevice;
  if (DosError error = Existing(source)) return error;
  if (DosError error = Locate(to, true, target)) return error;
  if (target.Name.Empty()) return DosErr::PathNotFound;
  return DosErr::None;
}

void Lookup::Forget(Place& place) {
  index_.Remove(*place.Dir, place.Name);
  place.Entry = nullptr;
}

DosError Lookup::ChangeDir(TextRef text) {
  if (text.IsEmpty()) return DosErr::None;
  if (text.Length >= 2 && text.At(2) == ':') {
    Drive* drive = drives_.For(text.At(1));
    if (drive == nullptr) {
      drives_.NoteUnmapped(text.At(1));
      return DosErr::InvalidDrive;
    }
    drives_.Select(*drive);
    if (text.Length == 2) return DosErr::None;
  }
  // A full path entered before, through tables unchanged since, is the
  // same directory now.
  const bool full = IsFull(text);
  if (full) {
    for (const Entered& memo : entered_) {
      if (memo.Length == text.Length && std::memcmp(memo.Text, text.Data, text.Length) == 0 && memo.Read.Holds()) {
        memo.On->Current.assign(memo.Parts, memo.Parts + memo.Count);
        return DosErr::None;
      }
    }
  }
  DosPath path;
  if (DosError error = Parse(text, false, false, path)) return error;
  DirIndex* dir = nullptr;
  IndexReading read;
  if (DosError error = Walk(*path.On, path.Parts(), path.Count, dir, &read)) return error;
  if (JoinedLength(path.Parts(), path.Count) > MaxCurrentDir) return DosErr::PathNotFound;
  path.On->Current.assign(path.Parts(), path.Parts() + path.Count);
  // (A name typed long and cut is looked for on the host each time.)
  if (full && path.Cuts == 0 && path.Count <= std::size(entered_[0].Parts) && read.Holds()) {
    Entered& memo = entered_[nextEntered_];
    nextEntered_ = static_cast<uint8_t>(nextEntered_ ^ 1);
    std::memcpy(memo.Text, text.Data, text.Length);
    memo.Length = text.Length;
    memo.On = path.On;
    memo.Count = path.Count;
    std::copy(path.Parts(), path.Parts() + path.Count, memo.Parts);
    memo.Read = read;
  }
  return DosErr::None;
}

DosError Lookup::RefuseCutNames(const DosPath& path, TextRef text, bool lastIsFile) {
  for (uint8_t i = 0; i < path.Cuts; ++i) {
    const DosPath::CutName& cut = path.Cut[i];
    std::string_view typed(text.Data + cut.At, cut.Length);
    if (typed.find_first_of("*?") != std::string_view::npos) continue;
    // Where the way to the name does not exist, the call fails by itself.
    DirIndex* dir = nullptr;
    if (Walk(*path.On, path.Parts(), cut.Part, dir) != DosErr::None) continue;
    DirLease lease;
    if (index_.Lend(*dir, lease)) continue;
    std::string meant;
    EachHostEntry(lease.Fd(), [&](const char* name, int) {
      if (meant.empty() && SameLetters(name, typed)) meant = name;
    });
    if (meant.empty()) continue;
    notes_.Add("tarvex: " + meant + Tr("8.3", " is not a DOS name: DOS would cut it to ") +
               std::string(path.Parts()[cut.Part].View()) + Tr("8.4", ", another name, so it is not found") +
               Notes::NamesSection);
    bool last = cut.Part + 1u == path.Count;
    return last && lastIsFile ? DosErr::FileNotFound : DosErr::PathNotFound;
  }
  return DosErr::None;
}

void Lookup::CountLeftAlone(const DosPath& path, DirIndex& dir, const dosnames::Template& pattern) {
  if (dir.NotDosNames == 0) return;
  DirLease lease;
  if (index_.Lend(dir, lease)) return;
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
  notes_.Add("tarvex: " + std::to_string(count) + (count == 1 ? Tr("8.5", " file in ") : Tr("8.6", " files in ")) +
             where + Tr("8.7", " that ") + patternText +
             (count == 1 ? Tr("8.8", " would take is not a DOS name; it was left alone")
                         : Tr("8.9", " would take are not DOS names; they were left alone")) +
             Notes::NamesSection);
}
