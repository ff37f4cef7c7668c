#include "platform/host/in_hand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/host/catalogue.h"
#include "platform/host/dos_names.h"

namespace {

// The steps of a move, as published.
namespace step {
enum : int { None, Begun, Renaming, Named, Deleting, Moved, Failed };
}

struct InHand {
  std::atomic<int> Step{step::None};
  std::atomic<const ConsoleBuffer*> Out{nullptr};
  std::atomic<size_t> At{0};
  char Source[PathText::Max + 1] = {};
  char Target[PathText::Max + 1] = {};
  // Renaming, Deleting: the source's name, in a directory lent for the call.
  int SourceDir = -1;
  char SourceLeaf[NameKey::Max + 1] = {};
  // Named: the copy's name, in a directory held open here.
  int TargetDir = -1;
  FileId TargetDirId;
  char TargetLeaf[NameKey::Max + 1] = {};
  FileId Copy;
  bool Replaces = false;
} hand;

template <size_t N>
void CopyName(char (&to)[N], const char* from, size_t length) {
  length = std::min(length, N - 1);
  std::memcpy(to, from, length);
  to[length] = '\0';
}

// The step, published once its fields stand.
void Publish(int next) { hand.Step.store(next); }

struct Line {
  char Text[2 * PathText::Max + 200];
  size_t Length = 0;
  void Add(const char* text) {
    size_t n = std::min(std::strlen(text), sizeof Text - Length);
    std::memcpy(Text + Length, text, n);
    Length += n;
  }
};

void Say(inhand::Fate fate, int at) {
  Line line;
  line.Add("tarvex: ");
  line.Add(hand.Source);
  switch (fate) {
    // In the handler of a signal: the catalogue's texts as they were read.
    case inhand::Fate::Finished:
      line.Add(Tr("10.20", ": moved to "));
      line.Add(hand.Target);
      line.Add(Tr("10.21", ", its move finished as the run was interrupted"));
      break;
    case inhand::Fate::NotMoved:
      line.Add(Tr("10.22", ": not moved, as the run was interrupted"));
      break;
    case inhand::Fate::TakenBack:
      line.Add(Tr("10.23", ": not moved, as the run was interrupted; its copy "));
      line.Add(hand.Target);
      line.Add(Tr("10.24", " is taken back"));
      break;
    case inhand::Fate::Kept:
      line.Add(at == step::Deleting ? Tr("10.25", ": unable to delete file as the run was interrupted; its copy ")
                                : Tr("10.23", ": not moved, as the run was interrupted; its copy "));
      line.Add(hand.Target);
      line.Add(at != step::Deleting && hand.Replaces
                   ? Tr("10.17", ", which replaced the file of that name, is complete")
                   : Tr("10.15", " is complete"));
      break;
    case inhand::Fate::None:
    case inhand::Fate::Moved:
      return;
  }
  line.Add("\n");
  (void)WriteAll(STDERR_FILENO, line.Text, line.Length);
}

bool Exists(int dir, const char* leaf, struct stat& st) { return fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0; }

}  // namespace

namespace inhand {

void Watch(const ConsoleBuffer* out) { hand.Out.store(out); }

void Unwatch(const ConsoleBuffer* out) {
  const ConsoleBuffer* watched = out;
  hand.Out.compare_exchange_strong(watched, nullptr);
}

void Begin(TextRef source, TextRef target) {
  Publish(step::None);
  const ConsoleBuffer* out = hand.Out.load();
  hand.At.store(out == nullptr ? 0 : out->Written.load() + out->Size.load());
  CopyName(hand.Source, source.Data, source.Length);
  CopyName(hand.Target, target.Data, target.Length);
  Publish(step::Begun);
}

void Renaming(int dir, const char* leaf) {
  hand.SourceDir = dir;
  CopyName(hand.SourceLeaf, leaf, strnlen(leaf, NameKey::Max));
  Publish(step::Renaming);
}

void Naming(int dir, FileId where, const char* leaf, FileId copy, bool replaces) {
  // Until its name is published, the step is the one before: nothing named.
  // The copies' directory stays held from one copy to the next: a directory
  // held open cannot go and leave its identity to another, so one of the
  // same identity is the one held, and a run into one directory holds it
  // once, not once a file.
  if (hand.TargetDir < 0 || hand.TargetDirId != where) {
    int held = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (hand.TargetDir >= 0) close(hand.TargetDir);
    hand.TargetDir = held;
    hand.TargetDirId = where;
  }
  CopyName(hand.TargetLeaf, leaf, strnlen(leaf, NameKey::Max));
  hand.Copy = copy;
  hand.Replaces = replaces;
  // A directory that cannot be held cannot be reached again: the copy is
  // then left as it stands, complete.
  Publish(hand.TargetDir >= 0 ? step::Named : step::Failed);
}

void Deleting(int dir, const char* leaf) {
  hand.SourceDir = dir;
  CopyName(hand.SourceLeaf, leaf, strnlen(leaf, NameKey::Max));
  Publish(step::Deleting);
}

void Moved() { Publish(step::Moved); }
void Failed() { Publish(step::Failed); }

size_t BeganAt() { return hand.At.load(); }

Fate SettleOnSignal(size_t lineStart, bool quiet) {
  const int at = hand.Step.load();
  if (at == step::None || hand.At.load() < lineStart) return Fate::None;
  struct stat st;
  Fate fate = Fate::NotMoved;
  switch (at) {
    case step::Renaming:
      fate = Exists(hand.SourceDir, hand.SourceLeaf, st) ? Fate::NotMoved : Fate::Moved;
      break;
    case step::Named:
      // The copy goes while its name holds it: a copy that replaced a file
      // takes nothing back by going.
      if (!Exists(hand.TargetDir, hand.TargetLeaf, st) || FileId::Of(st) != hand.Copy)
        fate = Fate::NotMoved;
      else if (hand.Replaces || unlinkat(hand.TargetDir, hand.TargetLeaf, 0) != 0)
        fate = Fate::Kept;
      else
        fate = Fate::TakenBack;
      break;
    case step::Deleting:
      // The program found the source unchanged and had its deletion under
      // way: it is finished.
      if (!Exists(hand.SourceDir, hand.SourceLeaf, st))
        fate = Fate::Moved;
      else
        fate = unlinkat(hand.SourceDir, hand.SourceLeaf, 0) == 0 ? Fate::Finished : Fate::Kept;
      break;
    case step::Moved:
      fate = Fate::Moved;
      break;
    default:  // begun, or failed: nothing of it stands under the target's name
      break;
  }
  if (!quiet) Say(fate, at);
  return fate;
}

}  // namespace inhand
