#pragma once
// What to do next, for a Linux user whose run failed where the shell or a
// Linux habit put something else than a DOS path: each hint is one line,
// made from the user's arguments, the drives and what the host's
// directories hold. No state: a hint only reads, it never changes a file
// and never runs anything, and what it finds changes no command or path.
#include <string>

namespace hints {

// Where the manual says more.
constexpr const char* NamesSection = " (man tarvex: DOS NAMES ON THE HOST)";
constexpr const char* DrivesSection = " (man tarvex: ENVIRONMENT)";
constexpr const char* ParametersSection = " (man tarvex: Parameters)";

// An argument as a line shows it: a control character, which would break
// the line, as \xHH.
std::string Shown(const std::string& arg);

// Why the drive `letter`, given as `given` in TARVEX_DRIVES and so the host
// directory `hostDir`, is not ready (`error`, the errno of reaching it):
// one line, for its first use.
std::string DriveNotReady(char letter, const std::string& given, const std::string& hostDir, int error);

}  // namespace hints
