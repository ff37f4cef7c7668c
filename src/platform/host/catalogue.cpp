#include "platform/host/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "platform/host/calls.h"

namespace {

// The messages of the core, each once.
constexpr Msg::Id CoreIds[] = {
#define TARVEX_CATALOGUE_ID(name, key, text) Msg::name,
    TARVEX_MESSAGES(TARVEX_CATALOGUE_ID)
#undef TARVEX_CATALOGUE_ID
};

// No catalogue of this program is near that size: a file that is, is none.
constexpr size_t LargestFile = 4 << 20;

struct Loaded {
  std::string File;
  // "context\4English" as the file holds it, and the text to show, checked.
  std::unordered_map<std::string_view, std::string> Texts;
  // The core's texts, counted; empty where the English stands.
  std::array<std::string, 256> Core;
  std::vector<std::string> Refused;
};

std::unique_ptr<Loaded> loaded;

// The characters of `text`, or -1 where it is none to show: not UTF-8, or
// holding a control character (C0, DEL, C1), which could move the cursor or
// speak to the terminal.
long ShownLength(std::string_view text) {
  long count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return -1;
      ++i;
      continue;
    }
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return -1;
    uint32_t point = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return -1;
      point = point << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates, beyond U+10FFFF, and the C1 controls.
    static constexpr uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < Least[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF || point <= 0x9F)
      return -1;
    i += length;
  }
  return count;
}

unsigned SetOf(std::string_view context) {
  unsigned set = 0;
  for (char c : context) {
    if (c < '0' || c > '9') break;
    set = set * 10 + static_cast<unsigned>(c - '0');
    if (set > 1000) break;
  }
  return set;
}

// The text to show for `context` from the catalogue's `text`, or empty
// where it is none. A core's message has its blanks at the end dropped, as
// on DOS (the program writes the blank that follows it); the core holds it
// in 255 bytes, and an answer is one byte, as typed. A host's text is
// joined to its neighbours as it stands.
std::string Checked(std::string_view context, std::string_view text) {
  unsigned set = SetOf(context);
  bool core = set >= 1 && set <= Msg::Sets;
  if (core)
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  long shown = ShownLength(text);
  if (shown <= 0 || static_cast<size_t>(shown) > HostLimit(context)) return std::string();
  if (core && (text.size() > 255 || (set == 5 && text.size() != 1))) return std::string();
  return std::string(text);
}

uint32_t Word(const std::string& file, uint64_t at, bool bigEndian) {
  auto b = [&](uint64_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(file[at + k])); };
  return bigEndian ? b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3) : b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
}

// The .mo form (the gettext manual, "The Format of GNU MO Files"): a magic
// number, a revision, the count of strings N, and where the table of the
// originals and that of the translations lie, N pairs of a length and an
// offset each. Every number is checked against the file before it is used.
bool Parse(Loaded& into) {
  const std::string& file = into.File;
  if (file.size() < 28) return false;
  bool bigEndian;
  if (Word(file, 0, false) == 0x950412DE)
    bigEndian = false;
  else if (Word(file, 0, true) == 0x950412DE)
    bigEndian = true;
  else
    return false;
  if ((Word(file, 4, bigEndian) >> 16) > 1) return false;
  uint64_t count = Word(file, 8, bigEndian), originals = Word(file, 12, bigEndian);
  uint64_t translations = Word(file, 16, bigEndian);
  if (originals + count * 8 > file.size() || translations + count * 8 > file.size()) return false;
  auto string = [&](uint64_t table, uint64_t index, std::string_view& out) {
    uint64_t length = Word(file, table + index * 8, bigEndian), at = Word(file, table + index * 8 + 4, bigEndian);
    if (at + length > file.size()) return false;
    out = std::string_view(file).substr(at, length);
    // A NUL inside is a plural's separator: no message here has plurals.
    return out.find('\0') == std::string_view::npos;
  };
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view original, translation;
    if (!string(originals, i, original) || !string(translations, i, translation)) continue;
    size_t mark = original.find('\4');
    if (mark == std::string_view::npos) continue;  // the header, or no message of this program's
    std::string text = Checked(original.substr(0, mark), translation);
    if (!text.empty())
      into.Texts.emplace(original, std::move(text));
    else if (!translation.empty())
      into.Refused.emplace_back(original.substr(0, mark));
  }
  return true;
}

// The catalogue's text of `context` and `english`, or null.
const std::string* Find(std::string_view context, std::string_view english) {
  if (loaded == nullptr) return nullptr;
  char key[1024];
  if (context.size() + 1 + english.size() > sizeof key) return nullptr;
  std::copy(context.begin(), context.end(), key);
  key[context.size()] = '\4';
  std::copy(english.begin(), english.end(), key + context.size() + 1);
  auto found = loaded->Texts.find(std::string_view(key, context.size() + 1 + english.size()));
  return found == loaded->Texts.end() ? nullptr : &found->second;
}

// The directory of locales beside an installed program: PREFIX/bin/tarvex
// has PREFIX/share/locale.
std::string InstalledLocales() {
  std::string prefix;
  return InstalledPrefix(prefix) ? prefix + "/share/locale" : std::string();
}

bool Named(const char* value) { return value != nullptr && *value != 0; }

}  // namespace

