#pragma once
// The one move in hand, for a signal that ends the process: from the first
// step of a file's move (its source opened for a copy, or its rename) to
// its last, what a handler needs to tell whether that file moved, and to
// leave it moved or not at all, never twice. A copy that has its name while
// its source is still there is taken back, unless the program had already
// asked for the source's deletion, which the handler then finishes; a copy
// that replaced a file cannot be taken back and stays beside its source.
//
// Its memory is plain, for the handler: each step's fields are written
// before the step itself is published, and the directory a named copy is
// in is held open by a descriptor of its own until the next step.
#include <cstddef>

#include "base/bounded_text.h"
#include "platform/host/calls.h"
#include "platform/host/console.h"

namespace inhand {

// The transcript whose positions the moves are placed at (none: nothing
// is placed, as in a test of the services).
void Watch(const ConsoleBuffer* out);
void Unwatch(const ConsoleBuffer* out);

// A file's move begins, as the transcript stands now: `source` to `target`,
// DOS paths, for what standard error says of it.
void Begin(TextRef source, TextRef target);
// The source is about to be renamed: `leaf` in the directory open as `dir`.
void Renaming(int dir, const char* leaf);
// The copy `copy` may take the name `leaf` in the directory `dir` (of the
// identity `where`) from now on, over a file of that name when it
// `replaces` one.
void Naming(int dir, FileId where, const char* leaf, FileId copy, bool replaces);
// The source, `leaf` in `dir`, is about to be deleted.
void Deleting(int dir, const char* leaf);
// The move is finished, or left to the group commit (waiting.h), which
// finishes it; or it failed, and the run reports it as its own failure.
// Either way the handler leaves what it may find alone.
void Moved();
void Failed();

// What a handler made of the move in hand.
enum class Fate {
  None,       // none, or one that began before `lineStart`
  Moved,      // it had happened, or was left to the group commit
  Finished,   // its source's deletion had been asked for: done now
  NotMoved,   // nothing of it stands under the target's name
  TakenBack,  // its copy had its name and is gone again
  Kept,       // its copy replaced a file and stays beside its source
};
// From a signal handler, by calls that a handler may make: settles the
// move in hand if it began at or after `lineStart` (a transcript position),
// and says on standard error what became of it (`quiet`: nothing, as a
// move that an earlier file's failure takes back is not the run's last).
Fate SettleOnSignal(size_t lineStart, bool quiet);
// Where the move in hand began in the transcript.
size_t BeganAt();

}  // namespace inhand
