// Signed variable-length numbers and length-prefixed strings: the two
// encodings of every record in a B1 volume.
#pragma once

#include <cstdint>
#include <string>

#include "b1reader.h"

namespace b1 {

// Negative zero: "no value" and the end of a list. Decodes to 0x7FFFFFFF.
inline constexpr int32_t NULL_NUMBER = 0x7FFFFFFF;

// Memory readers over [cursor, end). A malformed number, or one cut short by
// the end, reads as 0; the cursor never passes end.
int64_t ParseNumber(const uint8_t *&cursor, const uint8_t *end);
int32_t ParseNumber32(const uint8_t *&cursor, const uint8_t *end);
// A length beyond the bytes left (also negative or NULL_NUMBER) is cut at end.
std::string ParseString(const uint8_t *&cursor, const uint8_t *end);

// Stream readers: one read of one byte per byte of the number. A stream that
// ends inside a number reads 0.
int64_t StreamReadNumber(InputStream *stream);
int32_t StreamReadNumber32(InputStream *stream);
// The string's bytes are read with a single read into a buffer from
// `allocator`; no buffer gives the empty string, its bytes left unread.
std::string StreamReadString(InputStream *stream, HostAllocator *allocator);

// Low 32 bits of a decoded number as a signed 32-bit value.
inline int32_t Low32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace b1
