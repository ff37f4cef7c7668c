#include "platform/host/hints.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hints {

std::string Shown(const std::string& arg) {
  std::string shown;
  for (unsigned char c : arg) {
    if (c >= 32 && c != 127) {
      shown.push_back(static_cast<char>(c));
      continue;
    }
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", c);
    shown += escape;
  }
  return shown;
}
std::string DriveNotReady(char letter, const std::string& given, const std::string& hostDir, int error) {
  const std::string drive = std::string(1, letter) + ":";
  const std::string entry = " (TARVEX_DRIVES: " + std::string(1, letter) + "=" + Shown(given) + ")";
  const std::string dir = Shown(hostDir);
  struct stat st;
  if (error == ENOTDIR && stat(hostDir.c_str(), &st) == 0)
    return "tarvex: drive " + drive + " is " + dir + entry + ", which is not a directory" + DrivesSection;
  if (error != ENOENT && error != ENOTDIR)
    return "tarvex: drive " + drive + " is " + dir + entry + ", which cannot be opened (" + std::strerror(error) +
           ")" + DrivesSection;
  if (!given.empty() && given[0] == '~')
    return "tarvex: drive " + drive + " is " + dir + entry +
           ", which does not exist: the shell does not expand ~ inside quotes, so write the home directory in full" +
           " or $HOME inside double quotes" + DrivesSection;
  if (given.find(':') != std::string::npos)
    return "tarvex: drive " + drive + " is " + dir + entry +
           ", which does not exist: the entries of TARVEX_DRIVES are separated by \";\", not \":\"" + DrivesSection;
  return "tarvex: drive " + drive + " is " + dir + entry + ", which does not exist" + DrivesSection;
}

}  // namespace hints
