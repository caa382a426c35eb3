/*
 * Builds test archives from lists of blocks and items, cuts a finished LZMA stream into blocks,
 * and makes repeatable filler data. An archive is laid out in two steps: the heads and blocks are
 * written first and the start of each block is noted, then the catalog is written with those
 * offsets and the trailers are added. For a cut stream the blocks are also decoded, to learn how
 * many bytes each one yields; placeOf uses these sizes to turn a position in the decoded data into
 * a block and an offset within it. Volume numbers count from 1, block and list indexes from 0.
 */
#include "layout.h"

#include <LzmaDec.h>

#include <cstdlib>
#include <stdexcept>

#include "b1writer.h"

namespace layout {
namespace {

// One byte for the literal and position parameters and four for the dictionary size, as LZMA puts
// them in front of the data.
constexpr size_t PROPERTY_BYTES = 5;

void *heapAllocate(void *, size_t size) {
  return size != 0 ? std::malloc(size) : nullptr;
}
void heapFree(void *, void *address) {
  std::free(address);
}

// Lays out the volumes' heads and blocks; offsets[v][k] is where block k of
// volume v+1 starts.
std::vector<std::string> layBlocks(const std::vector<std::vector<Block>> &volumes,
                                   int32_t recordCount,
                                   std::vector<std::vector<int64_t>> &offsets) {
  std::vector<std::string> bytes;
  // Drops what the caller had in offsets and leaves one empty list per volume, so a volume without
  // blocks still has its entry.
  offsets.assign(volumes.size(), {});
  for (size_t v = 0; v < volumes.size(); ++v) {
    // The record count goes into the head of the last volume, where assemble puts the catalog; the
    // other heads get 0.
    std::string volume = b1writer::head(v == 0, static_cast<int32_t>(v + 1),
                                        v + 1 == volumes.size() ? recordCount : 0);
    for (const Block &block : volumes[v]) {
      // Taken before the block is appended, when the size so far equals the block's start.
      offsets[v].push_back(static_cast<int64_t>(volume.size()));
      volume += b1writer::dataBlock(block.method, block.stored);
    }
    // Ends the list of blocks. In the last volume the catalog follows directly after it.
    volume += b1writer::nullNumber();
    bytes.push_back(volume);
  }
  return bytes;
}

}  // namespace

// Repeats the layout with a record count of 0, so the result matches assemble only as long as the
// length of a head does not depend on that count. A volume or block out of range throws
// std::out_of_range.
int64_t blockOffset(const std::vector<std::vector<Block>> &volumes, int32_t volume, size_t block) {
  std::vector<std::vector<int64_t>> offsets;
  layBlocks(volumes, 0, offsets);
  return offsets.at(static_cast<size_t>(volume - 1)).at(block);
}

// Needs at least one volume, because the catalog is appended to the last one.
std::vector<std::string> assemble(const std::vector<std::vector<Block>> &volumes,
                                  const std::vector<Item> &items) {
  std::vector<std::vector<int64_t>> offsets;
  std::vector<std::string> bytes = layBlocks(volumes, static_cast<int32_t>(items.size()), offsets);
  std::string records;
  for (const Item &item : items) {
    if (item.folder) {
      records += b1writer::folderRecord(item.id, item.parent, item.name);
      continue;
    }
    // A rawOffset of 0 or more is written as it is, without looking up the block, so a test can
    // make a record point to any place. A negative value selects the block's real start.
    const int64_t offset = item.rawOffset >= 0
                               ? item.rawOffset
                               : offsets.at(static_cast<size_t>(item.volume - 1)).at(item.block);
    records += b1writer::fileRecord(item.volume, static_cast<int32_t>(offset), item.recordOffset,
                                    item.id, item.parent, item.name, item.size);
  }
  records += b1writer::nullNumber();
  std::string &last = bytes.back();
  const size_t catalogOffset = last.size();
  last += b1writer::catalogBlock(STORED, records);
  for (size_t v = 0; v < bytes.size(); ++v) {
    const bool isLast = v + 1 == bytes.size();
    // The last trailer names the catalog's volume and offset: a catalog at 269 in the second
    // volume gives "c:2/269/0".
    bytes[v] += isLast ? b1writer::trailer(true, "c:" + std::to_string(v + 1) + "/" +
                                                     std::to_string(catalogOffset) + "/0")
                       : b1writer::trailer(false);
  }
  return bytes;
}

// cuts are counted in bytes after the 5 property bytes and must ascend within the data. With 300
// bytes and a cut at 100, the first block holds bytes 0 to 104, properties included, and the
// second holds 105 to 299. There is one block more than there are cuts.
LzmaStream cutLzmaStream(const std::string &compressed, const std::vector<size_t> &cuts) {
  if (compressed.size() < PROPERTY_BYTES) throw std::invalid_argument("no LZMA properties");
  LzmaStream stream;
  size_t begin = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    const size_t end = k < cuts.size() ? PROPERTY_BYTES + cuts[k] : compressed.size();
    Block block;
    block.method = k == 0 ? LZMA : LZMA_CONTINUED;
    block.stored = compressed.substr(begin, end - begin);
    stream.blocks.push_back(block);
    begin = end;
  }
  // Decodes block by block as the reader does: all input of a block, an end
  // marker starting a new stream with the same properties.
  ISzAlloc allocator = {heapAllocate, heapFree};
  CLzmaDec state;
  LzmaDec_Construct(&state);
  if (LzmaDec_Allocate(&state, reinterpret_cast<const Byte *>(compressed.data()), PROPERTY_BYTES,
                       &allocator) != SZ_OK) {
    throw std::invalid_argument("bad LZMA properties");
  }
  LzmaDec_Init(&state);
  std::string output(1 << 20, '\0');
  for (size_t k = 0; k < stream.blocks.size(); ++k) {
    const std::string &stored = stream.blocks[k].stored;
    const size_t skip = k == 0 ? PROPERTY_BYTES : 0;
    const Byte *next = reinterpret_cast<const Byte *>(stored.data()) + skip;
    SizeT left = stored.size() - skip;
    uint64_t decoded = 0;
    bool full = false;
    // Goes on without input while the buffer was filled to the end, since the decoder may still
    // hold output that did not fit.
    while (left > 0 || full) {
      SizeT produced = output.size();
      SizeT consumed = left;
      ELzmaStatus status;
      if (LzmaDec_DecodeToBuf(&state, reinterpret_cast<Byte *>(&output[0]), &produced, next,
                              &consumed, LZMA_FINISH_ANY, &status) != SZ_OK) {
        // The decoder state is a plain C struct, so its memory must be released by hand before the
        // exception leaves.
        LzmaDec_Free(&state, &allocator);
        throw std::invalid_argument("LZMA data does not decode");
      }
      next += consumed;
      left -= consumed;
      decoded += produced;
      if (status == LZMA_STATUS_FINISHED_WITH_MARK) LzmaDec_Init(&state);
      full = produced == output.size();
      // Neither input used nor output made means that another round would change nothing, and the
      // loop would not end.
      if (produced == 0 && consumed == 0) break;
    }
    stream.decodedSizes.push_back(decoded);
  }
  LzmaDec_Free(&state, &allocator);
  return stream;
}

// Subtracts the size of each block passed. With sizes 10 and 5, position 12 gives block 1, offset
// 2, and position 15 throws. Blocks that yield nothing are stepped over.
Place placeOf(const LzmaStream &stream, uint64_t position) {
  for (size_t k = 0; k < stream.decodedSizes.size(); ++k) {
    if (position < stream.decodedSizes[k]) return {k, static_cast<int32_t>(position)};
    position -= stream.decodedSizes[k];
  }
  throw std::out_of_range("position beyond the stream");
}

// A xorshift generator: the same length and seed give the same bytes on each run, with little for
// a compressor to find.
std::string noise(size_t length, uint32_t seed) {
  std::string bytes(length, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char &c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string text(size_t length, uint32_t seed) {
  static const char *const words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon\n"};
  std::string bytes;
  uint32_t x = seed + 7;
  while (bytes.size() < length) {
    x = x * 1103515245u + 12345u;
    // Uses the upper bits because the low bits of such a generator repeat after a short period.
    bytes += words[(x >> 16) % 5];
  }
  // The last word may be cut short to meet the exact length.
  bytes.resize(length);
  return bytes;
}

}  // namespace layout
