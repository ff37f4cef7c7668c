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

#include "base/ascii.h"
#include "platform/host/dos_names.h"
#include "platform/host/dos_time.h"
#include "platform/host/errno_map.h"

namespace {

bool IsPipe(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Inside a drive means the drive's directory itself or anything below it.
bool Inside(const std::string& path, const std::string& root) {
  if (root.empty()) return true;  // the drive is the whole file system
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// A current directory must still fit "X:\" and itself into a path text.
constexpr size_t MaxCurrentDir = PathText::Max - 3;

size_t JoinedLength(const NameKey* parts, size_t count) {
  size_t length = count == 0 ? 0 : count - 1;
  for (size_t i = 0; i < count; ++i) length += parts[i].Length();
  return length;
}

// What a search keeps in the caller's record between find first and next.
void StoreSearchId(SearchRec& rec, uint32_t id) { std::memcpy(rec.Private, &id, sizeof id); }
uint32_t LoadSearchId(const SearchRec& rec) {
  uint32_t id;
  std::memcpy(&id, rec.Private, sizeof id);
  return id;
}

constexpr size_t MaxSearches = 64;

// A directory that could not be reached: one that is gone, or that leads out
// of the drive (swapped for a link meanwhile), is `missing` for DOS.
DosError LoadFailure(int error, DosError missing) {
  if (error == ENOENT || error == ENOTDIR || error == EXDEV || error == ELOOP) return missing;
  return dosmap::FromErrno(error, dosmap::Op::Path);
}

}  // namespace

HostServices::Place::Leaf HostServices::Place::HostLeaf() const {
  Leaf leaf = {};
  if (Entry != nullptr) Entry->HostSpelling(leaf.Text);
  else std::memcpy(leaf.Text, Name.Chars, NameKey::Max);
  return leaf;
}

DosError HostServices::ReachOf(const Place& place, Reach& at) {
  if (int error = index_.Lend(*place.Dir, at.Held)) return LoadFailure(error, DosErr::PathNotFound);
  at.Dir = at.Held.Fd();
  at.Leaf = place.HostLeaf();
  return DosErr::None;
}

int HostServices::OpenLeaf(const Place& place, const Reach& at, int flags, mode_t mode) {
  if (place.Entry == nullptr || !place.Entry->IsLink()) return openat(at.Dir, at.Name(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  int fd = OpenBeneath(*place.Dir->HostPathOf, place.Host(), flags, mode);
  // The walk goes by the directory's path once more: what it reached must
  // be what the link in the directory just lent leads to.
  struct stat opened, led;
  if (fd >= 0 && (fstat(fd, &opened) != 0 || fstatat(at.Dir, at.Name(), &led, 0) != 0 ||
                  opened.st_dev != led.st_dev || opened.st_ino != led.st_ino)) {
    close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

int HostServices::StatLeaf(const Place& place, const Reach& at, struct stat& st) {
  if (place.Entry == nullptr || !place.Entry->IsLink()) {
    if (fstatat(at.Dir, at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return Recognise(place, st);
  }
  int fd = OpenLeaf(place, at, O_PATH);
  if (fd < 0) return errno;
  int error = fstat(fd, &st) == 0 ? 0 : errno;
  close(fd);
  return error != 0 ? error : Recognise(place, st);
}

HostServices::Seen* HostServices::SeenAt(const Place& place) {
  for (Seen& seen : seen_)
    if (seen.Dir == place.Dir && seen.Name == place.Name && seen.Read.Holds()) return &seen;
  return nullptr;
}

int HostServices::Recognise(const Place& place, const struct stat& st) {
  // While the user answers, another process may rename the file away and
  // put another (a link to someone else's file, a file of its own) under
  // its name. The program's own changes to the directory end the memory.
  Seen* seen = SeenAt(place);
  if (seen != nullptr && seen->Answers != answers_)
    return seen->Dev == st.st_dev && seen->Ino == st.st_ino ? 0 : ENOENT;
  if (seen == nullptr) {
    seen = &seen_[nextSeen_];
    nextSeen_ = static_cast<uint8_t>((nextSeen_ + 1) % std::size(seen_));
  }
  seen->Dir = place.Dir;
  seen->Name = place.Name;
  seen->Read = IndexReading();
  seen->Read.Generation = index_.Generation();
  seen->Read.Add(*place.Dir);
  seen->Dev = st.st_dev;
  seen->Ino = st.st_ino;
  seen->Answers = answers_;
  return 0;
}

int HostServices::StillSeen(const Place& place, const Reach& at) {
  const Seen* seen = SeenAt(place);
  if (seen == nullptr || seen->Answers == answers_) return 0;
  struct stat st;
  return StatLeaf(place, at, st);
}

std::string HostServices::Place::Host() const {
  std::string host = Dir->HostPath;
  if (!host.empty()) host += '/';
  host += HostLeaf().Text;
  return host;
}

HostServices::HostServices(const HostConfig& config)
    : args_(config.Args),
      drivesListed_(!config.Drives.empty()),
      inFd_(config.InputFd),
      errFd_(config.ErrorFd),
      outIsTerminal_(isatty(config.OutputFd) == 1),
      outIsPipe_(IsPipe(config.OutputFd)) {
  out_.Fd = config.OutputFd;
  slot_.fill(-1);
  index_.KeepDirs(config.KeptDirs);
  std::vector<DriveMapping> mappings = config.Drives;
  if (mappings.empty()) mappings.push_back({'C', config.WorkingDir});
  for (const DriveMapping& mapping : mappings) {
    Drive drive;
    drive.Letter = UpperCase(mapping.Letter);
    if (drive.Letter < 'A' || drive.Letter > 'Z' || slot_[drive.Letter - 'A'] >= 0) continue;
    if (char* real = realpath(mapping.HostDir.c_str(), nullptr)) {
      drive.Root.Fd = open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
      // No descriptor left for a drive is no drive that is not ready.
      if (drive.Root.Fd < 0 && (errno == EMFILE || errno == ENFILE))
        RunError(DosErr::TooManyOpenFiles, __builtin_return_address(0));
      drive.Root.Real = std::strcmp(real, "/") == 0 ? std::string() : std::string(real);
      drive.Ready = drive.Root.Fd >= 0;
      free(real);
    }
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

  if (!index_.Refill()) RunError(DosErr::TooManyOpenFiles, __builtin_return_address(0));
  current_ = drives_.empty() ? 'C' : drives_.front().Letter;
  if (!config.Drives.empty()) StartAt(config.WorkingDir);
}

HostServices::~HostServices() {
  Commit();
  DisownProcessEnds();
  for (Drive& drive : drives_)
    if (drive.Root.Fd >= 0) close(drive.Root.Fd);
  for (OpenedFile& opened : files_) {
    if (opened.InUse && opened.Fd >= 0) close(opened.Fd);
    if (opened.InUse && opened.ImageDir >= 0) close(opened.ImageDir);
  }
}

void HostServices::StartAt(const std::string& workingDir) {
  // The deepest drive whose directory holds the working directory.
  char* real = realpath(workingDir.c_str(), nullptr);
  if (real == nullptr) return;
  std::string cwd = real;
  free(real);
  Drive* best = nullptr;
  for (Drive& drive : drives_)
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
    IndexEntry* entry = Lookup(*best, *dir, key);
    if (entry == nullptr || !entry->IsDir() || entry->HostName() != component) return;
    if (!host.empty()) host += '/';
    host += component;
    if (LoadChild(*best, *dir, *entry, host, dir) != DosErr::None) return;
    names.push_back(key);
  }
  if (JoinedLength(names.data(), names.size()) > MaxCurrentDir) return;
  current_ = best->Letter;
  best->Current = std::move(names);
}

HostServices::Drive* HostServices::DriveFor(char letter) {
  letter = UpperCase(letter);
  if (letter < 'A' || letter > 'Z' || slot_[letter - 'A'] < 0) return nullptr;
  return &drives_[static_cast<size_t>(slot_[letter - 'A'])];
}

bool HostServices::Visible(const Drive& drive, const DirIndex& dir, const IndexEntry& entry) const {
  if (!entry.IsLink()) return true;
  const std::string* target = dir.LinkTarget(entry.DosName());
  return target != nullptr && Inside(*target, drive.Root.Real);
}

IndexEntry* HostServices::Lookup(const Drive& drive, DirIndex& dir, const NameKey& name) {
  IndexEntry* entry = dir.Find(name);
  if (entry == nullptr || !Visible(drive, dir, *entry)) return nullptr;
  return entry;
}

DosError HostServices::Parse(TextRef text, bool lastIsFile, bool wildcards, DosPath& out) {
  std::string_view rest(text.Data, text.Length);
  char letter = current_;
  if (rest.size() >= 2 && rest[1] == ':') {
    letter = UpperCase(rest[0]);
    rest.remove_prefix(2);
  }
  Drive* drive = DriveFor(letter);
  if (drive == nullptr) {
    NoteUnmapped(letter);
    return DosErr::PathNotFound;
  }
  out.On = drive;
  out.Trailing = false;
  out.Count = 0;
  out.Cuts = 0;
  if (rest.empty() || rest[0] != '\\') {
    std::copy(drive->Current.begin(), drive->Current.end(), out.Parts());
    out.Count = drive->Current.size();
  }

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
      if (out.Count != 0) --out.Count;  // never above the root
      // A cut name climbed back over is no longer part of the path.
      while (out.Cuts != 0 && out.Cut[out.Cuts - 1].Part >= out.Count) --out.Cuts;
    } else if (out.Count == MaxParts) {
      return DosErr::PathNotFound;
    } else {
      bool cut = false;
      if (!dosnames::CanonicalComponent(piece, wildcards && last, out.Parts()[out.Count++], &cut))
        return (last && lastIsFile) ? DosErr::FileNotFound : DosErr::PathNotFound;
      if (cut && out.Cuts < std::size(out.Cut))
        out.Cut[out.Cuts++] = {static_cast<uint8_t>(out.Count - 1), static_cast<uint8_t>(piece.data() - text.Data),
                               static_cast<uint8_t>(piece.size())};
    }
    if (last) break;
    start = end + 1;
  }
  if (!drive->Ready) return DosErr::DriveNotReady;
  // Only a name typed long is cut: the names the program builds from what
  // it found are DOS names already, and cost nothing here.
  if (out.Cuts != 0) return RefuseCutNames(out, text, lastIsFile);
  return DosErr::None;
}

DosError HostServices::LoadChild(Drive& drive, DirIndex& parent, const IndexEntry& entry, const std::string& host,
                                 DirIndex*& out) {
  NameKey name = entry.DosName();
  DirIndex* child = parent.Child(name);
  if (child == nullptr) {
    if (int error = index_.Load(drive.Root, host, child)) return LoadFailure(error, DosErr::PathNotFound);
    parent.Children[name] = child;
  }
  out = child;
  return DosErr::None;
}

DosError HostServices::Walk(Drive& drive, const NameKey* parts, size_t count, DirIndex*& dir, IndexReading* read) {
  if (drive.Index == nullptr) {
    if (int error = index_.Load(drive.Root, std::string(), drive.Index)) return LoadFailure(error, DosErr::DriveNotReady);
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
  const IndexEntry* route[MaxParts];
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
    IndexEntry* entry = Lookup(drive, *dir, parts[i]);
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

DosError HostServices::Locate(TextRef text, bool lastIsFile, Place& out) {
  // Only a full path ("X:\...") means the same whatever the current
  // directories.
  bool full = text.Length >= 3 && text.At(2) == ':' && text.At(3) == '\\';
  if (!full) return LocateAnew(text, lastIsFile, out);
  for (const Located& memo : located_) {
    if (memo.LastIsFile == lastIsFile && memo.Length == text.Length &&
        std::memcmp(memo.Text, text.Data, text.Length) == 0 && memo.Read.Holds()) {
      out = memo.Found;
      return DosErr::None;
    }
  }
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

DosError HostServices::Existing(const Place& place) {
  if (place.Name.Empty()) return DosErr::PathNotFound;
  if (place.Entry == nullptr) return DosErr::FileNotFound;
  return DosErr::None;
}

DosError HostServices::LocateFile(TextRef text, Place& out) {
  if (DosError error = Locate(text, true, out)) return error;
  return Existing(out);
}

DosError HostServices::LocateAnew(TextRef text, bool lastIsFile, Place& out, IndexReading* read) {
  DosPath path;
  if (DosError error = Parse(text, lastIsFile, false, path)) return error;
  if (lastIsFile && path.Trailing) return DosErr::PathNotFound;
  out.On = path.On;
  size_t dirs = path.Count == 0 ? 0 : path.Count - 1;
  if (DosError error = Walk(*path.On, path.Parts(), dirs, out.Dir, read)) return error;
  out.Name = path.Count == 0 ? NameKey() : path.Parts()[path.Count - 1];
  out.Entry = out.Name.Empty() ? nullptr : Lookup(*path.On, *out.Dir, out.Name);
  if (read != nullptr && !out.Name.Empty()) read->Add(*out.Dir);
  return DosErr::None;
}

void HostServices::Forget(Place& place) {
  // Other host spellings of the name, hidden when the directory was read,
  // stay hidden: the program never touches them, and a file it makes under
  // the name is spelt in upper case, which wins.
  index_.Remove(*place.Dir, place.Name);
  place.Entry = nullptr;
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
    std::string_view name = d->Current[i].View();
    out.Append(TextRef(name.data(), static_cast<uint8_t>(name.size())));
  }
}

DosError HostServices::ChangeDir(TextRef text) {
  if (text.IsEmpty()) return DosErr::None;
  if (text.Length >= 2 && text.At(2) == ':') {
    Drive* drive = DriveFor(text.At(1));
    if (drive == nullptr) {
      NoteUnmapped(text.At(1));
      return DosErr::InvalidDrive;
    }
    current_ = drive->Letter;
    if (text.Length == 2) return DosErr::None;
  }
  DosPath path;
  if (DosError error = Parse(text, false, false, path)) return error;
  DirIndex* dir = nullptr;
  if (DosError error = Walk(*path.On, path.Parts(), path.Count, dir)) return error;
  if (JoinedLength(path.Parts(), path.Count) > MaxCurrentDir) return DosErr::PathNotFound;
  path.On->Current.assign(path.Parts(), path.Parts() + path.Count);
  return DosErr::None;
}

DosError HostServices::MakeDir(TextRef text) {
  Place place;
  if (DosError error = Locate(text, false, place)) return error;
  if (place.Name.Empty() || place.Entry != nullptr) return DosErr::AccessDenied;
  Reach at;
  if (DosError error = ReachOf(place, at)) return error;
  BeforeChange(false);
  if (mkdirat(at.Dir, at.Name(), 0777) != 0) return dosmap::FromErrno(errno, dosmap::Op::Path);
  index_.AddOwn(*place.Dir, place.Name, true);
  return DosErr::None;
}

DosError HostServices::DeleteFile(TextRef text) {
  // A source that moved by one rename to its target: its name went with it.
  if (looked_.Gone) {
    looked_ = Looked();
    if (IsAskedSource(text)) return DosErr::None;
  }
  Place place;
  if (DosError error = LocateFile(text, place)) return error;
  if (place.Entry->IsDir()) return DosErr::AccessDenied;
  Reach at;
  if (DosError error = ReachOf(place, at)) return error;
  // Read-only is the layer's own rule: root could delete the file anyway.
  // A source just found still the file it was copied from is not looked at
  // a second time.
  const Looked looked = looked_;
  looked_ = Looked();
  struct stat st;
  const bool checked = looked.Dir == place.Dir && looked.Name == place.Name && looked.Read.Holds();
  if (checked)
    st = looked.Named;
  else if (int error = StatLeaf(place, at, st))
    return dosmap::FromErrno(error, dosmap::Op::File);
  if ((st.st_mode & S_IWUSR) == 0) return DosErr::AccessDenied;
  BeforeChange(false);
  // The source of a copy that waits for the disk never goes before it: it
  // goes at the batch's commit. One whose directory refuses the deletion is
  // tried now, after the commit, so that the failure is this file's, as it
  // happens; so is one not just found still the file it was copied from.
  // A commit that fails has taken the copy back, so the source stays.
  if (WaitsForDisk(st)) {
    // What the commit finds under the name is the entry itself: a link's
    // own status, not its file's.
    struct stat own = st;
    if (place.Entry->IsLink()) {
      if (fstatat(at.Dir, at.Name(), &own, AT_SYMLINK_NOFOLLOW) != 0) return dosmap::FromErrno(errno, dosmap::Op::File);
      // No longer the link whose file was copied.
      if (!S_ISLNK(own.st_mode)) return dosmap::FromErrno(EBUSY, dosmap::Op::File);
    }
    if (checked && faccessat(at.Dir, ".", W_OK, AT_EACCESS) == 0) {
      HoldBackDeletion(at, text, own);
      Forget(place);
      return DosErr::None;
    }
    if (!Commit()) return DosErr::WriteFault;
  }
  if (unlinkat(at.Dir, at.Name(), 0) != 0) return dosmap::FromErrno(errno, dosmap::Op::File);
  Forget(place);
  return DosErr::None;
}

DosError HostServices::LocatePair(TextRef from, TextRef to, Place& source, Place& target) {
  if (DosError error = Locate(from, true, source)) return error;
  char toLetter = (to.Length >= 2 && to.At(2) == ':') ? UpperCase(to.At(1)) : current_;
  if (toLetter != source.On->Letter) return DosErr::NotSameDevice;
  if (DosError error = Existing(source)) return error;
  if (DosError error = Locate(to, true, target)) return error;
  if (target.Name.Empty()) return DosErr::PathNotFound;
  return DosErr::None;
}

DosError HostServices::RenameFile(TextRef from, TextRef to) {
  Place source, target;
  if (DosError error = LocatePair(from, to, source, target)) return error;
  // Any spelling of the new name is an existing file: never replaced.
  if (target.Entry != nullptr) return DosErr::AccessDenied;
  // A directory takes a new name only where it stands.
  if (source.Entry->IsDir() && target.Dir != source.Dir) return DosErr::AccessDenied;

  Reach atFrom, atTo;
  if (DosError error = ReachOf(source, atFrom)) return error;
  if (DosError error = ReachOf(target, atTo)) return error;
  if (int error = StillSeen(source, atFrom)) return dosmap::FromErrno(error, dosmap::Op::Rename);
  BeforeChange(false);
  if (int error = RenameNoReplace(atFrom.Dir, atFrom.Name(), atTo.Dir, atTo.Name())) {
    if (error != EXDEV || source.Entry->IsDir() || source.Entry->IsLink())
      return dosmap::FromErrno(error, dosmap::Op::Rename);
    // A drive is one volume for DOS, whatever host file systems it spans.
    error = MoveAcross(atFrom, target, atTo, to, false);
    if (error != 0) return dosmap::FromErrno(error, dosmap::Op::Rename);
    NoteRenamed(source, target, true, atTo);
    return DosErr::None;
  }
  NoteRenamed(source, target, false, atTo);
  return DosErr::None;
}

void HostServices::NoteRenamed(Place& source, Place& target, bool replaced, const Reach& atTo) {
  // A name replaced keeps its host spelling; only a plain file lands there.
  if (replaced) {
    Forget(source);
    index_.PlacedFile(*target.Dir, target.Name);
    return;
  }
  // The name moves with what the index knew of it.
  IndexEntry moved = *source.Entry;
  DirIndex* child = source.Dir->Child(source.Name);
  std::string linkTarget;
  if (const std::string* target = source.Dir->LinkTarget(source.Name)) linkTarget = *target;
  Forget(source);
  IndexEntry& added = index_.AddOwn(*target.Dir, target.Name, moved.IsDir());
  if (moved.IsLink()) index_.SetFlags(*target.Dir, added, static_cast<uint8_t>(added.Bits() | IndexEntry::Link));
  if (!moved.IsLink() || target.Dir == source.Dir) {
    if (child != nullptr) target.Dir->Children[target.Name] = child;
    if (moved.IsLink()) target.Dir->Links[target.Name] = std::move(linkTarget);
    return;
  }
  // A relative link leads elsewhere from its new place.
  IndexEntry looked = added;
  std::string name(target.Name.View());
  if (!index_.Examine(atTo.Dir, name.c_str(), DT_LNK, looked, linkTarget)) {
    index_.Remove(*target.Dir, target.Name);
  } else {
    index_.SetFlags(*target.Dir, added, looked.Bits());
    target.Dir->Links[target.Name] = std::move(linkTarget);
  }
}

DosError HostServices::GetAttributes(TextRef text, uint8_t& attr) {
  Place place;
  if (DosError error = LocateFile(text, place)) return error;
  if (place.Entry->IsDir()) {
    attr = DosAttr::Directory;
    return DosErr::None;
  }
  Reach at;
  if (DosError error = ReachOf(place, at)) return error;
  struct stat st;
  if (int error = StatLeaf(place, at, st)) return dosmap::FromErrno(error, dosmap::Op::File);
  attr = DosAttr::Archive;
  if ((st.st_mode & S_IWUSR) == 0) attr |= DosAttr::ReadOnly;
  return DosErr::None;
}

bool HostServices::SameFile(TextRef first, TextRef second) {
  NoteAsked(first, second);
  // The target is looked at first: it usually does not exist, and then no
  // host call is needed at all.
  Place b;
  if (Locate(second, true, b) != DosErr::None || b.Entry == nullptr) return false;
  Place a;
  if (Locate(first, true, a) != DosErr::None || a.Entry == nullptr) return false;
  Reach atA, atB;
  if (ReachOf(a, atA) != DosErr::None || ReachOf(b, atB) != DosErr::None) return false;
  struct stat sa, sb;
  if (StatLeaf(a, atA, sa) != 0 || StatLeaf(b, atB, sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool HostServices::PlacedThisRun(TextRef path) {
  // Every name this process makes or renames into place carries the mark;
  // a name read from the host never does.
  Place place;
  if (Locate(path, true, place) != DosErr::None || place.Entry == nullptr) return false;
  return place.Entry->Has(IndexEntry::Own);
}

bool HostServices::FillFound(Search& search, SearchRec& rec) {
  DirIndex& dir = *search.Dir;
  const NameTable& names = dir.Names;
  NameTable::Cursor cursor = search.Exact.Empty() ? names.After(search.Last) : names.From(search.Exact);
  for (const IndexEntry* entry; (entry = names.At(cursor)) != nullptr; names.Advance(cursor)) {
    NameKey name = entry->DosName();
    if (!search.Exact.Empty() && (name != search.Exact || !search.Last.Empty())) return false;
    // A name born since the search began (a moved file landing on a
    // matching name, a listed name made anew) is not one it listed.
    if (!dir.Births.empty()) {
      auto born = dir.Births.find(name);
      if (born != dir.Births.end() && born->second > search.Serial) continue;
    }
    if ((entry->IsDir() && !search.WithDirs) || !Visible(*search.On, dir, *entry)) continue;
    if (search.Exact.Empty() && !dosnames::Matches(search.Pattern, name.View())) continue;
    // The name is all the program uses of a found entry.
    rec.Name.Set(name.Ref());
    search.Last = name;
    return true;
  }
  return false;
}

void HostServices::EndSearch(uint32_t id) {
  auto found = searches_.find(id);
  if (found == searches_.end()) return;
  index_.SearchEnded(*found->second.Dir);
  searches_.erase(found);
}

DosError HostServices::FindFirst(TextRef pattern, uint8_t attr, SearchRec& rec) {
  DosPath path;
  if (DosError error = Parse(pattern, true, true, path)) return error;
  if (path.Count == 0 || path.Trailing) return DosErr::PathNotFound;
  Search search;
  search.On = path.On;
  if (DosError error = Walk(*path.On, path.Parts(), path.Count - 1, search.Dir)) return error;

  // Attribute 0 asks for normal files; the directory bit adds directories.
  // Hidden, system and volume-label entries do not occur on the host.
  search.WithDirs = (attr & DosAttr::Directory) != 0;
  const NameKey& last = path.Parts()[path.Count - 1];
  if (HasWildcards(last.Ref())) {
    search.Pattern = dosnames::CompileTemplate(last.View());
    CountLeftAlone(path, *search.Dir, search.Pattern);
  } else {
    search.Exact = last;
  }
  search.Serial = index_.Serial();

  uint32_t id = ++nextSearch_;
  StoreSearchId(rec, id);
  if (!FillFound(search, rec)) return DosErr::NoMoreFiles;
  if (searches_.size() >= MaxSearches) {
    // A search left unfinished holds its place; the oldest gives way.
    auto oldest = std::min_element(searches_.begin(), searches_.end(),
                                   [](const auto& x, const auto& y) { return x.first < y.first; });
    EndSearch(oldest->first);
  }
  index_.SearchStarted(*search.Dir);
  searches_.emplace(id, std::move(search));
  return DosErr::None;
}

DosError HostServices::FindNext(SearchRec& rec) {
  uint32_t id = LoadSearchId(rec);
  auto found = searches_.find(id);
  if (found == searches_.end()) return DosErr::NoMoreFiles;
  // The held lines never outgrow the buffer: the next file's fit in it.
  if (out_.Holding.load() && out_.Size.load() > OutputBuffer::Capacity - OutputBuffer::OneFile && !Commit())
    return DosErr::WriteFault;
  if (!FillFound(found->second, rec)) {
    EndSearch(id);
    return DosErr::NoMoreFiles;
  }
  return DosErr::None;
}
