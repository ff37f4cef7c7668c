#pragma once
// What the fuzz targets share: prepared drives on a temporary directory, the
// host services over them with the ways out of the program (Exit, RunError)
// turned into a jump back to the fuzzer, and a check that stops the fuzzer
// with a message when an invariant does not hold.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bounded_text.h"
#include "forwarding_services.h"
#include "platform/dos_services.h"
#include "platform/host/host_services.h"

namespace fuzz {

// Stops the run with the message: libFuzzer then keeps the input as a crash.
[[noreturn]] void Fail(const std::string& what, const uint8_t* data, size_t size);
#define FUZZ_REQUIRE(cond, what)                           \
  do {                                                      \
    if (!(cond)) ::fuzz::Fail(std::string(what), data, size); \
  } while (0)

// A text of its own heap block, exactly as long as the text, so that a read
// past its end is caught by AddressSanitizer.
class ExactText {
 public:
  ExactText(const uint8_t* data, size_t size);
  ~ExactText();
  ExactText(const ExactText&) = delete;
  ExactText& operator=(const ExactText&) = delete;
  TextRef Ref() const { return TextRef(chars_, length_); }

 private:
  char* chars_;
  uint8_t length_;
};

// The pieces of an input split at its zero bytes.
std::vector<std::string> Split(const uint8_t* data, size_t size, size_t most);

// How the program ended when it jumped back: through Exit or RunError.
struct Ending {
  bool Ended = false;
  bool RunError = false;
  uint16_t Code = 0;
};

// The host services on the prepared drives:
//   C:\WORK\DATA\  C:\WORK\REPORT.TXT  C:\DOCS\A.TXT  C:\DOCS\B.TXT
//   C:\A\B\C\D\E\F\G\H\  C:\<e9>T<e9>\X.DAT  C:\OUTLINK -> outside the drives
//   D:\BACKUP\OLD.TXT  D:\A.TXT
//   E: a drive that is not ready
// In read-only mode every change is refused with 150 (write-protected), so
// a whole run can be tried without the drives ever changing. Parameters and
// standard input, when set, replace the process's own.
class Services final : public ForwardingServices {
 public:
  static Services& Get();

  // The current drive and directories as at start-up: C:\ on every drive.
  void Reset();
  // A start state for the path targets: 0 C:\, 1 C:\WORK\DATA, 2 D:\BACKUP,
  // 3 the deepest directory of C:, 4 drive E: (not ready) current.
  void Start(uint8_t which);

  void SetReadOnly(bool on) { readOnly_ = on; }
  void SetCommandLine(const std::string& tail);
  void SetInput(const std::string& input);
  const std::string& Output() const { return output_; }
  // Refused changes: none should ever have been asked for in a pure path
  // operation.
  int Changes() const { return changes_; }

  jmp_buf Jump;
  Ending Last;

  uint8_t ParamCount() override;
  void ParamStr(uint8_t index, LongText& out) override;
  DosError Write(TextRef text) override;
  DosError ReadAnswer(char& answer) override;
  DosError MakeDir(TextRef path) override;
  DosError DeleteFile(TextRef path) override;
  DosError RenameFile(TextRef from, TextRef to) override;
  DosError OpenFile(TextRef path, FileHandle& file) override;
  DosError OpenSource(TextRef path, TextRef target, FileHandle& file) override;
  DosError ReplaceFile(TextRef from, TextRef to) override;
  DosError CreateTemporary(TextRef target, FileHandle like, FileHandle& file) override;
  DosError KeepTemporary(FileHandle file, TextRef target) override;
  DosError WriteFile(FileHandle file, const void* buffer, uint16_t count, uint16_t& done) override;
  [[noreturn]] void Exit(uint8_t code) override;
  [[noreturn]] void RunError(DosError code, const void* caller) override;

 private:
  explicit Services(HostServices* host);
  DosError Refused();
  void Enter(TextRef path);

  HostServices* host_ = nullptr;
  bool readOnly_ = false;
  std::vector<std::string> params_;  // [0] is the program's own path
  bool ownParams_ = false;
  std::string input_;
  size_t inputAt_ = 0;
  std::string output_;
  int changes_ = 0;
};

// Clears the run's state and the in-memory defaults, as a fresh program load.
void FreshRun();

}  // namespace fuzz
