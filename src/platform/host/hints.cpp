#include "platform/host/hints.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "platform/host/catalogue.h"

namespace hints {

namespace {

// The DOS parameters of the arguments, split at blanks as DOS splits its
// command tail, and the one the switches are (0 for none).
struct Parameters {
  std::vector<std::string> List;
  size_t Switches = 0;
};

Parameters SplitAsDos(const std::vector<std::string>& args) {
  Parameters params;
  for (const std::string& arg : args) {
    for (size_t i = 0; i < arg.size();) {
      while (i < arg.size() && static_cast<unsigned char>(arg[i]) <= 32) ++i;
      size_t start = i;
      while (i < arg.size() && static_cast<unsigned char>(arg[i]) > 32) ++i;
      if (i > start) params.List.push_back(arg.substr(start, i - start));
    }
  }
  if (params.List.size() == 3) params.Switches = 3;
  if (params.List.size() == 2 && params.List[1].find('/') != std::string::npos) params.Switches = 2;
  return params;
}

bool HoldsBlank(const std::string& arg) {
  bool blank = false, other = false;
  for (unsigned char c : arg) (c <= 32 ? blank : other) = true;
  return blank && other;
}

// The arguments [first, end) that a wildcard the shell expanded gave: at
// least two in a row that name host entries, in a run that has more
// parameters than tarvex takes, or a third one it takes for switches that
// no one would write as such. Empty when there are none.
std::pair<size_t, size_t> ShellExpansion(const std::vector<std::string>& args, const std::string& workingDir,
                                         const Parameters& params, uint8_t code) {
  bool tooMany = params.List.size() > 3;
  bool switchesNamed = params.Switches == 3 && params.List[2][0] != '/' && params.List[2][0] != '-';
  if (!(code == 1 && tooMany) && !(code == 2 && switchesNamed)) return {0, 0};
  size_t best = 0, bestEnd = 0;
  for (size_t i = 0; i < args.size();) {
    size_t end = i;
    while (end < args.size() && HostHas(args[end], workingDir)) ++end;
    if (end - i > bestEnd - best) best = i, bestEnd = end;
    i = end == i ? i + 1 : end;
  }
  if (bestEnd - best < 2) return {0, 0};
  return {best, bestEnd};
}

// ---------------------------------------------------------------- options

// The word of an option ("-h", "--help", "/h": "h", "help"), lower case;
// empty for an argument that is no option.
std::string OptionWord(const std::string& arg) {
  std::string_view word(arg);
  if (word.substr(0, 2) == "--") word.remove_prefix(2);
  else if (!word.empty() && (word[0] == '-' || word[0] == '/')) word.remove_prefix(1);
  else return std::string();
  std::string lower(word);
  for (char& c : lower) c = LowerCase(c);
  return lower;
}

}  // namespace

std::string DriveNotReady(char letter, const std::string& given, const std::string& hostDir, int error) {
  const std::string drive = std::string(1, letter) + ":";
  const std::string entry = " (TARVEX_DRIVES: " + std::string(1, letter) + "=" + Shown(given) + ")";
  const std::string dir = Shown(hostDir);
  struct stat st;
  const std::string is = "tarvex: " + std::string(Tr("9.4", "drive ")) + drive + Tr("9.11", " is ") + dir + entry;
  if (error == ENOTDIR && stat(hostDir.c_str(), &st) == 0)
    return is + Tr("9.12", ", which is not a directory") + DrivesSection;
  if (error != ENOENT && error != ENOTDIR)
    return is + Tr("9.13", ", which cannot be opened (") + std::strerror(error) + ")" + DrivesSection;
  if (!given.empty() && given[0] == '~')
    return is +
           Tr("9.14", ", which does not exist: the shell does not expand ~ inside quotes, so write the home directory"
                      " in full or $HOME inside double quotes") +
           DrivesSection;
  if (given.find(':') != std::string::npos)
    return is +
           Tr("9.15", ", which does not exist: the entries of TARVEX_DRIVES are separated by \";\", not \":\"") +
           DrivesSection;
  return is + Tr("9.16", ", which does not exist") + DrivesSection;
}

std::vector<std::string> ForArguments(const std::vector<std::string>& args, const std::string& workingDir,
                                      uint8_t code, const Drives& drives) {
  std::vector<std::string> lines;
  if (code == 0) return lines;
  const Parameters params = SplitAsDos(args);
  auto [expandedFrom, expandedEnd] = ShellExpansion(args, workingDir, params, code);
  if (expandedEnd != 0)
    lines.push_back("tarvex: " + std::string(Tr("8.10", "the shell expanded a wildcard into the ")) +
                    std::to_string(expandedEnd - expandedFrom) + Tr("8.11", " host names ") +
                    Shown(args[expandedFrom]) + Tr("8.12", " to ") + Shown(args[expandedEnd - 1]) +
                    Tr("8.13", ": quote it, as in '*.*', so that tarvex gets the pattern itself") + ParametersSection);
  size_t param = 1;  // the first DOS parameter that the argument gives
  for (size_t i = 0; i < args.size(); param += SplitAsDos({args[i]}).List.size(), ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || (i >= expandedFrom && i < expandedEnd)) continue;
    if (HoldsBlank(arg)) {
      lines.push_back("tarvex: '" + Shown(arg) +
                      Tr("8.1", "' holds a blank: DOS names hold none, and the command line is split at blanks"
                                " whatever the quotes") +
                      NamesSection);
      continue;
    }
    const bool switches = param == params.Switches;
    const bool there = HostHas(arg, workingDir) || HostHas(Upper(arg), workingDir);
    const std::string option = OptionWord(arg);
    if ((option == "h" || option == "?" || option == "help" || option == "usage") && !switches && !there) {
      lines.push_back("tarvex: " + Shown(arg) +
                      Tr("8.14", " was taken for a file name, which is not there: tarvex --help tells how to use"
                                 " tarvex"));
      continue;
    }
    if (option == "version" && !switches && !there) {
      lines.push_back("tarvex: " + Shown(arg) +
                      Tr("8.15", " was taken for a file name, which is not there: tarvex --version, alone, names the"
                                 " version"));
      continue;
    }
    if (arg[0] == '-' && arg.size() >= 2 && !switches && !there) {
      lines.push_back("tarvex: " + Shown(arg) +
                      Tr("8.16", " was taken for a DOS path: tarvex has no Linux options, but the switches /N, /R and"
                                 " /M after the paths, which tarvex --help describes"));
      continue;
    }
    if (arg.size() >= 3 && UpperCase(arg[0]) >= 'A' && UpperCase(arg[0]) <= 'Z' && arg[1] == ':' && arg.find('/') != std::string::npos) {
      std::string dos = arg;
      for (char& c : dos)
        if (c == '/') c = '\\';
      lines.push_back("tarvex: " + Shown(arg) +
                      Tr("8.17", " holds \"/\", which DOS takes in no path: DOS paths are separated by \"\\\", as"
                                 " in '") +
                      Shown(dos) + "'" + ParametersSection);
      continue;
    }
    if (LooksLikeHostPath(arg, workingDir)) {
      std::string line = HostPathHint(arg, workingDir, drives);
      if (!line.empty()) lines.push_back(line);
      continue;
    }
    if (switches) continue;
    std::string meant = UnquotedBackslashes(arg, drives);
    if (!meant.empty())
      lines.push_back("tarvex: " + Shown(arg) + Tr("8.18", " is not there, but ") + Shown(meant) +
                      Tr("8.19", " is: the shell takes away every \"\\\" that is not quoted, so write '") +
                      Shown(meant) + Tr("8.20", "' in quotes") + ParametersSection);
  }
  return lines;
}

}  // namespace hints
