// CB1::ExtractEntry: one file entry's data, volume by volume.
#include "archive/cb1.h"

namespace b1 {

// Asks the volumes, from the one that holds the entry's first block on, for
// their part of the data until the decoded count reaches the entry's size.
int32_t CB1::ExtractEntry(int32_t index, InputStream *output) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(entryCount())) {
    return OVERR_OK;
  }
  const Entry &entry = entries[static_cast<size_t>(index)];
  if (entry.kind != ENTRY_FILE) {
    return OVERR_OK;
  }
  int32_t phase = PHASE_AT_RECORD;
  int64_t decodedCount = 0;
  for (int64_t volume = entry.recordPointer.volume;; ++volume) {
    if (volume < 1 || volume > static_cast<int64_t>(volumes.size())) {
      return OVERR_OK;
    }
    const int32_t result =
        volumes[static_cast<size_t>(volume - 1)]->ReadEntryData(phase, entry, decodedCount, output);
    if (result != OVERR_OK) {
      return result;
    }
    if (decodedCount >= entry.size) {
      return OVERR_OK;
    }
  }
}

}  // namespace b1
