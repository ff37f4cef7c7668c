// The Linux build's catalogue: the language gettext would take, the names
// it is looked for under, and a .mo file taken apart as data, whatever it
// holds. Each case writes its own .mo, byte for byte, so that it can hold
// what msgfmt would never write.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "platform/host/catalogue.h"

using namespace hosttest;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

void Put32(std::string& out, uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

// A .mo of the pairs, in the order given; `count` claims another number of
// strings where it is set.
std::string Mo(const Pairs& pairs, bool bigEndian = false, int64_t count = -1) {
  uint32_t n = static_cast<uint32_t>(pairs.size());
  uint32_t originals = 28, translations = originals + 8 * n, data = translations + 8 * n;
  std::string out, strings, tables[2];
  for (int side = 0; side < 2; ++side)
    for (const auto& pair : pairs) {
      const std::string& text = side == 0 ? pair.first : pair.second;
      Put32(tables[side], static_cast<uint32_t>(text.size()), bigEndian);
      Put32(tables[side], data + static_cast<uint32_t>(strings.size()), bigEndian);
      strings += text + '\0';
    }
  for (uint32_t word : {0x950412DEu, 0u, count < 0 ? n : static_cast<uint32_t>(count), originals, translations, 0u,
                        data})
    Put32(out, word, bigEndian);
  return out + tables[0] + tables[1] + strings;
}

std::string Key(const char* context, const char* english) { return std::string(context) + '\4' + english; }

struct Loaded {
  TempTree tree;
  bool ok;
  explicit Loaded(const std::string& file) : ok(LoadCatalogueFile(tree.File("tarvex.mo", file))) {}
  ~Loaded() { UnloadCatalogue(); }
};

std::string Core(Msg::Id id) {
  TextRef text = Counted(CatalogueMessage(id));
  return std::string(text.Data, text.Length);
}

}  // namespace

