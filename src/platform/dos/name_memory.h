#pragma once
// What is known about names between a look and a change: the names this run
// placed, the last answer of GetAttributes, and the names of one listed
// directory. Each memory forgets, on an event, what the event can make stale.
#include "platform/dos_services.h"

namespace dos {

// Notes a name this run renamed into place, whatever its spelling.
void NotePlaced(TextRef path);
// True only when this run placed that name (or, once a placed name could not
// be kept, when it may have).
bool WasPlaced(TextRef path);
// What can make a memory stale. A change of the current directory
// (relative paths resolve anew), an answer read from the user (a disk may
// have been changed meanwhile), a made directory (see Forget), and a name
// that appeared or changed (created, renamed, deleted, given attributes).
enum class NameEvent : uint8_t { ChangeDir, Answer, MakeDir, Appeared, Changed };
// Forgets what the event can make stale, in every memory of names, the true
// names' too; a name that appears is added to the listing.
void Forget(NameEvent event, TextRef path = TextRef());

}  // namespace dos
