// A document's bytes as the archive writes them.
#pragma once

#include "document/cplivetdoc.h"
#include "formats/archive.h"
#include "tests/support/files.h"

inline Bytes DocumentBytes(const CPlivetDoc& doc) {
  ArchiveWriter writer;
  doc.Serialize(writer);
  return writer.Bytes();
}
