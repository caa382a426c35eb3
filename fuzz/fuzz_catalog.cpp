// Catalog parser: the first input byte picks the volume's record limit, the
// rest is a decoded catalog. ParseRecords runs over exactly those bytes (an
// access past them is a sanitizer report) and its entries are compared with
// a reference parse written from the record layout.
#include <cstdint>
#include <string>
#include <vector>

#include "format/numbers.h"
#include "fuzz_support.h"
#include "stand_in_host.h"
#include "volume/segment_file.h"

namespace {

// One picked limit goes to both parsers: byte 13 modulo eight gives index 5, so a limit of 8. The
// values below 1 must yield no entries, and the small ones stop a catalog partway.
constexpr int32_t RECORD_LIMITS[] = {-1, 0, 1, 2, 3, 8, 1000, INT32_MAX};

// Memory readers of the reference: the same rules as the module's, kept
// apart so that a fault in either shows as a difference.
int64_t number(const uint8_t *&at, const uint8_t *end) {
  // Input that ends early reads as zero, so a truncated record still yields an entry with its
  // missing fields zero.
  if (at >= end) return 0;
  uint8_t byte = *at++;
  const bool negative = (byte & 1) != 0;
  // Bit 0 is the sign, the next six bits start the magnitude and bit 7 announces another byte.
  // Bytes 0x85 0x01 give 2 + (1 << 6) = 66, negated to -66.
  uint64_t magnitude = (byte >> 1) & 0x3F;
  uint64_t shift = 6;
  while ((byte & 0x80) != 0) {
    if (at >= end) return 0;
    byte = *at++;
    const uint64_t group = byte & 0x7F;
    // Bit 63 is accepted only for a magnitude of exactly 2^63. A refused group returns 0 at once,
    // leaving later bytes for the next read.
    if (shift >= 62 && group != 0 &&
        !(shift == 62 && (group == 1 || (group == 2 && magnitude == 0))))
      return 0;
    // Zero groups may pad a number to any length, so shift can pass 63; skipping them avoids an
    // undefined shift.
    if (group != 0) magnitude += group << shift;
    shift += 7;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  // Negative zero, the single byte 0x01, is the null marker. Subtracting unsigned lets 2^63 become
  // INT64_MIN without signed overflow.
  return magnitude == 0 ? b1::NULL_NUMBER : static_cast<int64_t>(0 - magnitude);
}

int32_t number32(const uint8_t *&at, const uint8_t *end) {
  return b1::Low32(number(at, end));
}

std::string string(const uint8_t *&at, const uint8_t *end) {
  const int32_t length = number32(at, end);
  if (length == 0) return {};
  const size_t left = static_cast<size_t>(end - at);
  // A negative or oversized length takes everything left, so the fields after it read as zero.
  const size_t take =
      length < 0 || static_cast<size_t>(length) > left ? left : static_cast<size_t>(length);
  std::string bytes(reinterpret_cast<const char *>(at), take);
  at += take;
  return bytes;
}

std::vector<b1::Entry> referenceParse(const uint8_t *at, const uint8_t *end, int32_t limit) {
  std::vector<b1::Entry> entries;
  // Without this, a limit of -1 would never equal count and the whole catalog would be parsed.
  if (limit < 1) return entries;
  int32_t count = 0;
  while (at < end) {
    const int32_t type = number32(at, end);
    if (type == b1::NULL_NUMBER) break;
    // Any other type is skipped as a lone number and does not count towards the limit.
    if (type == b1::RECORD_FILE || type == b1::RECORD_FOLDER) {
      b1::Entry entry;
      b1::RecordPointer pointer;
      pointer.volume = number32(at, end);
      pointer.blockOffset = number32(at, end);
      pointer.recordOffset = number32(at, end);
      entry.id = number32(at, end);
      entry.parentId = number32(at, end);
      entry.name = string(at, end);
      // Unknown tags carry no value here, and a repeated tag 0 keeps its last value.
      while (at < end) {
        const int32_t tag = number32(at, end);
        if (tag == b1::NULL_NUMBER) break;
        if (tag == 0) {
          entry.tag0Value = number(at, end);
        } else if (tag == 1 || tag == 2) {
          number(at, end);
          number(at, end);
        }
      }
      // The size follows the tag list, for files only. A folder's pointer is read to keep the
      // position but not stored.
      if (type == b1::RECORD_FILE) {
        entry.kind = b1::ENTRY_FILE;
        entry.size = static_cast<uint32_t>(number32(at, end));
        entry.recordPointer = pointer;
      } else {
        entry.kind = b1::ENTRY_FOLDER;
      }
      entries.push_back(entry);
      ++count;
    }
    if (count == limit) break;
  }
  return entries;
}

bool sameEntry(const b1::Entry &a, const b1::Entry &b) {
  return a.kind == b.kind && a.id == b.id && a.name == b.name && a.size == b.size &&
         a.parentId == b.parentId && a.tag0Value == b.tag0Value &&
         a.recordPointer.volume == b.recordPointer.volume &&
         a.recordPointer.blockOffset == b.recordPointer.blockOffset &&
         a.recordPointer.recordOffset == b.recordPointer.recordOffset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int32_t limit = RECORD_LIMITS[data[0] % (sizeof RECORD_LIMITS / sizeof RECORD_LIMITS[0])];
  // An exact copy: one byte past the catalog is outside the allocation.
  const std::vector<uint8_t> catalog(data + 1, data + size);
  const uint8_t *begin = catalog.data();
  const uint8_t *end = begin + catalog.size();

  b1host::StandInHost host(b1host::HostConfig{});
  b1::CSegmentFile volume(host.context(), nullptr);
  volume.recordLimit = limit;

  // An entry already in the list must survive and not count towards the limit.
  b1::Entry earlier;
  earlier.name = "earlier";
  earlier.id = 42;
  std::vector<b1::Entry> entries{earlier};
  FUZZ_CHECK(volume.ParseRecords(begin, end, entries) == 0);
  const std::vector<b1::Entry> expected = referenceParse(begin, end, limit);

  FUZZ_CHECK(!entries.empty() && sameEntry(entries[0], earlier));
  // This must precede the loop, which indexes entries by the expected count.
  FUZZ_CHECK(entries.size() == expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) FUZZ_CHECK(sameEntry(entries[i + 1], expected[i]));
  FUZZ_CHECK(host.allocator().stats().liveBlocks == 0);
  return 0;
}
