// Signed variable-length numbers and length-prefixed strings: the two
// encodings of every record in a B1 volume, read from memory, from a host
// stream, or from any byte source.
//
// A byte source is any type with
//   bool Take(uint8_t &byte);  // the next byte, or false at the end
//   bool AtEnd();              // whether Take would give false
//   uint64_t Skip(uint64_t n); // passes over up to n bytes; how many it passed
//   int64_t Number();          // ReadNumberFrom(*this), or a faster equivalent
// so that one record reader serves memory, streams and decoded blocks.
#pragma once

#include <cstdint>
#include <string>

#include "b1reader.h"

namespace b1 {

// Negative zero: "no value" and the end of a list. Decodes to 0x7FFFFFFF.
inline constexpr int32_t NULL_NUMBER = 0x7FFFFFFF;

// Low 32 bits of a decoded number as a signed 32-bit value.
inline int32_t Low32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Decodes one number, taking its bytes from `takeByte` (bool(uint8_t &)),
// which returns false when no further byte is there. A number cut short or
// holding a group outside the 64-bit range reads as 0.
template <typename TakeByte>
int64_t DecodeNumber(TakeByte &&takeByte) {
  // Magnitude bits that the first byte carries, and the shift past which no
  // group may hold anything but 0.
  constexpr unsigned FIRST_BYTE_BITS = 6;
  constexpr unsigned TOP_GROUP_SHIFT = 62;
  uint8_t byte = 0;
  if (!takeByte(byte)) return 0;
  const bool negative = (byte & 1) != 0;
  uint64_t magnitude = (byte >> 1) & 0x3F;
  unsigned shift = FIRST_BYTE_BITS;
  while ((byte & 0x80) != 0) {
    if (!takeByte(byte)) return 0;
    const uint64_t group = byte & 0x7F;
    if (group != 0 && shift >= TOP_GROUP_SHIFT) {
      if (shift > TOP_GROUP_SHIFT) return 0;
      // At bit 62 only 1, or 2 (exactly 2^63) over an empty magnitude.
      if (group != 1 && !(group == 2 && magnitude == 0)) return 0;
    }
    if (group != 0) magnitude += group << shift;
    // Past bit 62 every group must be 0; the shift need not grow further.
    if (shift <= TOP_GROUP_SHIFT) shift += 7;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  if (magnitude == 0) return NULL_NUMBER;
  return static_cast<int64_t>(0 - magnitude);
}

// A number from any byte source, through its Take.
template <typename Source>
int64_t ReadNumberFrom(Source &source) {
  return DecodeNumber([&source](uint8_t &byte) { return source.Take(byte); });
}

// Memory readers over [cursor, end). A malformed number, or one cut short by
// the end, reads as 0; the cursor never passes end.
int64_t ParseNumber(const uint8_t *&cursor, const uint8_t *end);
int32_t ParseNumber32(const uint8_t *&cursor, const uint8_t *end);
// A length beyond the bytes left (also negative or NULL_NUMBER) is cut at end.
std::string ParseString(const uint8_t *&cursor, const uint8_t *end);

// The memory readers as a byte source.
struct MemorySource {
  const uint8_t *&cursor;
  const uint8_t *end;

  bool Take(uint8_t &byte) {
    if (cursor >= end) return false;
    byte = *cursor++;
    return true;
  }
  bool AtEnd() const { return cursor >= end; }
  uint64_t Skip(uint64_t count) {
    const auto left = static_cast<uint64_t>(end - cursor);
    const uint64_t passed = count < left ? count : left;
    cursor += passed;
    return passed;
  }
  int64_t Number() { return ParseNumber(cursor, end); }
};

// Stream readers: one read of one byte per byte of the number. A stream that
// ends inside a number reads 0.
int64_t StreamReadNumber(InputStream *stream);
int32_t StreamReadNumber32(InputStream *stream);
// The string's bytes are read with a single read into a buffer from
// `allocator`; no buffer gives the empty string, its bytes left unread.
std::string StreamReadString(InputStream *stream, HostAllocator *allocator);

// The C library's atoi, saturating at the limits of int32 instead of
// overflowing: leading white space, an optional sign, decimal digits.
int32_t Atoi32(const char *text);

}  // namespace b1
