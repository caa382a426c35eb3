// Opening a volume, and the catalog's records into Entry values.
#include <utility>

#include "format/numbers.h"
#include "volume/segment_file.h"

namespace b1 {

int32_t CSegmentFile::Open(int32_t number, RecordPointer &catalogLocation) {
  // ReadEntryData later looks up this volume's cached blocks by this number.
  volumeNumber = number;
  return ReadHeader(catalogLocation);
}

int32_t CSegmentFile::ParseRecords(const uint8_t *begin, const uint8_t *end,
                                   std::vector<Entry> &entries) {
  // The loop tests the limit only after parsing, so a limit of 0 would still append one entry.
  if (recordLimit < 1) return OVERR_OK;
  int32_t parsed = 0;
  const uint8_t *position = begin;
  while (position < end) {
    const int32_t type = ParseNumber32(position, end);
    if (type == NULL_NUMBER) break;
    // Any other type is passed by its number alone, and the number after it is read as the next
    // type.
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

}  // namespace b1
