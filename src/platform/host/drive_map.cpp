#include "platform/host/drive_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "platform/host/catalogue.h"

std::string ParseDriveList(std::string_view text, const std::string& workingDir, std::vector<DriveMapping>& drives) {
  drives.clear();
  auto fault = [](const std::string& what) { return "tarvex: TARVEX_DRIVES: " + what + hints::DrivesSection; };
  bool seen[26] = {};
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find(';', start), text.size());
    std::string_view entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    size_t equals = entry.find('=');
    if (equals == std::string_view::npos)
      return fault(Tr("9.1", "entry \"") + std::string(entry) + Tr("9.2", "\" has no \"=\""));
    std::string_view letter = entry.substr(0, equals);
    char c = letter.size() == 1 ? UpperCase(letter[0]) : '\0';
    if (c < 'A' || c > 'Z') return fault("\"" + std::string(letter) + Tr("9.3", "\" is not a drive letter from A to Z"));
    std::string_view path = entry.substr(equals + 1);
    if (path.empty()) return fault(Tr("9.4", "drive ") + std::string(1, c) + Tr("9.5", ": has an empty path"));
    if (seen[c - 'A']) return fault(Tr("9.4", "drive ") + std::string(1, c) + Tr("9.6", ": is given twice"));
    seen[c - 'A'] = true;
    DriveMapping mapping{c, std::string(path), std::string(path)};
    if (mapping.HostDir[0] != '/') mapping.HostDir = workingDir + "/" + mapping.HostDir;
    drives.push_back(std::move(mapping));
  }
  return std::string();
}

size_t JoinedLength(const NameKey* parts, size_t count) {
  size_t length = count == 0 ? 0 : count - 1;
  for (size_t i = 0; i < count; ++i) length += parts[i].Length();
  return length;
}

DriveMap::DriveMap(const std::vector<DriveMapping>& listed, const std::string& workingDir, Notes& notes)
    : listed_(!listed.empty()), notes_(notes) {
  std::fill(std::begin(slot_), std::end(slot_), -1);
  std::vector<DriveMapping> mappings = listed;
  if (mappings.empty()) mappings.push_back({'C', workingDir});
  for (const DriveMapping& mapping : mappings) {
    Drive drive;
    drive.Letter = UpperCase(mapping.Letter);
    if (drive.Letter < 'A' || drive.Letter > 'Z' || slot_[drive.Letter - 'A'] >= 0) continue;
    drive.Mapping = mapping;
    if (char* real = realpath(mapping.HostDir.c_str(), nullptr)) {
      drive.Root.Fd = open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (drive.Root.Fd < 0) drive.NotReady = errno;
      // No descriptor left for a drive is no drive that is not ready.
      if (drive.Root.Fd < 0 && (errno == EMFILE || errno == ENFILE) && !opened_) opened_ = HostError::Last();
      drive.Root.Real = std::strcmp(real, "/") == 0 ? std::string() : std::string(real);
      drive.Ready = drive.Root.Fd >= 0;
      free(real);
    } else {
      drive.NotReady = errno;
    }
    slot_[drive.Letter - 'A'] = static_cast<int8_t>(drives_.size());
    drives_.push_back(std::move(drive));
  }
  current_ = drives_.empty() ? 'C' : drives_.front().Letter;
}

DriveMap::~DriveMap() {
  for (Drive& drive : drives_)
    if (drive.Root.Fd >= 0) close(drive.Root.Fd);
}

Drive* DriveMap::For(char letter) {
  letter = UpperCase(letter);
  if (letter < 'A' || letter > 'Z' || slot_[letter - 'A'] < 0) return nullptr;
  return &drives_[static_cast<size_t>(slot_[letter - 'A'])];
}

void DriveMap::CurrentDir(uint8_t drive, PathText& out) {
  char letter = drive == 0 ? current_ : static_cast<char>('@' + drive);
  out.Clear();
  out.Append(letter);
  out.Append(":\\");
  Drive* d = For(letter);
  if (d == nullptr) return;
  for (size_t i = 0; i < d->Current.size(); ++i) {
    if (i != 0) out.Append('\\');
    out.Append(d->Current[i].Ref());
  }
}

void DriveMap::NoteUnmapped(char letter) {
  letter = UpperCase(letter);
  if (letter < 'A' || letter > 'Z') return;
  std::string line = std::string("tarvex: ") + Tr("9.4", "drive ") + letter + ": ";
  if (!listed_) {
    line += Tr("9.7", "does not exist: without TARVEX_DRIVES, drive C: is the working directory and the only drive");
  } else {
    line += Tr("9.8", "is not in TARVEX_DRIVES, which maps");
    for (const Drive& drive : drives_) line += std::string(" ") + drive.Letter + ":";
    line += Tr("9.9", "; add ") + std::string(1, letter) + Tr("9.10", "=DIRECTORY to it");
  }
  notes_.Add(line + Notes::DrivesSection);
}

DosError DriveMap::Parse(TextRef text, bool lastIsFile, bool wildcards, DosPath& out) {
  std::string_view rest(text.Data, text.Length);
  char letter = current_;
  if (rest.size() >= 2 && rest[1] == ':') {
    letter = UpperCase(rest[0]);
    rest.remove_prefix(2);
  }
  Drive* drive = For(letter);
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
    } else if (out.Count == DosPath::MaxParts) {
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
  if (!drive->Ready) {
    // Without TARVEX_DRIVES the one drive is the working directory, which
    // the user stands in.
    if (listed_)
      notes_.Add(hints::DriveNotReady(drive->Letter, drive->Mapping.Given, drive->Mapping.HostDir, drive->NotReady));
    return DosErr::DriveNotReady;
  }
  return DosErr::None;
}

hints::Drives DriveMap::ForHints() const {
  hints::Drives view;
  view.Current = current_;
  for (const Drive& drive : drives_) {
    hints::Drive seen;
    seen.Letter = drive.Letter;
    if (drive.Ready) seen.Root = drive.Root.Real.empty() ? std::string("/") : drive.Root.Real;
    for (const NameKey& name : drive.Current) seen.Current.emplace_back(name.View());
    view.All.push_back(std::move(seen));
  }
  return view;
}
