// Block framing: a method number, a stored-size number and the stored
// bytes; after a data block, a suffix number and four suffix bytes.
#pragma once

#include <cstdint>

#include "format/numbers.h"

namespace b1 {

// Block methods.
inline constexpr int32_t BLOCK_STORED = 1;
inline constexpr int32_t BLOCK_LZMA = 2;
inline constexpr int32_t BLOCK_LZMA_CONTINUED = 3;
inline constexpr int32_t BLOCK_EMPTY = 5;

// A BLOCK_LZMA block's stored bytes start with the stream's properties.
inline constexpr int32_t LZMA_PROPERTY_BYTES = 5;
// Bytes after a data block's stored bytes, past the suffix number.
inline constexpr int64_t SUFFIX_BYTES = 4;

inline bool IsLzmaMethod(int32_t method) {
  return method == BLOCK_LZMA || method == BLOCK_LZMA_CONTINUED;
}

// Whether a block framed so can be decoded at all: a known method and a
// stored size it allows. An empty block reads no stored bytes, whatever its
// size says.
inline bool IsDecodableFraming(int32_t method, int32_t storedSize) {
  if (method == BLOCK_EMPTY) return true;
  if (method != BLOCK_STORED && !IsLzmaMethod(method)) return false;
  if (storedSize < 0) return false;
  return method != BLOCK_LZMA || storedSize >= LZMA_PROPERTY_BYTES;
}

// Where a block's framing starts: a volume (1-based) and an offset in it.
struct BlockPlace {
  int32_t volume = 0;
  int64_t offset = 0;
  bool operator==(const BlockPlace &) const = default;
};

// A block's framing as read at its place. `method` NULL_NUMBER ends a
// volume's run of blocks; `storedSize` is then 0.
struct Framing {
  int32_t method = NULL_NUMBER;
  int32_t storedSize = 0;
  int64_t storedStart = 0;  // the first stored byte in the volume file

  // Stored bytes the method reads.
  uint32_t StoredBytes() const {
    return method == BLOCK_EMPTY || storedSize < 0 ? 0 : static_cast<uint32_t>(storedSize);
  }
  int64_t StoredEnd() const { return storedStart + StoredBytes(); }
};

}  // namespace b1
