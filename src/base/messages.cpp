#include "base/messages.h"

#include <cstddef>

namespace {

// The English texts as records one after the other, each its key, then
// its counted text, and a 0 after the last: one walk finds a text, with no
// table of where each begins, which the DOS build would pay in bytes.
constexpr size_t RecordsSize =
#define TARVEX_MESSAGE_SIZE(name, key, text) 1 + sizeof(text) +
    TARVEX_MESSAGES(TARVEX_MESSAGE_SIZE)
#undef TARVEX_MESSAGE_SIZE
    1;

struct Records {
  char Bytes[RecordsSize];
};

consteval Records MakeRecords() {
  Records records{};
  size_t at = 0;
  auto put = [&](uint8_t key, const char* text, size_t length) {
    records.Bytes[at++] = static_cast<char>(key);
    records.Bytes[at++] = static_cast<char>(length);
    for (size_t i = 0; i < length; ++i) records.Bytes[at++] = text[i];
  };
#define TARVEX_MESSAGE_PUT(name, key, text) put(Msg::name, text, sizeof(text) - 1);
  TARVEX_MESSAGES(TARVEX_MESSAGE_PUT)
#undef TARVEX_MESSAGE_PUT
  return records;
}

}  // namespace

// The DOS build's catalogue reads on into these records where its own end
// (catalogue.cpp): hence a name that its assembly can reach.
extern "C" [[gnu::used]] constexpr Records EnglishRecords = MakeRecords();

const char* EnglishText(Msg::Id id) {
  const char* record = EnglishRecords.Bytes;
  while (static_cast<uint8_t>(*record) != id) record += 2 + static_cast<uint8_t>(record[1]);
  return record + 1;
}
