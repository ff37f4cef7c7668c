#include "drives.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace unit {

TempDrives::TempDrives() : saved_(ActiveServices) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-unit-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* drive : {"a", "c", "d"}) std::filesystem::create_directory(root_ + "/" + drive);
}

TempDrives::~TempDrives() {
  ActiveServices = saved_;
  services_.reset();
  std::error_code ignored;
  // Read-only files and directories do not stop root, and tests run as root;
  // elsewhere give the write bits back first.
  for (auto& entry : std::filesystem::recursive_directory_iterator(root_, ignored))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root_, ignored);
}

std::string TempDrives::Host(const std::string& dosPath) const {
  std::string host = root_ + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(dosPath.at(0))));
  for (size_t i = 2; i < dosPath.size(); ++i) host += dosPath[i] == '\\' ? '/' : dosPath[i];
  return host;
}

void TempDrives::MakeDir(const std::string& dosPath) const { std::filesystem::create_directories(Host(dosPath)); }

void TempDrives::MakeFile(const std::string& dosPath, const std::string& content) const {
  std::ofstream(Host(dosPath), std::ios::binary) << content;
}

HostServices& TempDrives::Start(const std::string& startDir) {
  HostConfig config;
  for (char letter : {'A', 'C', 'D'}) {
    std::string lower(1, static_cast<char>(std::tolower(letter)));
    config.Drives.push_back({letter, root_ + "/" + lower});
  }
  config.WorkingDir = Host(startDir);
  config.ProgramPath = root_ + "/TARVEX";
  ActiveServices = saved_;
  services_ = std::make_unique<HostServices>(config);
  ActiveServices = services_.get();
  return *services_;
}

}  // namespace unit