TEST(HostCatalogue, TheLanguageIsGettexts) {
  struct Case {
    const char *Language, *All, *Messages, *Lang;
    std::vector<std::string> Tried;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, {}},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de_DE.UTF-8"}},
      {nullptr, nullptr, "es_ES.utf8", "de_DE.UTF-8", {"es_ES.utf8"}},
      {nullptr, "de_AT.UTF-8", "es_ES.UTF-8", "fr_FR.UTF-8", {"de_AT.UTF-8"}},
      {nullptr, "", "", "de", {"de"}},
      // LANGUAGE, a list, wins where a locale is chosen at all...
      {"es:de", nullptr, nullptr, "fr_FR.UTF-8", {"es", "de"}},
      {"::es::", nullptr, nullptr, "fr_FR.UTF-8", {"es"}},
      // ...and never in the C locale, whatever its form.
      {"de", "C", nullptr, "de_DE.UTF-8", {}},
      {"de", nullptr, nullptr, "POSIX", {}},
      {"de", "C.UTF-8", nullptr, nullptr, {}},
      {"de", nullptr, nullptr, nullptr, {}},
      // A locale of another character set gets no UTF-8 texts.
      {nullptr, nullptr, nullptr, "de_DE.ISO-8859-1", {}},
      {nullptr, nullptr, nullptr, "de_DE@euro", {"de_DE@euro"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CatalogueLanguages(c.Language, c.All, c.Messages, c.Lang), c.Tried)
        << (c.Language ? c.Language : "-") << " " << (c.All ? c.All : "-") << " " << (c.Lang ? c.Lang : "-");
}

TEST(HostCatalogue, ALanguageIsLookedForFromItsFullestForm) {
  EXPECT_EQ(LocaleForms("de_DE.UTF-8@euro"),
            (std::vector<std::string>{"de_DE.UTF-8@euro", "de_DE.utf8@euro", "de_DE@euro", "de.UTF-8@euro",
                                      "de.utf8@euro", "de@euro", "de_DE.UTF-8", "de_DE.utf8", "de_DE", "de.UTF-8",
                                      "de.utf8", "de"}));
  EXPECT_EQ(LocaleForms("es_ES.utf8"), (std::vector<std::string>{"es_ES.utf8", "es_ES", "es.utf8", "es"}));
  EXPECT_EQ(LocaleForms("pt_BR.8859-1"),
            (std::vector<std::string>{"pt_BR.8859-1", "pt_BR.iso88591", "pt_BR", "pt.8859-1", "pt.iso88591", "pt"}));
  EXPECT_EQ(LocaleForms("de"), (std::vector<std::string>{"de"}));
}

TEST(HostCatalogue, TheSearchTakesTheFirstCatalogueFound) {
  TempTree tree;
  tree.File("first/de/LC_MESSAGES/tarvex.mo", "no catalogue at all");
  tree.File("second/de/LC_MESSAGES/tarvex.mo", Mo({{Key("2.0", "File(s) moved"), "Datei(en) verschoben"}}));
  tree.File("second/es/LC_MESSAGES/tarvex.mo", Mo({{Key("2.0", "File(s) moved"), "archivo(s) movido(s)"}}));
  CatalogueSearch search{{"de_DE.UTF-8", "es"}, {tree.Path("first"), tree.Path("second")}};
  ASSERT_TRUE(LoadCatalogue(search));
  EXPECT_EQ(Core(Msg::FilesMoved), "Datei(en) verschoben");
  UnloadCatalogue();
  EXPECT_EQ(Core(Msg::FilesMoved), "File(s) moved");
  EXPECT_FALSE(LoadCatalogue({{"fr"}, {tree.Path("second")}}));
}

// Files that are no catalogue, or hold numbers that lead out of it, are
// refused whole: nothing is read past the file's end.
TEST(HostCatalogue, AFileThatIsNoCatalogueIsRefused) {
  std::string good = Mo({{Key("2.0", "File(s) moved"), "Datei(en) verschoben"}});
  std::string badMagic = good, badRevision = good, pastEnd = good;
  badMagic[0] ^= 1;
  badRevision[6] = 2;  // major revision 2
  pastEnd[35] = '\x7F';  // the original's offset, far past the end
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"a header cut short", good.substr(0, 27)},
      {"another magic number", badMagic},
      {"a revision not known", badRevision},
      {"more strings than the file holds", Mo({{Key("2.0", "File(s) moved"), "x"}}, false, 0x7FFFFFFF)},
      {"tables past the end", good.substr(0, 40)},
  };
  for (const auto& [what, file] : cases) {
    Loaded loaded(file);
    EXPECT_FALSE(loaded.ok) << what;
    EXPECT_EQ(Core(Msg::FilesMoved), "File(s) moved") << what;
  }
  // A string whose offset leads past the end is no string; the rest stand.
  Loaded loaded(pastEnd);
  EXPECT_TRUE(loaded.ok);
  EXPECT_EQ(Core(Msg::FilesMoved), "File(s) moved");
}

TEST(HostCatalogue, BothByteOrdersAreRead) {
  for (bool bigEndian : {false, true}) {
    Loaded loaded(Mo({{Key("2.0", "File(s) moved"), "Datei(en) verschoben"}}, bigEndian));
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(Core(Msg::FilesMoved), "Datei(en) verschoben") << bigEndian;
  }
}

