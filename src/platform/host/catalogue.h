#pragma once
// The user's language on Linux, by gettext's conventions: the catalogue
// LOCALEDIR/<language>/LC_MESSAGES/tarvex.mo (po/ makes them), the language
// that gettext would take (LANGUAGE, a list such as "de:es", where a locale
// is chosen at all; else the first set of LC_ALL, LC_MESSAGES and LANG), in
// each of its forms from the fullest (de_DE.UTF-8@euro ... de), looked for
// in TARVEX_LOCALEDIR, the program's own PREFIX/share/locale and
// /usr/share/locale. Nothing is loaded for the C or POSIX locale, for a
// locale whose character set is not UTF-8, or where no catalogue is found.
//
// The one catalogue is read at start, whole, by the process's start-up;
// after that its memory is only read. It is data: its file is taken apart
// within its bounds whatever it holds, and a text of it is shown only where
// it is valid UTF-8 without control characters and no longer than its
// place (Msg::SetLimits for the core's messages, HostLimit for the notes
// and --help); anywhere else, and for every message it does not have, the
// English text is. No text of it is ever a format: the notes are put
// together around the catalogue's pieces.
//
// Identities are the catalogue's contexts: "set.number", the sets 1 to 6
// the core's (base/messages.h), 7 --help and --version, 8 and on the notes
// on standard error. Tr(context, english) is what xgettext reads (po/).
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"

struct CatalogueSearch {
  std::vector<std::string> Languages;  // locale names, in the order gettext tries them
  std::vector<std::string> Dirs;       // locale directories
};

// The languages gettext would try, from the values of LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG (null where unset): none under C or POSIX, or for a
// locale whose character set is named and is not UTF-8.
std::vector<std::string> CatalogueLanguages(const char* language, const char* all, const char* messages,
                                            const char* lang);
// The names a language is looked for under, fullest first:
// de_DE.UTF-8@euro, de_DE.utf8@euro, de_DE@euro, de.UTF-8@euro, ... de.
std::vector<std::string> LocaleForms(const std::string& name);
// The search of the process's environment.
CatalogueSearch CatalogueSearchOfEnvironment();

// Reads the first catalogue that the search finds; false where none is.
bool LoadCatalogue(const CatalogueSearch& search);
// Reads the catalogue in `path`; false where it is no catalogue.
bool LoadCatalogueFile(const std::string& path);
// Forgets the catalogue: English from here on.
void UnloadCatalogue();
// The contexts of the texts that the catalogue read holds and that are
// shown in English all the same, since they do not fit their places.
std::vector<std::string> RefusedTexts();

// The longest text, in characters, that a host text's set takes.
size_t HostLimit(std::string_view context);

// The core's message in the user's language, a counted text
// (DosServices::Message).
const char* CatalogueMessage(Msg::Id id);
// A host text in the user's language. It allocates nothing, so that what
// is said as the process runs out of memory can be said in it too.
const char* Tr(const char* context, const char* english);
