#pragma once
// Real DOS drives on temporary host directories, for the routines that look
// at files: drives A:, C: and D:, each a directory under one temporary root.
#include <memory>
#include <string>

#include "platform/host/host_services.h"

namespace unit {

class TempDrives {
 public:
  TempDrives();  // A:, C: and D:, empty
  ~TempDrives();
  TempDrives(const TempDrives&) = delete;
  TempDrives& operator=(const TempDrives&) = delete;

  // A DOS-style path below a drive ("C:\WORK\A.TXT") as a host path.
  std::string Host(const std::string& dosPath) const;
  void MakeDir(const std::string& dosPath) const;
  void MakeFile(const std::string& dosPath, const std::string& content = "x") const;

  // Fresh services over the drives, started in `startDir` (a directory of
  // one of them, "C:\WORK"), and made the active services until the next
  // call or the end of the drives.
  HostServices& Start(const std::string& startDir);

 private:
  std::string root_;
  std::unique_ptr<HostServices> services_;
  DosServices* saved_;
};

}  // namespace unit
