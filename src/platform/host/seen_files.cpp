/*
 * Keeps the identity last seen under each of a few names, so that a file reached again after an
 * answer can be checked against it.
 */
#include "platform/host/seen_files.h"

#include <iterator>

const SeenFiles::Seen* SeenFiles::At(const Place& place) const {
  for (const Seen& seen : seen_)
    if (seen.Dir == place.Dir && seen.Name == place.Name && seen.Read.Holds()) return &seen;
  return nullptr;
}

HostError SeenFiles::Recognise(const Place& place, FileId id) {
  const Seen* known = At(place);
  // Neither outcome updates the entry, so later looks are held to the same file while the memory
  // holds.
  if (known != nullptr && known->Answers != answers_)
    return known->Id == id ? HostError() : HostError::Errno(ENOENT);
  Seen* seen = const_cast<Seen*>(known);
  if (seen == nullptr) {
    seen = &seen_[next_];
    // After slot 3 comes 0, whether or not that memory still holds.
    next_ = static_cast<uint8_t>((next_ + 1) % std::size(seen_));
  }
  seen->Dir = place.Dir;
  seen->Name = place.Name;
  seen->Read = IndexReading();
  seen->Read.Generation = index_.Generation();
  seen->Read.Add(*place.Dir);
  seen->Id = id;
  seen->Answers = answers_;
  return HostError();
}

bool SeenFiles::AnsweredSince(const Place& place) const {
  const Seen* seen = At(place);
  return seen != nullptr && seen->Answers != answers_;
}
