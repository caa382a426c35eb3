// Hand-laid archives for the extraction tests: volumes made of exactly the
// blocks a test names, with a catalog whose record pointers refer to them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace layout {

inline constexpr int32_t STORED = 1;
inline constexpr int32_t LZMA = 2;
inline constexpr int32_t LZMA_CONTINUED = 3;
inline constexpr int32_t EMPTY = 5;
inline constexpr int32_t NO_PARENT = 0x7FFFFFFF;

struct Block {
  int32_t method = STORED;
  std::string stored;
};

// A catalog record. A file's data record is the `block`-th block of volume
// `volume` (1-based), at `recordOffset` of its decoded bytes; `rawOffset`
// replaces the block's offset when it is not negative.
struct Item {
  bool folder = false;
  std::string name;
  int64_t size = 0;
  int32_t id = 1;
  int32_t parent = NO_PARENT;
  int32_t volume = 1;
  size_t block = 0;
  int32_t recordOffset = 0;
  int64_t rawOffset = -1;
};

// Each volume: a head, its blocks, a NULL_NUMBER method, and in the last
// volume the catalog block; then the trailer ("c" in the last one).
std::vector<std::string> assemble(const std::vector<std::vector<Block>> &volumes,
                                  const std::vector<Item> &items);

// Offset of block `block` of volume `volume` in what assemble() lays out.
int64_t blockOffset(const std::vector<std::vector<Block>> &volumes, int32_t volume, size_t block);

// One LZMA stream of `content`, cut into blocks: a BLOCK_LZMA block with the
// properties and the first `cuts[0]` compressed bytes, then continued blocks
// ending at each further cut (compressed-byte positions) and at the end.
struct LzmaStream {
  std::vector<Block> blocks;
  // Decoded bytes each block yields when the blocks are decoded in order.
  std::vector<uint64_t> decodedSizes;
};
LzmaStream cutLzmaStream(const std::string &compressed, const std::vector<size_t> &cuts);

// Block index and offset within that block's decoded bytes of the byte at
// `position` of the stream's decoded content.
struct Place {
  size_t block = 0;
  int32_t offset = 0;
};
Place placeOf(const LzmaStream &stream, uint64_t position);

// Bytes of `length` that compress poorly (a fixed pseudo-random sequence).
std::string noise(size_t length, uint32_t seed);
// Bytes of `length` that compress well.
std::string text(size_t length, uint32_t seed);

}  // namespace layout
