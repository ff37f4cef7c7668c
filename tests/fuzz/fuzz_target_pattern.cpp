// CompileTargetPattern on any pattern, then ApplyTargetPattern on any names
// of up to 12 characters: the templates hold 1 to 8 and 1 to 3 characters,
// a new name never outgrows its templates, "*.*" keeps every 8.3 name, and
// no text is read past its end (each is a heap block of its own length).
#include "paths/pattern.h"
#include "support.h"

namespace {

bool IsShortName(const std::string& name) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  return dot != std::string::npos && !base.empty() && base.size() <= 8 && ext.size() <= 3 &&
         ext.find('.') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces = fuzz::Split(data, size, 17);
  if (pieces[0].empty()) return 0;  // the entry never compiles an empty pattern
  fuzz::ExactText pattern(reinterpret_cast<const uint8_t*>(pieces[0].data()), pieces[0].size());
  NamePattern compiled = CompileTargetPattern(pattern.Ref());
  FUZZ_REQUIRE(compiled.Name.Length >= 1 && compiled.Name.Length <= 8, "name template outside 1 to 8");
  FUZZ_REQUIRE(compiled.Ext.Length >= 1 && compiled.Ext.Length <= 3, "extension template outside 1 to 3");
  bool keepAll = pieces[0] == "*.*" || pieces[0] == "*";

  for (size_t i = 1; i < pieces.size(); ++i) {
    std::string name = pieces[i].substr(0, 12);  // a found name holds at most 12
    fuzz::ExactText source(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    BoundedText<12> result = ApplyTargetPattern(compiled, source.Ref());
    BoundedText<12> again = ApplyTargetPattern(compiled, source.Ref());
    FUZZ_REQUIRE(result.Equals(again), "the same name gives two new names");
    FUZZ_REQUIRE(result.Length <= compiled.Name.Length + 1 + compiled.Ext.Length,
                 "a new name longer than its templates");
    if (keepAll && IsShortName(name) && name.find('\xf9') == std::string::npos)
      FUZZ_REQUIRE(result.Equals(source.Ref()), "\"*.*\" changed a name");
  }
  return 0;
}
