#include "platform/host/dos_names.h"

#include "base/ascii.h"

namespace dosnames {

namespace {

std::string_view TrimTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Pads one part of a name into the template, "*" filling the rest with "?".
void FillPart(std::string_view part, char* out, size_t width) {
  size_t i = 0;
  for (; i < part.size() && i < width; ++i) {
    if (part[i] == '*') break;
    out[i] = part[i];
  }
  char fill = (i < part.size() && i < width && part[i] == '*') ? '?' : ' ';
  for (; i < width; ++i) out[i] = fill;
}

}  // namespace

namespace {

// Bit 1: a name character; bit 2: a wildcard.
struct CharClasses {
  uint8_t Of[256] = {};
  constexpr CharClasses() {
    for (int c = 128; c < 256; ++c) Of[c] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) Of[c] = Of[c + 'a' - 'A'] = 1;
    for (int c = '0'; c <= '9'; ++c) Of[c] = 1;
    for (char c : std::string_view("!#$%&'()-@^_{}~`")) Of[static_cast<unsigned char>(c)] = 1;
    Of[static_cast<unsigned char>('*')] = Of[static_cast<unsigned char>('?')] = 2;
  }
};
constexpr CharClasses Classes;

}  // namespace

bool HostToDos(const char* host, NameKey& dos, uint16_t& lower) {
  // 1 to 8 name characters, then optionally "." and 1 to 3 more.
  dos = NameKey();
  lower = 0;
  size_t i = 0;
  for (; host[i] != '\0' && host[i] != '.'; ++i) {
    unsigned char c = static_cast<unsigned char>(host[i]);
    if (i == 8 || Classes.Of[c] != 1) return false;
    if (IsLower(static_cast<char>(c))) lower = static_cast<uint16_t>(lower | (1u << i));
    dos.Chars[i] = UpperCase(static_cast<char>(c));
  }
  if (i == 0) return false;
  if (host[i] == '\0') return true;
  dos.Chars[i] = '.';
  size_t start = ++i;
  for (; host[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(host[i]);
    if (i - start == 3 || Classes.Of[c] != 1) return false;
    if (IsLower(static_cast<char>(c))) lower = static_cast<uint16_t>(lower | (1u << i));
    dos.Chars[i] = UpperCase(static_cast<char>(c));
  }
  return i > start;
}

bool HostToDos(std::string_view host, std::string& dos) {
  // A host name holds no NUL; one that does names nothing DOS could reach.
  if (host.find('\0') != std::string_view::npos) return false;
  std::string terminated(host);
  NameKey key;
  uint16_t lower = 0;
  if (!HostToDos(terminated.c_str(), key, lower)) return false;
  dos.assign(key.View());
  return true;
}

bool CanonicalComponent(std::string_view raw, bool wildcards, NameKey& out, bool* cut) {
  size_t dot = raw.find('.');
  std::string_view name = TrimTrailingBlanks(raw.substr(0, dot));
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : TrimTrailingBlanks(raw.substr(dot + 1));
  if (name.empty()) return false;
  const uint8_t allowed = wildcards ? 3 : 1;
  for (char c : name)
    if ((Classes.Of[static_cast<unsigned char>(c)] & allowed) == 0) return false;
  for (char c : ext)
    if ((Classes.Of[static_cast<unsigned char>(c)] & allowed) == 0) return false;  // a second "." lands here too
  out = NameKey();
  size_t n = 0;
  for (size_t i = 0; i < name.size() && i < 8; ++i) out.Chars[n++] = UpperCase(name[i]);
  if (!ext.empty()) {
    out.Chars[n++] = '.';
    for (size_t i = 0; i < ext.size() && i < 3; ++i) out.Chars[n++] = UpperCase(ext[i]);
  }
  if (cut != nullptr) *cut = name.size() > 8 || ext.size() > 3;
  return true;
}

Template CompileTemplate(std::string_view pattern) {
  Template t;
  size_t dot = pattern.find('.');
  FillPart(pattern.substr(0, dot), t.Chars, 8);
  FillPart(dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1), t.Chars + 8, 3);
  return t;
}

bool Matches(const Template& pattern, std::string_view dosName) {
  Template name;
  size_t dot = dosName.find('.');
  FillPart(dosName.substr(0, dot), name.Chars, 8);
  FillPart(dot == std::string_view::npos ? std::string_view() : dosName.substr(dot + 1), name.Chars + 8, 3);
  for (int i = 0; i < 11; ++i)
    if (pattern.Chars[i] != '?' && pattern.Chars[i] != name.Chars[i]) return false;
  return true;
}

}  // namespace dosnames
