#pragma once
// An MS-DOS in memory, behind the DOS layer's one door (DosCall): drives of
// directory trees with DOS's rules for the int 21h calls the layer makes,
// standard input and output as texts, DOS memory blocks and far memory, and
// a fault plan.
//
// Names are kept in their directory-entry form (eight and three characters,
// blank-padded, upper case), as FAT keeps them; a name given to a call is
// folded into that form as DOS folds it (cut to 8.3, the blanks that pad it
// and a closing dot dropped). True names (60h) are DOSBox's: the directories
// canonical, the last name only upper-cased, its padding blanks and a
// closing dot left as given.
//
// The fault plan has the form of the host fault tests' plans, with int 21h
// function numbers for operations: "56h#2=5" fails the second rename with
// 5, "41h=5" every delete, "4301h#1=5" the first set-attributes (a number of
// four digits names AH and AL). A failed call changes nothing.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/int21.h"

namespace memdos {

// What int 21h 4Ch throws: the program's end, with its exit code.
struct Exited {
  uint8_t Code;
};

struct Node {
  std::string Entry;  // 11 characters: the directory entry's name
  uint8_t Attr = 0;
  std::string Data;
  uint32_t Stamp = 0;  // time in the low word, date in the high one
  std::vector<std::shared_ptr<Node>> Slots;  // a directory's entries; empty slots are deleted ones
  bool IsDir() const { return (Attr & 0x10) != 0; }
};

class MemoryDos {
 public:
  MemoryDos();
  ~MemoryDos();
  MemoryDos(const MemoryDos&) = delete;
  MemoryDos& operator=(const MemoryDos&) = delete;

  // The tree, set up and read by the tests behind the program's back.
  void AddDrive(char letter);
  void MakeDir(const std::string& path);
  void File(const std::string& path, const std::string& content = "", uint8_t attr = 0x20);
  void Remove(const std::string& path);
  bool Exists(const std::string& path) const;
  std::string Read(const std::string& path) const;
  uint8_t Attributes(const std::string& path) const;
  // The names of a directory's entries, in directory order ("A.TXT").
  std::vector<std::string> List(const std::string& dir) const;

  std::string Output;  // what standard output received
  std::string Input;   // what standard input still gives
  bool OutputIsDevice = false;
  uint16_t Version = 0x0005;  // AL major, AH minor: 5.0

  // Returns an empty text, or what is wrong with the plan. Its call numbers
  // count from here.
  std::string SetFaults(const std::string& plan);
  // The calls of one function (AH) so far, failed ones too.
  uint32_t Calls(uint8_t function) const { return calls_[function]; }
  uint32_t TotalCalls() const;
  // Every call's AX as it came, in order.
  std::vector<uint16_t> Log;

  DosError Call(DosRegs& r);
  uint16_t OffsetOf(const void* p);
  uint8_t Peek(uint16_t segment, uint16_t offset) const;
  void Poke(uint16_t segment, uint16_t offset, uint8_t value);
  bool IsBlock(uintptr_t p) const;

 private:
  struct Place;
  struct Search;
  struct Handle {
    std::shared_ptr<Node> File;
    uint32_t Position = 0;
  };
  struct Rule {
    uint16_t Function;  // AH, or AH * 256 + AL when FullAx
    bool FullAx;
    uint32_t Call;  // 0: every call
    uint16_t Value;
  };

  char* Near(uint16_t segment, uint16_t offset);
  std::string NameAt(uint16_t segment, uint16_t offset);
  bool Resolve(const std::string& path, Place& place, bool wildcards) const;
  std::shared_ptr<Node> Lookup(const std::string& path) const;
  std::shared_ptr<Node> DirOf(const std::string& path) const;
  int Dispatch(DosRegs& r);
  int Create(DosRegs& r, bool onlyNew);
  int Open(DosRegs& r);
  int FindNext(uint8_t* dta);
  void Fill(uint8_t* dta, const Node& node, const std::string& entry);
  int TrueName(DosRegs& r);
  uint16_t NewHandle(std::shared_ptr<Node> node);

  std::map<char, std::shared_ptr<Node>> drives_;
  std::map<char, std::string> currentDirs_;  // "" or "DIR\\SUB"
  char currentDrive_ = 'C';
  std::vector<Handle> handles_;
  uint16_t dta_ = 0;
  std::vector<std::unique_ptr<Search>> searches_;
  std::map<const void*, uint16_t> offsets_;
  std::vector<char*> pointers_;  // by offset
  std::map<uint16_t, std::vector<uint8_t>> far_;  // by segment
  uint16_t nextSegment_ = 0x2000;
  uint32_t freeParagraphs_ = 0x7000;
  std::vector<Rule> rules_;
  uint32_t calls_[256] = {};
  uint32_t planCalls_[256] = {};
  std::map<uint16_t, uint32_t> planCallsAx_;
};

// The DOS that DosCall reaches; set by the tests' fixture.
extern MemoryDos* Current;

// The form of a name in a directory entry, or "" when DOS would not take it.
std::string EntryOf(const std::string& name);
// "A.TXT" from "A       TXT".
std::string Shown(const std::string& entry);

}  // namespace memdos
