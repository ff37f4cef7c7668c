#pragma once
// Where a path that a Linux user typed lies on the DOS drives: the DOS path
// of a host path, or the drive to map for it; and a DOS path whose "\" the
// shell took away, put back where the drives' directories allow. No state:
// each call reads the host's directories as they are and changes nothing.
#include <string>
#include <string_view>
#include <vector>

namespace hints {

// Where the manual says more.
constexpr const char* NamesSection = " (man tarvex: DOS NAMES ON THE HOST)";
constexpr const char* DrivesSection = " (man tarvex: ENVIRONMENT)";
constexpr const char* ParametersSection = " (man tarvex: Parameters)";

// A drive as the hints see it.
struct Drive {
  char Letter = 0;
  std::string Root;  // its real host directory ("/" for the whole file system); empty when not ready
  std::vector<std::string> Current;  // its current directory, one DOS name a level
};

struct Drives {
  std::vector<Drive> All;
  char Current = 'C';
};

// An argument as a line shows it: a control character, which would break
// the line, as \xHH.
std::string Shown(const std::string& arg);
std::string Upper(std::string_view text);
// Whether the host has an entry at `path`, taken from `workingDir` when
// relative (a link as itself).
bool HostHas(const std::string& path, const std::string& workingDir);

// A "/" where a DOS path has "\": a host path, relative ("out/new") or
// absolute ("/srv/usb/x"), when the host has its first name. "/X" alone is
// a switch that DOS refuses, and "/N/R" switches typed apart.
bool LooksLikeHostPath(const std::string& arg, const std::string& workingDir);
// The line for such a path: the DOS path of what it names, or would name,
// where a drive holds it, else the drive to map; empty where the host has
// no place for it (a name below a file).
std::string HostPathHint(const std::string& arg, const std::string& workingDir, const Drives& drives);

// The path `param` as it was most likely typed, with the "\" that the
// shell took away put back where the drive's directories make it a name
// that is there; empty where it is there as it stands, or nothing is.
std::string UnquotedBackslashes(const std::string& param, const Drives& drives);

}  // namespace hints