std::vector<std::string> CatalogueLanguages(const char* language, const char* all, const char* messages,
                                            const char* lang) {
  const char* locale = Named(all) ? all : Named(messages) ? messages : Named(lang) ? lang : nullptr;
  if (locale == nullptr) return {};
  std::string name(locale);
  // The C locale, C.UTF-8 among its forms, speaks the program's own
  // language whatever LANGUAGE says, as gettext does.
  if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return {};
  // The catalogues are UTF-8: a locale of another character set gets
  // English rather than bytes it cannot show.
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    std::string codeset;
    for (size_t i = dot + 1; i < name.size() && name[i] != '@'; ++i)
      if (isalnum(static_cast<unsigned char>(name[i]))) codeset += static_cast<char>(tolower(name[i]));
    if (codeset != "utf8") return {};
  }
  std::vector<std::string> languages;
  if (Named(language)) {
    std::string list(language);
    for (size_t from = 0; from <= list.size();) {
      size_t colon = list.find(':', from);
      if (colon == std::string::npos) colon = list.size();
      if (colon > from) languages.push_back(list.substr(from, colon - from));
      from = colon + 1;
    }
  }
  if (languages.empty()) languages.push_back(name);
  return languages;
}

std::vector<std::string> LocaleForms(const std::string& name) {
  size_t end = name.find_first_of("_.@");
  std::string language = name.substr(0, end), territory, codeset, modifier;
  size_t at = end;
  if (at < name.size() && name[at] == '_') {
    size_t next = name.find_first_of(".@", at);
    territory = name.substr(at, next - at);
    at = next;
  }
  if (at < name.size() && name[at] == '.') {
    size_t next = name.find('@', at);
    codeset = name.substr(at, next - at);
    at = next;
  }
  if (at < name.size()) modifier = name.substr(at);
  // gettext's normalised codeset: letters in lower case and digits, "iso"
  // before one of digits alone.
  std::string normal;
  bool digits = true;
  for (char c : codeset)
    if (isalnum(static_cast<unsigned char>(c))) {
      normal += static_cast<char>(tolower(c));
      digits = digits && isdigit(static_cast<unsigned char>(c));
    }
  if (!normal.empty()) normal = (digits ? ".iso" : ".") + normal;
  if (normal == codeset) normal.clear();
  // Fullest first: the modifier weighs most, then the territory, then the
  // codeset as written, then normalised.
  std::vector<std::string> forms;
  for (int mask = 15; mask >= 0; --mask) {
    if ((mask & 8 && modifier.empty()) || (mask & 4 && territory.empty()) || (mask & 2 && codeset.empty()) ||
        (mask & 1 && normal.empty()) || (mask & 3) == 3)
      continue;
    forms.push_back(language + (mask & 4 ? territory : "") + (mask & 2 ? codeset : mask & 1 ? normal : "") +
                    (mask & 8 ? modifier : ""));
  }
  return forms;
}

CatalogueSearch CatalogueSearchOfEnvironment() {
  CatalogueSearch search;
  search.Languages =
      CatalogueLanguages(getenv("LANGUAGE"), getenv("LC_ALL"), getenv("LC_MESSAGES"), getenv("LANG"));
  if (search.Languages.empty()) return search;
  for (std::string dir : {std::string(Named(getenv("TARVEX_LOCALEDIR")) ? getenv("TARVEX_LOCALEDIR") : ""),
                          InstalledLocales(), std::string("/usr/share/locale")})
    if (!dir.empty() && std::find(search.Dirs.begin(), search.Dirs.end(), dir) == search.Dirs.end())
      search.Dirs.push_back(dir);
  return search;
}

bool LoadCatalogue(const CatalogueSearch& search) {
  for (const std::string& language : search.Languages)
    for (const std::string& form : LocaleForms(language))
      for (const std::string& dir : search.Dirs)
        if (LoadCatalogueFile(dir + "/" + form + "/LC_MESSAGES/tarvex.mo")) return true;
  return false;
}

bool LoadCatalogueFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto next = std::make_unique<Loaded>();
  struct stat st;
  bool whole = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= LargestFile;
  if (whole) {
    next->File.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < next->File.size()) {
      ssize_t n = read(fd, next->File.data() + done, next->File.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    next->File.resize(done);
  }
  close(fd);
  if (!whole || !Parse(*next)) return false;
  for (Msg::Id id : CoreIds) {
    char context[8];
    std::snprintf(context, sizeof context, "%u.%u", static_cast<unsigned>(id >> 4), static_cast<unsigned>(id & 15));
    TextRef english = Counted(EnglishText(id));
    auto found = next->Texts.find(std::string(context) + '\4' + std::string(english.Data, english.Length));
    if (found != next->Texts.end()) next->Core[id] = static_cast<char>(found->second.size()) + found->second;
  }
  loaded = std::move(next);
  return true;
}

void UnloadCatalogue() { loaded.reset(); }

std::vector<std::string> RefusedTexts() { return loaded != nullptr ? loaded->Refused : std::vector<std::string>(); }

size_t HostLimit(std::string_view context) {
  unsigned set = SetOf(context);
  if (set >= 1 && set <= Msg::Sets) return Msg::SetLimits[set];
  // --help's lines, within 79 columns; a note's piece, within a line of
  // standard error that a terminal wraps.
  return set == 7 ? 79 : 250;
}

const char* CatalogueMessage(Msg::Id id) {
  if (loaded != nullptr && !loaded->Core[id].empty()) return loaded->Core[id].data();
  return EnglishText(id);
}

const char* Tr(const char* context, const char* english) {
  const std::string* text = Find(context, english);
  return text != nullptr ? text->c_str() : english;
}
