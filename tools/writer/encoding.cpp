// Numbers, strings, heads, trailers, block framing and records.
#include <cstring>

#include "b1writer.h"
#include "internal.h"

namespace b1writer {

namespace {

// Sign and magnitude: bit 0 of the first byte is the sign, then the
// magnitude's bits from the least significant end, six in the first byte
// and seven in each further one; bit 7 says another byte follows.
std::string encodeSignMagnitude(bool negative, uint64_t magnitude) {
  std::string out;
  // 100 (0x64) leaves 0x24 in the low six bits, so the first byte is 0x48 and 1 remains; with the
  // continuation bit the result is C8 01. -5 fits in one byte, 0B.
  uint8_t first = static_cast<uint8_t>((negative ? 1 : 0) | ((magnitude & 0x3F) << 1));
  magnitude >>= 6;
  if (magnitude == 0) {
    out.push_back(static_cast<char>(first));
    return out;
  }
  out.push_back(static_cast<char>(first | 0x80));
  // Stops below 0x80 so that the last byte has bit 7 clear, which is what ends the number. The
  // widest magnitude, 2^63, takes ten bytes.
  while (magnitude >= 0x80) {
    out.push_back(static_cast<char>((magnitude & 0x7F) | 0x80));
    magnitude >>= 7;
  }
  out.push_back(static_cast<char>(magnitude));
  return out;
}

// Tagged fields carry no count or length, so the null number closes the list; with no fields it
// stands alone.
std::string taggedFieldsEnd(const std::string &taggedFields) {
  return taggedFields + nullNumber();
}

}  // namespace

std::string encodeNumber(int64_t value) {
  if (value >= 0) return encodeSignMagnitude(false, static_cast<uint64_t>(value));
  // Two's complement negation in unsigned arithmetic covers -2^63 too.
  return encodeSignMagnitude(true, 0 - static_cast<uint64_t>(value));
}

// Sign bit set with magnitude zero. encodeNumber gives 00 for 0 and so can't produce this byte,
// which leaves it free to mean "no value" or "end of list".
std::string nullNumber() {
  return std::string(1, '\x01');
}

// The length counts bytes, not characters; an empty string is the single byte 00.
std::string encodeString(const std::string &bytes) {
  return encodeNumber(static_cast<int64_t>(bytes.size())) + bytes;
}

std::string head(bool first, int32_t volumeNumber, int32_t recordCount,
                 const std::string &extraFields) {
  std::string text = first ? "b1:as" : "b1:vs";
  text += " v:1 n:" + std::to_string(volumeNumber) + " t:" + std::to_string(recordCount);
  if (!extraFields.empty()) text += " " + extraFields;
  // resize pads with zero bytes but also cuts, so extraFields must be short enough for the whole
  // text to fit in HEAD_SIZE.
  text.resize(detail::HEAD_SIZE, '\0');
  return text;
}

std::string trailer(bool last, const std::string &fields) {
  const char *marker = last ? "b1:ae" : "b1:ve";
  if (fields.empty()) return marker;
  return "\xFC " + fields + " " + marker;
}

// The size covers `stored` alone, which for BLOCK_LZMA includes the property bytes. Three bytes
// with BLOCK_STORED are framed as 02 06 and then the bytes.
std::string catalogBlock(int32_t method, const std::string &stored) {
  return detail::encodeField32(method) + encodeNumber(static_cast<int64_t>(stored.size())) + stored;
}

// BLOCK_FRAMING counts on this layout: one method byte, at most five size bytes and five suffix
// bytes.
std::string dataBlock(int32_t method, const std::string &stored) {
  return catalogBlock(method, stored) + detail::blockSuffix();
}

// The pointer numbers vary in length with their values, so a record's size is known only once its
// pointer is final. The ids go through encodeField32 because an item without a parent has
// NULL_NUMBER there.
std::string fileRecord(int32_t volume, int32_t blockOffset, int32_t recordOffset, int32_t id,
                       int32_t parentId, const std::string &name, int64_t size,
                       const std::string &taggedFields) {
  return encodeNumber(detail::RECORD_FILE) + encodeNumber(volume) + encodeNumber(blockOffset) +
         encodeNumber(recordOffset) + detail::encodeField32(id) + detail::encodeField32(parentId) +
         encodeString(name) + taggedFieldsEnd(taggedFields) + encodeNumber(size);
}

// Three zeros fill the places of a file record's pointer, so the ids and name follow in the same
// order; no size comes at the end.
std::string folderRecord(int32_t id, int32_t parentId, const std::string &name,
                         const std::string &taggedFields) {
  return encodeNumber(detail::RECORD_FOLDER) + encodeNumber(0) + encodeNumber(0) + encodeNumber(0) +
         detail::encodeField32(id) + detail::encodeField32(parentId) + encodeString(name) +
         taggedFieldsEnd(taggedFields);
}

// Holds no pointer, so its length doesn't depend on where blocks land and can be added up before
// anything is compressed.
std::string fileDataRecord(int32_t id, int32_t parentId, const std::string &name, int64_t size,
                           const std::string &taggedFields) {
  return encodeNumber(detail::RECORD_FILE_DATA) + detail::encodeField32(id) +
         detail::encodeField32(parentId) + encodeString(name) + taggedFieldsEnd(taggedFields) +
         encodeNumber(size);
}

namespace detail {

std::string encodeField32(int32_t value) {
  return value == NULL_NUMBER ? nullNumber() : encodeNumber(value);
}

std::string blockSuffix() {
  return std::string(5, '\0');
}

}  // namespace detail

}  // namespace b1writer
