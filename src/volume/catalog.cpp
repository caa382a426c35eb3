// Opening a volume, and reading the catalog block into Entry records.
#include <utility>

#include "volume/numbers.h"
#include "volume/segment_file.h"

namespace b1 {

namespace {

constexpr int32_t TAG_VALUE = 0;
constexpr int32_t TAG_PAIR_FIRST = 1;
constexpr int32_t TAG_PAIR_SECOND = 2;

// Gives a host-allocated block buffer back however the parse ends.
struct ReleaseOnExit {
  HostAllocator *allocator;
  uint8_t *&buffer;
  ~ReleaseOnExit() {
    if (buffer != nullptr) allocator->release(allocator, buffer);
  }
};

// The tagged fields up to NULL_NUMBER or the end: the value of the last
// tag 0, or 0 when there is none.
int64_t ParseTaggedFields(const uint8_t *&position, const uint8_t *end) {
  int64_t tag0Value = 0;
  while (position < end) {
    const int32_t tag = ParseNumber32(position, end);
    if (tag == NULL_NUMBER) break;
    if (tag == TAG_VALUE) {
      tag0Value = ParseNumber(position, end);
    } else if (tag == TAG_PAIR_FIRST || tag == TAG_PAIR_SECOND) {
      ParseNumber(position, end);
      ParseNumber(position, end);
    }
  }
  return tag0Value;
}

// What file and folder records share after their record pointer.
void ParseEntryBody(const uint8_t *&position, const uint8_t *end, Entry &entry) {
  entry.id = ParseNumber32(position, end);
  entry.parentId = ParseNumber32(position, end);
  entry.name = ParseString(position, end);
  entry.tag0Value = ParseTaggedFields(position, end);
}

}  // namespace

int32_t CSegmentFile::Open(int32_t number, RecordPointer &catalogLocation,
                           std::vector<Entry> &entries) {
  volumeNumber = number;
  const int32_t result = ReadHeader(catalogLocation);
  if (catalogLocation.volume == volumeNumber) ReadCatalog(catalogLocation, entries);
  return result;
}

int32_t CSegmentFile::ReadCatalog(const RecordPointer &catalogLocation,
                                  std::vector<Entry> &entries) {
  stream->seek(stream, static_cast<int64_t>(catalogLocation.blockOffset), B1_SEEK_SET);
  const int32_t method = ReadNumber32();
  const int32_t storedSize = ReadNumber32();

  uint8_t *buffer = nullptr;
  uint32_t decodedSize = 0;
  const ReleaseOnExit release{allocator(), buffer};
  const int32_t result =
      decoder->ReadBlock(method, storedSize, stream, &buffer, nullptr, &decodedSize);
  if (result == OVERR_OK && buffer != nullptr) ParseRecords(buffer, buffer + decodedSize, entries);
  return OVERR_OK;
}

int32_t CSegmentFile::ParseRecords(const uint8_t *begin, const uint8_t *end,
                                   std::vector<Entry> &entries) {
  if (recordLimit < 1) return OVERR_OK;
  int32_t parsed = 0;
  const uint8_t *position = begin;
  while (position < end) {
    const int32_t type = ParseNumber32(position, end);
    if (type == NULL_NUMBER) break;
    if (type == RECORD_FILE || type == RECORD_FOLDER) {
      Entry entry;
      if (type == RECORD_FILE) {
        ParseFileRecord(position, end, entry);
      } else {
        ParseFolderRecord(position, end, entry);
      }
      entries.push_back(std::move(entry));
      ++parsed;
    }
    if (parsed >= recordLimit) break;
  }
  return OVERR_OK;
}

int32_t CSegmentFile::ParseFileRecord(const uint8_t *&position, const uint8_t *end, Entry &entry) {
  RecordPointer pointer;
  ParseRecordPointer(position, end, pointer);
  ParseEntryBody(position, end, entry);
  // The size number's low 32 bits, unsigned: sizes from 2 GiB to 4 GiB - 1
  // stay positive.
  const int32_t size = ParseNumber32(position, end);
  entry.kind = ENTRY_FILE;
  entry.size = static_cast<int64_t>(static_cast<uint32_t>(size));
  entry.recordPointer = pointer;
  return OVERR_OK;
}

int32_t CSegmentFile::ParseFolderRecord(const uint8_t *&position, const uint8_t *end,
                                        Entry &entry) {
  RecordPointer ignored;
  ParseRecordPointer(position, end, ignored);
  ParseEntryBody(position, end, entry);
  entry.kind = ENTRY_FOLDER;
  entry.size = 0;
  return OVERR_OK;
}

int32_t CSegmentFile::ParseRecordPointer(const uint8_t *&position, const uint8_t *end,
                                         RecordPointer &pointer) {
  pointer.volume = ParseNumber32(position, end);
  pointer.blockOffset = ParseNumber32(position, end);
  pointer.recordOffset = ParseNumber32(position, end);
  return OVERR_OK;
}

}  // namespace b1
