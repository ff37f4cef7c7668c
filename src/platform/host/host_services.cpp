#include "platform/host/host_services.h"

#include <cstdlib>

#include "platform/host/process_ends.h"

namespace {

// Parameters: the program's path, then the arguments as one command tail,
// split again at every character up to the blank, as DOS splits it.
std::vector<std::string> SplitParameters(const HostConfig& config) {
  std::vector<std::string> params = {config.ProgramPath};
  std::string tail;
  for (size_t i = 0; i < config.Args.size(); ++i) {
    if (i != 0) tail.push_back(' ');
    tail += config.Args[i];
  }
  for (size_t i = 0; i < tail.size();) {
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= 32) ++i;
    size_t start = i;
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) > 32) ++i;
    if (i > start) params.push_back(tail.substr(start, i - start));
  }
  return params;
}

}  // namespace

HostServices::HostServices(const HostConfig& config)
    : params_(SplitParameters(config)),
      notes_(config.ErrorFd, config.Args, config.WorkingDir),
      drives_(config.Drives, config.WorkingDir, notes_),
      seen_(index_),
      lookup_(drives_, index_, notes_, seen_),
      searches_(lookup_),
      console_(config.OutputFd, config.InputFd, *this),
      waiting_(console_, notes_),
      images_(console_, notes_, disks_, params_.front(), params_.size() > 1 ? params_[1] : std::string("/")),
      files_(images_),
      rename_(lookup_, files_),
      copies_(lookup_, files_, rename_, waiting_, console_, disks_, notes_),
      names_(lookup_, files_, rename_, copies_, waiting_, console_),
      opening_(lookup_, files_, images_, rename_),
      transfers_(files_) {
  index_.KeepDirs(config.KeptDirs);
  // No descriptor left for a drive, or for the directories of a call, is
  // no drive that is not ready.
  if (drives_.Opened() || !index_.Refill()) RunError(DosErr::TooManyOpenFiles, __builtin_return_address(0));
  if (!config.Drives.empty()) lookup_.StartAt(config.WorkingDir);
}

HostServices::~HostServices() {
  (void)waiting_.Commit();  // nothing is left to hear of it
  DisownProcessEnds();
}

void HostServices::OwnProcessEnds() { ::OwnProcessEnds(console_.Buffer(), waiting_.ForSignals()); }
void HostServices::DisownProcessEnds() { ::DisownProcessEnds(console_.Buffer(), waiting_.ForSignals()); }

uint8_t HostServices::ParamCount() {
  size_t count = params_.size() - 1;
  return static_cast<uint8_t>(count > 255 ? 255 : count);
}

void HostServices::ParamStr(uint8_t index, LongText& out) {
  out.Clear();
  if (index >= params_.size()) return;
  const std::string& param = params_[index];
  out.Set(TextRef(param.data(), static_cast<uint8_t>(param.size() > 255 ? 255 : param.size())));
}

DosError HostServices::ReadAnswer(char& answer) {
  // The moves before the question are finished before the user is asked
  // (the program has settled them before writing the question).
  if (!waiting_.Commit()) return DosErr::WriteFault;
  if (!console_.Flush()) return DosErr::DiskWrite;
  // While the user thinks, any directory may be moved or swapped for a
  // link, and any file renamed away with another put under its name. After
  // the answer no descriptor kept from before is used: each directory is
  // opened again by its path and taken only when it is still the one its
  // index describes (IndexStore::Lend), and a file looked at before the
  // question only when it is still the one seen then (SeenFiles).
  index_.DropKept();
  seen_.AnswerRead();
  return console_.ReadAnswer(answer);
}

DosError HostServices::FindNext(SearchRec& rec) {
  // The held lines never outgrow the buffer: the next file's fit in it.
  if (searches_.Knows(rec) && console_.HeldNearFull() && !waiting_.Commit()) return DosErr::WriteFault;
  return searches_.Next(rec);
}

DosError HostServices::CloseFile(FileHandle file) {
  OpenedFile* opened = files_.Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  if (opened->Kind == FileKind::Copy || opened->Kind == FileKind::StandIn) return copies_.Discard(file);
  return files_.Close(*opened);
}

void HostServices::Exit(uint8_t code) {
  // A run that did all it said but could not finish the last moves does
  // not end with success.
  UnfinishedMove failed;
  if (waiting_.Finish(failed) && code == 0) code = failed.Code;
  copies_.DropAll();
  if (!console_.Flush()) code = DosErr::DiskWrite;
  notes_.WriteOut(code, drives_.ForHints());
  std::exit(code);
}

void HostServices::RunError(DosError code, const void* caller) {
  // The report follows the last line of a move that happened.
  UnfinishedMove failed;
  (void)waiting_.Finish(failed);
  copies_.DropAll();
  // When what waits cannot go out, the report cannot either; the exit code
  // still tells the error.
  (void)console_.Flush();
  ReportRunError(console_.Buffer().Fd, code, caller);
  notes_.WriteOut(static_cast<uint8_t>(code), drives_.ForHints());
  std::exit(code);
}
