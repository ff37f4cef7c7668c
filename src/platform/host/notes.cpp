#include "platform/host/notes.h"

#include <algorithm>

#include "platform/host/calls.h"
#include "platform/host/catalogue.h"

void Notes::Add(std::string line) {
  if (std::find(lines_.begin(), lines_.end(), line) == lines_.end()) lines_.push_back(std::move(line));
}

void Notes::WriteOut(uint8_t code, const hints::Drives& drives) {
  // A run that failed where the shell or a Linux habit changed what DOS
  // was given says what to do next.
  for (std::string& line : hints::ForArguments(args_, workingDir_, code, drives)) Add(std::move(line));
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
  line += Tr("10.1", ": not kept, as its file system cannot hold them (said for the first file only):");
  const char* comma = " ";
  auto item = [&](const std::string& what) {
    line += comma;
    line += what;
    comma = ", ";
  };
  if (kinds & hostattr::Owner) item(Tr("10.2", "owner and group"));
  if (kinds & hostattr::Mode) item(Tr("10.3", "permission bits"));
  if (kinds & hostattr::Acl) item(Tr("10.4", "access ACL (the group's permission bits are its group entry's)"));
  if (kinds & hostattr::Xattrs) item(Tr("10.5", "extended attributes ") + lost.Names);
  line += '\n';
  (void)WriteAll(fd_, line.data(), line.size());
}
