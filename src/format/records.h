// The records of a B1 archive: the catalog's folder and file records, the
// file data record that opens a file's data, their tagged fields, and the
// Entry the archive keeps for each folder and file.
#pragma once

#include <cstdint>
#include <string>

#include "format/numbers.h"

namespace b1 {

// Record types.
inline constexpr int32_t RECORD_FILE = 1;
inline constexpr int32_t RECORD_FILE_DATA = 2;
inline constexpr int32_t RECORD_FOLDER = 3;

// Tags of the tagged fields: one number, or two that are passed over.
inline constexpr int32_t TAG_VALUE = 0;
inline constexpr int32_t TAG_PAIR_FIRST = 1;
inline constexpr int32_t TAG_PAIR_LAST = 2;

// Entry kinds.
inline constexpr int32_t ENTRY_FILE = 0;
inline constexpr int32_t ENTRY_FOLDER = 1;

// A place inside a volume: the volume (1-based), the offset of a block's
// framing in that volume file, and an offset in the block's decoded bytes.
struct RecordPointer {
  int32_t volume = 0;
  int32_t blockOffset = 0;
  int32_t recordOffset = 0;
};

// One folder or file of the catalog.
struct Entry {
  int32_t kind = ENTRY_FILE;
  int32_t id = 0;
  std::string name;
  // A file's size: the low 32 bits of its size number, unsigned (0 to 4 GiB - 1).
  int64_t size = 0;
  int32_t parentId = 0;
  int64_t tag0Value = 0;
  RecordPointer recordPointer;
};

// The tagged fields up to NULL_NUMBER or the end of the source: the value of
// the last tag 0, or 0 when there is none.
template <typename Source>
int64_t ReadTaggedFields(Source &source) {
  int64_t tag0Value = 0;
  while (!source.AtEnd()) {
    const int32_t tag = Low32(source.Number());
    if (tag == NULL_NUMBER) break;
    if (tag == TAG_VALUE) {
      tag0Value = source.Number();
    } else if (tag == TAG_PAIR_FIRST || tag == TAG_PAIR_LAST) {
      source.Number();
      source.Number();
    }
  }
  return tag0Value;
}

// Passes over a file data record, its type number first: true when the
// type is RECORD_FILE_DATA and the record was passed (id, parent id, name,
// tagged fields to NULL_NUMBER or the end, size), so that the source stands
// at the file's first data byte. A name longer than the bytes left is cut
// at the end, as ParseString cuts it; nothing is stored.
template <typename Source>
bool SkipFileDataRecord(Source &source) {
  if (Low32(source.Number()) != RECORD_FILE_DATA) return false;
  source.Number();  // id
  source.Number();  // parent id
  source.Skip(static_cast<uint32_t>(Low32(source.Number())));
  ReadTaggedFields(source);
  source.Number();  // size
  return true;
}

// Catalog record readers over [position, end): each stands after its record
// when it returns, and none reads outside the bytes.
void ParseRecordPointer(const uint8_t *&position, const uint8_t *end, RecordPointer &pointer);
void ParseFileRecord(const uint8_t *&position, const uint8_t *end, Entry &entry);
void ParseFolderRecord(const uint8_t *&position, const uint8_t *end, Entry &entry);

}  // namespace b1
