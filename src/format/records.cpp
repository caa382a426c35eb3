#include "format/records.h"

namespace b1 {
namespace {

// What file and folder records share after their record pointer.
void ParseEntryBody(const uint8_t *&position, const uint8_t *end, Entry &entry) {
  entry.id = ParseNumber32(position, end);
  entry.parentId = ParseNumber32(position, end);
  entry.name = ParseString(position, end);
  MemorySource source{position, end};
  entry.tag0Value = ReadTaggedFields(source);
}

}  // namespace

void ParseRecordPointer(const uint8_t *&position, const uint8_t *end, RecordPointer &pointer) {
  pointer.volume = ParseNumber32(position, end);
  pointer.blockOffset = ParseNumber32(position, end);
  pointer.recordOffset = ParseNumber32(position, end);
}

void ParseFileRecord(const uint8_t *&position, const uint8_t *end, Entry &entry) {
  RecordPointer pointer;
  ParseRecordPointer(position, end, pointer);
  ParseEntryBody(position, end, entry);
  // The size number's low 32 bits, unsigned: sizes from 2 GiB to 4 GiB - 1
  // stay positive.
  const int32_t size = ParseNumber32(position, end);
  entry.kind = ENTRY_FILE;
  entry.size = static_cast<int64_t>(static_cast<uint32_t>(size));
  entry.recordPointer = pointer;
}

void ParseFolderRecord(const uint8_t *&position, const uint8_t *end, Entry &entry) {
  RecordPointer ignored;
  ParseRecordPointer(position, end, ignored);
  ParseEntryBody(position, end, entry);
  entry.kind = ENTRY_FOLDER;
  entry.size = 0;
}

}  // namespace b1
