// From the process to the services: the drive list, the working directory,
// the program's own path, the signals; and GNU's --help and --version.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "platform/host/calls.h"
#include "platform/host/catalogue.h"
#include "platform/host/host_services.h"
#include "platform/host/process_ends.h"
#include "tarvex_version.h"

namespace {

// A line of any length, in the pieces of at most 255 characters that Write
// takes. A write that fails leaves the output broken for good, and the exit
// then ends with 101: no piece needs its own test.
void WriteHostLine(HostServices& services, std::string_view text) {
  for (size_t at = 0; at < text.size(); at += 255) {
    std::string_view piece = text.substr(at, 255);
    (void)services.Write(TextRef(piece.data(), static_cast<uint8_t>(piece.size())));
  }
  (void)services.Write("\n");
}

// Where an installed program's DOS manual lies: beside its man page, under
// the prefix that holds the program (PREFIX/bin/tarvex), compressed in a
// Debian package.
std::string InstalledManual() {
  std::string path;
  if (!InstalledPrefix(path)) return std::string();
  path += "/share/doc/tarvex/TARVEX.TXT";
  for (const char* suffix : {"", ".gz"})
    if (access((path + suffix).c_str(), R_OK) == 0) return path + suffix;
  return std::string();
}

// How a Linux user begins: the drives, the quoting, the exit codes, the
// manuals. --help shows it after the usage screen, and the program run
// without parameters on standard error, beside the DOS usage screen.
std::vector<std::string> StartingLines() {
  std::vector<std::string> lines = {
      Tr("7.1", "Tarvex moves files the MS-DOS way, on DOS drives that are host directories."),
      Tr("7.2", "TARVEX_DRIVES names them, for example:"),
      "  export TARVEX_DRIVES=\"C=$HOME/dos;D=/media/usb\"",
      Tr("7.3", "Without it, drive C: is the working directory and no other drive exists."),
      Tr("7.4", "Paths are DOS paths: quote them in single quotes, so that the shell leaves"),
      Tr("7.5", "\\, * and ? alone:"),
      "  tarvex 'C:\\DOCS\\*.TXT' 'D:\\BACKUP'",
      Tr("7.6", "Only host names that are DOS names (8.3, no blanks) are seen and moved."),
      Tr("7.7", "Exit status: 0 done; 1 to 13 the run's failure; 125 TARVEX_DRIVES malformed;"),
      Tr("7.8", "255 interrupted; any other a DOS error number (man tarvex: EXIT STATUS)."),
  };
  std::string manual = InstalledManual();
  lines.push_back(Tr("7.9", "The manual: man tarvex") +
                  (manual.empty() ? std::string() : Tr("7.10", "; the DOS manual: ") + manual));
  return lines;
}

}  // namespace

std::unique_ptr<HostServices> HostServicesFromEnvironment(int argc, char** argv) {
  FillStandardHandles();
  InstallHostSignals();
  // Local time is /etc/localtime unless TZ names another zone. Named, the
  // zone is read once; left unnamed, the C library looks at that file again
  // for every date that a copy sets.
  setenv("TZ", ":/etc/localtime", 0);

  HostConfig config;
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) != nullptr) config.WorkingDir = buffer;

  const char* list = getenv("TARVEX_DRIVES");
  std::string fault = ParseDriveList(list != nullptr ? list : "", config.WorkingDir, config.Drives);
  if (!fault.empty()) {
    fault.push_back('\n');
    ssize_t ignored = write(STDERR_FILENO, fault.data(), fault.size());
    (void)ignored;
    std::exit(125);
  }

  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) config.ProgramPath.assign(buffer, static_cast<size_t>(n));
  else if (argc > 0 && argv[0] != nullptr) config.ProgramPath = argv[0];

  for (int i = 1; i < argc; ++i) config.Args.emplace_back(argv[i]);
  config.InputFd = STDIN_FILENO;
  config.OutputFd = STDOUT_FILENO;
  auto services = std::make_unique<HostServices>(config);
  services->OwnProcessEnds();
  // The usage screen is DOS's; how to begin on Linux goes beside it.
  if (argc == 1)
    for (std::string& line : StartingLines()) services->Note(std::move(line));
  return services;
}

void FillStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() gives the lowest free descriptor: this one.
    int opened = open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}


void AnswerHostOption(int argc, char** argv) {
  if (argc != 2) return;
  const std::string_view option = argv[1];
  if (option != "--help" && option != "--version") return;
  // Only the console is used: no drive, no parameter.
  HostConfig config;
  config.WorkingDir = "/";
  HostServices services(config);
  if (option == "--help") {
    ActiveServices = &services;
    WriteUsageScreen();
    WriteHostLine(services, "");
    for (const std::string& line : StartingLines()) WriteHostLine(services, line);
  } else {
    WriteHostLine(services, "tarvex " TARVEX_VERSION);
    WriteHostLine(services, "Copyright (C) " TARVEX_COPYRIGHT);
    WriteHostLine(services, "License MIT: <https://opensource.org/licenses/MIT>");
    WriteHostLine(services, Tr("7.11", "This is free software: you are free to change and redistribute it."));
    WriteHostLine(services, Tr("7.12", "There is NO WARRANTY, to the extent permitted by law."));
  }
  // GNU's options are no DOS transcript: their lines end in a line feed.
  services.EndLinesWithLineFeeds();
  services.Exit(0);
}
