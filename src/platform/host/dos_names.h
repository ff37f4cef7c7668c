#pragma once
// DOS names on a host file system: which host names the program can see, how
// a typed name becomes its canonical 8.3 form, and how a wildcard pattern
// matches. Pure functions, no system calls.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/bounded_text.h"

// A DOS name ("README.TXT", at most 12 characters) padded with NUL bytes:
// comparing two keys byte by byte orders them as their names.
struct NameKey {
  static constexpr size_t Max = 12;
  char Chars[Max] = {};

  NameKey() = default;
  explicit NameKey(std::string_view name) { std::memcpy(Chars, name.data(), name.size() < Max ? name.size() : Max); }
  size_t Length() const { return strnlen(Chars, Max); }
  std::string_view View() const { return {Chars, Length()}; }
  TextRef Ref() const { return TextRef(Chars, static_cast<uint8_t>(Length())); }
  bool Empty() const { return Chars[0] == 0; }
};

namespace dosnames {

// The DOS name (upper case) under which a host entry is seen, or false when
// the host name is not a valid 8.3 name and the entry stays invisible.
bool HostToDos(std::string_view host, std::string& dos);
// The same as a key, with bit i of `lower` set where the host name has a
// lower-case letter: the host name is the DOS name with those put back.
bool HostToDos(const char* host, NameKey& dos, uint16_t& lower);

// One component of a typed DOS path into its canonical form: trailing blanks
// of name and extension dropped, a lone final "." dropped, upper case, name
// cut to 8 and extension to 3. False for a character DOS refuses; "*" and "?"
// pass only when `wildcards` is set. "." and ".." are the caller's business.
// `cut`, when given, tells whether the name or the extension was cut.
bool CanonicalComponent(std::string_view raw, bool wildcards, NameKey& out, bool* cut = nullptr);

// A search pattern as DOS keeps it: name padded to 8, extension to 3, "*"
// turned into "?" up to the end of its part.
struct Template {
  char Chars[11];
};
Template CompileTemplate(std::string_view canonicalPattern);
// `dosName` is a canonical name such as "README.TXT".
bool Matches(const Template& pattern, std::string_view dosName);

}  // namespace dosnames
