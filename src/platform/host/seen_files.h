#pragma once
// The files last looked at by name, by identity, with the number of answers
// read before the look: a file reached again after an answer must be the one
// the user answered about. While the user answers, another process may
// rename the file away and put another (a link to someone else's file, a file
// of its own) under its name.
//
// A memory holds while the table of the directory it was read in has not
// changed (IndexReading): the program's own changes to the directory end it.
// A move looks at two names; four leave room for the two of the move before.
#include <cstdint>

#include "platform/host/calls.h"
#include "platform/host/place.h"

class SeenFiles {
 public:
  explicit SeenFiles(IndexStore& index) : index_(index) {}

  // The file `id`, found at the place's name, is the one seen there before
  // the latest answer, or no answer came since the name was last looked at
  // (the file is then remembered as seen). ENOENT for another file put in
  // its place while the user answered.
  HostError Recognise(const Place& place, FileId id);
  // An answer came since the file at the place's name was last looked at:
  // it must be recognised before it is changed.
  bool AnsweredSince(const Place& place) const;
  void AnswerRead() { ++answers_; }

 private:
  struct Seen {
    const DirIndex* Dir = nullptr;
    NameKey Name;
    IndexReading Read;
    FileId Id;
    uint32_t Answers = 0;
  };
  const Seen* At(const Place& place) const;

  IndexStore& index_;
  Seen seen_[4];
  uint8_t next_ = 0;
  uint32_t answers_ = 0;  // read so far
};
