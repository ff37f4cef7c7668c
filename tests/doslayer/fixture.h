#pragma once
// The DOS layer on the in-memory DOS: a fixture that starts the layer as the
// program's start-up does, texts as the layer takes them, and a way to run
// a part of a test in a child process (the layer's memories then stay as
// they were for the next part).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "memory_dos.h"
#include "platform/dos/dos_platform.h"

namespace doslayer {

inline LongText L(const std::string& text) { return LongText(TextRef(text.data(), static_cast<uint8_t>(text.size()))); }

class DosLayer : public testing::Test {
 protected:
  DosLayer() {
    memdos::Current = &dos;
    TheDosPlatform.Start();
  }

  // The calls DOS received while `step` ran, of function `ah`.
  uint32_t CallsDuring(uint8_t ah, const std::function<void()>& step) {
    uint32_t before = dos.Calls(ah);
    step();
    return dos.Calls(ah) - before;
  }

  memdos::MemoryDos dos;
  DosPlatform& layer = TheDosPlatform;
};

// Runs `part` in a child process and gives back the text it returned.
std::string InChild(const std::function<std::string()>& part);

}  // namespace doslayer
