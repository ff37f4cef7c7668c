#pragma once
// What to do next, for a Linux user whose run failed where the shell or a
// Linux habit put something else than a DOS path: each hint is one line,
// made from the user's arguments, the drives and what the host's
// directories hold. No state: a hint only reads, it never changes a file
// and never runs anything, and what it finds changes no command or path.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/hint_paths.h"

namespace hints {

// Why the drive `letter`, given as `given` in TARVEX_DRIVES and so the host
// directory `hostDir`, is not ready (`error`, the errno of reaching it):
// one line, for its first use.
std::string DriveNotReady(char letter, const std::string& given, const std::string& hostDir, int error);

// The lines for a run that ended with `code` (none for a success), from
// its arguments as the host gave them; relative host paths are taken from
// `workingDir`.
std::vector<std::string> ForArguments(const std::vector<std::string>& args, const std::string& workingDir,
                                      uint8_t code, const Drives& drives);

}  // namespace hints
