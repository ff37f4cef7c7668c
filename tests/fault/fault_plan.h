#pragma once
// The fault plan of the test-only build, read from TARVEX_FAULTS; its format
// is described at the top of fault_services.h.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fault {

// The operations that a plan can name, each once: its name in the plan and
// in the census.
#define TARVEX_FAULT_OPS(X)                                                                              \
  X(Open, "open") X(Read, "read") X(Write, "write") X(Seek, "seek") X(Size, "size") X(Close, "close")   \
  X(Delete, "delete") X(Rename, "rename") X(MakeDir, "mkdir") X(GetAttr, "getattr")                     \
  X(FindFirst, "findfirst") X(FindNext, "findnext") X(GetTime, "gettime") X(SetTime, "settime")          \
  X(GetMem, "getmem") X(FreeMem, "freemem") X(MaxAvail, "maxavail") X(ReadAnswer, "readanswer")          \
  X(Replace, "replace") X(CreateTemp, "createtemp") X(KeepTemp, "keeptemp")                             \
  X(DiscardTemp, "discardtemp") X(StillOpened, "stillopened") X(CopyWhole, "copywhole")

#define TARVEX_FAULT_OP_ENUM(op, name) op,
enum class Op : uint8_t { TARVEX_FAULT_OPS(TARVEX_FAULT_OP_ENUM) Count };
#undef TARVEX_FAULT_OP_ENUM

#define TARVEX_FAULT_OP_NAME(op, name) name,
inline constexpr const char* OpNames[] = {TARVEX_FAULT_OPS(TARVEX_FAULT_OP_NAME)};
#undef TARVEX_FAULT_OP_NAME

struct Rule {
  Op Which;
  uint32_t Call;  // 0: every call
  uint32_t Value;
  bool Short;     // write only: store at most Value bytes, no error
};

// What the plan says about one call.
struct Verdict {
  bool Hit = false;
  uint32_t Value = 0;
  bool Short = false;
};

class Plan {
 public:
  // Returns an empty text, or what is wrong with the plan.
  std::string Parse(std::string_view text) {
    rules_.clear();
    if (text.empty()) return std::string();
    size_t start = 0;
    for (;;) {
      size_t end = text.find(',', start);
      std::string_view rule = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      std::string error = ParseRule(rule);
      if (!error.empty()) return "TARVEX_FAULTS: rule \"" + std::string(rule) + "\": " + error;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return std::string();
  }

  // Counts one call of `op` and says whether a rule meets it.
  Verdict Next(Op op) {
    uint32_t call = ++calls_[static_cast<size_t>(op)];
    Verdict general, exact;
    for (const Rule& rule : rules_) {
      if (rule.Which != op) continue;
      Verdict& v = rule.Call == 0 ? general : exact;
      if (rule.Call != 0 && rule.Call != call) continue;
      v.Hit = true;
      v.Value = rule.Value;
      v.Short = rule.Short;
    }
    return exact.Hit ? exact : general;
  }

  const std::vector<Rule>& Rules() const { return rules_; }
  // Some rule names `op`.
  bool Names(Op op) const {
    for (const Rule& rule : rules_)
      if (rule.Which == op) return true;
    return false;
  }
  // How many calls of `op` have been counted.
  uint32_t Calls(Op op) const { return calls_[static_cast<size_t>(op)]; }

 private:
  static bool Number(std::string_view text, uint32_t& out) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu) return false;
    out = static_cast<uint32_t>(value);
    return true;
  }

  std::string ParseRule(std::string_view rule) {
    size_t equals = rule.find('=');
    if (equals == std::string_view::npos) return "no \"=\"";
    std::string_view left = rule.substr(0, equals);
    std::string_view value = rule.substr(equals + 1);
    Rule parsed{Op::Count, 0, 0, false};
    size_t hash = left.find('#');
    std::string_view name = left.substr(0, hash);
    for (size_t i = 0; i < static_cast<size_t>(Op::Count); ++i)
      if (name == OpNames[i]) parsed.Which = static_cast<Op>(i);
    if (parsed.Which == Op::Count) return "unknown operation \"" + std::string(name) + "\"";
    if (hash != std::string_view::npos && (!Number(left.substr(hash + 1), parsed.Call) || parsed.Call == 0))
      return "the call number must be 1 or more";
    if (value.substr(0, 6) == "short:") {
      if (parsed.Which != Op::Write) return "only a write can store short";
      parsed.Short = true;
      value.remove_prefix(6);
      if (!Number(value, parsed.Value) || parsed.Value > 0xFFFF) return "a byte count from 0 to 65535 must follow \"short:\"";
    } else if (!Number(value, parsed.Value) || (parsed.Which != Op::MaxAvail && parsed.Value > 0xFFFF)) {
      return "the value must be a number";
    }
    rules_.push_back(parsed);
    return std::string();
  }

  std::vector<Rule> rules_;
  uint32_t calls_[static_cast<size_t>(Op::Count)] = {};
};

}  // namespace fault