// Each text is checked for its place: a failing one is as if the catalogue
// had none, and the English stands for it alone.
TEST(HostCatalogue, ATextIsShownOnlyWhereItFits) {
  struct Case {
    const char* What;
    Msg::Id Id;
    std::string Text;
    std::string Shown;  // empty: the English
  };
  auto times = [](const char* character, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += character;
    return text;
  };
  const Case cases[] = {
      {"UTF-8", Msg::FilesMoved, "Datei(en) verschoben \xC3\xBC", "Datei(en) verschoben \xC3\xBC"},
      {"format directives, as they stand", Msg::FilesMoved, "%s%n%x %p", "%s%n%x %p"},
      {"blanks at the end dropped", Msg::FilesMoved, "verschoben   ", "verschoben"},
      {"nothing but blanks", Msg::FilesMoved, "   ", ""},
      {"empty", Msg::FilesMoved, "", ""},
      {"a plural's NUL", Msg::FilesMoved, std::string("Datei\0Dateien", 13), ""},
      {"an escape", Msg::FilesMoved, "\x1B[2J", ""},
      {"a line feed", Msg::FilesMoved, "a\nb", ""},
      {"a carriage return", Msg::FilesMoved, "a\rb", ""},
      {"DEL", Msg::FilesMoved, "a\x7F", ""},
      {"a C1 control", Msg::FilesMoved, "a\xC2\x9B", ""},
      {"a Latin-1 byte, no UTF-8", Msg::FilesMoved, "Datei(en) verschoben \xFC", ""},
      {"an overlong form", Msg::FilesMoved, "\xC0\xAF", ""},
      {"a surrogate", Msg::FilesMoved, "\xED\xA0\x80", ""},
      {"a sequence cut short", Msg::FilesMoved, "ab\xE2\x82", ""},
      {"69 characters, the count line's place", Msg::FilesMoved, std::string(69, 'x'), std::string(69, 'x')},
      {"70 characters", Msg::FilesMoved, std::string(70, 'x'), ""},
      {"69 characters in 138 bytes", Msg::FilesMoved, times("\xC3\xBC", 69), times("\xC3\xBC", 69)},
      {"69 characters in 276 bytes, more than the core holds", Msg::FilesMoved, times("\xF0\x9F\x98\x80", 69), ""},
      {"an answer of one letter", Msg::AnswerYes, "J", "J"},
      {"an answer of two letters", Msg::AnswerYes, "JA", ""},
      {"an answer of one character in two bytes", Msg::AnswerYes, "\xC3\x9C", ""},
  };
  for (const Case& c : cases) {
    char context[8];
    std::snprintf(context, sizeof context, "%u.%u", c.Id >> 4, c.Id & 15);
    TextRef english = Counted(EnglishText(c.Id));
    Loaded loaded(Mo({{Key(context, std::string(english.Data, english.Length).c_str()), c.Text}}));
    ASSERT_TRUE(loaded.ok) << c.What;
    std::string expected = c.Shown.empty() ? std::string(english.Data, english.Length) : c.Shown;
    EXPECT_EQ(Core(c.Id), expected) << c.What;
  }
}

TEST(HostCatalogue, HostTextsAreFoundByContextAndEnglish) {
  Loaded loaded(Mo({
      {"", "Content-Type: text/plain; charset=UTF-8\n"},
      {"no context", "x"},
      {Key("9.4", "drive "), "Laufwerk "},
      {Key("9.4", "another English"), "anders"},
      {Key("8.3", " is not a DOS name: DOS would cut it to "), " ist kein DOS-Name: "},
      {Key("7.1", "Tarvex moves files"), std::string(80, 'x')},
  }));
  ASSERT_TRUE(loaded.ok);
  // A host text keeps its blanks: it is joined to its neighbours as it stands.
  EXPECT_STREQ(Tr("9.4", "drive "), "Laufwerk ");
  EXPECT_STREQ(Tr("8.3", " is not a DOS name: DOS would cut it to "), " ist kein DOS-Name: ");
  // A changed English text is another message, which the catalogue lacks.
  EXPECT_STREQ(Tr("9.4", "disk "), "disk ");
  EXPECT_STREQ(Tr("9.5", "drive "), "drive ");
  // --help's lines keep within 79 columns.
  EXPECT_STREQ(Tr("7.1", "Tarvex moves files"), "Tarvex moves files");
}

// Every text of each shipped catalogue fits its place: none is refused,
// and with the test po (every message translated) each is shown.
TEST(HostCatalogue, EveryShippedTextIsTaken) {
  std::ifstream linguas(TARVEX_LINGUAS);
  std::vector<std::string> languages;
  for (std::string line; std::getline(linguas, line);)
    if (!line.empty() && line[0] != '#') languages.push_back(line);
  ASSERT_FALSE(languages.empty());
  for (const std::string& language : languages) {
    ASSERT_TRUE(LoadCatalogueFile(std::string(TARVEX_LOCALES) + "/" + language + "/LC_MESSAGES/tarvex.mo"))
        << language;
    EXPECT_EQ(RefusedTexts(), std::vector<std::string>()) << language;
    UnloadCatalogue();
  }
}
