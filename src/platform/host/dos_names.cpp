#include "platform/host/dos_names.h"

namespace dosnames {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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

bool IsNameChar(unsigned char c) {
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '(': case ')':
    case '-': case '@': case '^': case '_': case '{': case '}': case '~': case '`':
      return true;
    default:
      return false;
  }
}

bool HostToDos(std::string_view host, std::string& dos) {
  size_t dot = host.find('.');
  std::string_view name = host.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
  if (name.empty() || name.size() > 8) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  dos.clear();
  for (char c : name) {
    if (!IsNameChar(static_cast<unsigned char>(c))) return false;
    dos.push_back(Upper(c));
  }
  if (dot == std::string_view::npos) return true;
  dos.push_back('.');
  for (char c : ext) {
    if (!IsNameChar(static_cast<unsigned char>(c))) return false;
    dos.push_back(Upper(c));
  }
  return true;
}

bool CanonicalComponent(std::string_view raw, bool wildcards, std::string& out) {
  size_t dot = raw.find('.');
  std::string_view name = TrimTrailingBlanks(raw.substr(0, dot));
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : TrimTrailingBlanks(raw.substr(dot + 1));
  if (name.empty()) return false;
  auto allowed = [wildcards](char c) {
    return IsNameChar(static_cast<unsigned char>(c)) || (wildcards && (c == '*' || c == '?'));
  };
  for (char c : name)
    if (!allowed(c)) return false;
  for (char c : ext)
    if (!allowed(c)) return false;  // a second "." lands here too
  out.clear();
  for (size_t i = 0; i < name.size() && i < 8; ++i) out.push_back(Upper(name[i]));
  if (!ext.empty()) {
    out.push_back('.');
    for (size_t i = 0; i < ext.size() && i < 3; ++i) out.push_back(Upper(ext[i]));
  }
  return true;
}

Template CompileTemplate(std::string_view pattern) {
  Template t;
  size_t dot = pattern.find('.');
  FillPart(pattern.substr(0, dot), t.Chars, 8);
  FillPart(dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1), t.Chars + 8, 3);
  return t;
}

bool HasWildcards(std::string_view text) {
  return text.find('*') != std::string_view::npos || text.find('?') != std::string_view::npos;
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
