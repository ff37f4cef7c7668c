#pragma once
// An existing file opened by its DOS path: for reading and writing, never
// read-only (the layer's own rule, so that it holds for root too) nor larger
// than a DOS file can be; the program's own file as CLONE's image; a source
// to be moved across drives by one rename where that gives the copy's
// result.
#include <memory>

#include "platform/host/across.h"
#include "platform/host/lookup.h"
#include "platform/host/open_files.h"
#include "platform/host/program_image.h"

class Opening {
 public:
  Opening(Lookup& lookup, OpenFiles& files, ProgramImages& images, OneRename& rename)
      : lookup_(lookup), files_(files), images_(images), rename_(rename) {}

  // `target`, when not empty, is where the file is to be moved by a copy.
  DosError Open(TextRef path, TextRef target, FileHandle& file);

 private:
  DosError AddImage(std::unique_ptr<ImageFile> image, DosError opened, FileHandle& file);

  Lookup& lookup_;
  OpenFiles& files_;
  ProgramImages& images_;
  OneRename& rename_;
};
