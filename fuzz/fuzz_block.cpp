// Block decoder: the input is a run of blocks, each introduced by three
// control bytes (the method, chosen from a table, and a claimed stored
// size) followed by stored bytes. Two decoders read the run side by side,
// one into memory and one into a stream; while they agree, their decoded
// bytes, sizes and stream positions must be the same, every result a code
// the decoder may give, and nothing stays allocated at the end.
#include <cstdint>
#include <cstring>
#include <string>

#include "blocks/block_decoder.h"
#include "format/numbers.h"
#include "fuzz_support.h"
#include "stand_in_host.h"

namespace {

constexpr uint64_t ALLOCATION_CAP = 64u << 20;
constexpr int MAX_BLOCKS = 8;
constexpr int32_t METHODS[] = {b1::BLOCK_STORED,
                               b1::BLOCK_LZMA,
                               b1::BLOCK_LZMA_CONTINUED,
                               b1::BLOCK_EMPTY,
                               b1::BLOCK_LZMA,
                               b1::BLOCK_LZMA_CONTINUED,
                               0,
                               b1::NULL_NUMBER};

bool knownMethod(int32_t method) {
  return method == b1::BLOCK_STORED || method == b1::BLOCK_LZMA ||
         method == b1::BLOCK_LZMA_CONTINUED || method == b1::BLOCK_EMPTY;
}

// The claimed stored size: as given, negative, or scaled up to far more
// than the input holds.
int32_t storedSize(uint8_t control, uint16_t given) {
  switch ((control >> 3) & 3) {
    case 2:
      return -static_cast<int32_t>(given) - 1;
    case 3:
      return static_cast<int32_t>(given) << 12;
    default:
      return given;
  }
}

struct Position {
  int64_t before, after;
};

Position positions(InputStream *stream, int64_t before) {
  return {before, stream->tell(stream)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  b1host::StandInHost host(b1host::HostConfig{});
  host.allocator().faults.failAbove = ALLOCATION_CAP;
  HostAllocator *allocator = &host.context()->allocator;
  InputStream *memoryInput = b1host::newMemoryStream(input);
  InputStream *streamInput = b1host::newMemoryStream(input);
  InputStream *output = b1host::newCollectingStream();
  output->open(output);
  {
    b1::BlockDecoder memoryDecoder(host.context());
    b1::BlockDecoder streamDecoder(host.context());
    size_t at = 0;
    for (int block = 0; block < MAX_BLOCKS && at + 3 <= size; ++block) {
      const uint8_t control = data[at];
      const int32_t method = METHODS[control & 7];
      const int32_t stored =
          storedSize(control, static_cast<uint16_t>(data[at + 1] | data[at + 2] << 8));
      const int64_t start = static_cast<int64_t>(at + 3);
      memoryInput->seek(memoryInput, start, B1_SEEK_SET);
      streamInput->seek(streamInput, start, B1_SEEK_SET);
      const bool prepared = memoryDecoder.allocated() != 0;

      uint8_t *buffer = nullptr;
      uint32_t memorySize = UINT32_MAX;
      int32_t memoryCode =
          memoryDecoder.ReadBlock(method, stored, memoryInput, &buffer, nullptr, &memorySize);
      const Position memoryAt = positions(memoryInput, start);

      uint8_t *streamBuffer = nullptr;
      uint32_t streamSize = UINT32_MAX;
      const size_t outputBefore = b1host::bytesOf(output).size();
      int32_t streamCode =
          streamDecoder.ReadBlock(method, stored, streamInput, &streamBuffer, output, &streamSize);
      const Position streamAt = positions(streamInput, start);
      const std::string &streamed = b1host::bytesOf(output);

      for (int32_t code : {memoryCode, streamCode})
        FUZZ_CHECK(code == OVERR_OK || code == OVERR_NO_MEMORY || code == OVERR_BAD_INPUT);
      FUZZ_CHECK(streamBuffer == nullptr);  // stream mode keeps no buffer
      if (!knownMethod(method) || (method == b1::BLOCK_LZMA_CONTINUED && !prepared)) {
        // Refused before anything is read.
        FUZZ_CHECK(memoryCode == OVERR_BAD_INPUT && streamCode == OVERR_BAD_INPUT);
        FUZZ_CHECK(memoryAt.after == start && streamAt.after == start);
        FUZZ_CHECK(buffer == nullptr && streamed.size() == outputBefore);
      }
      if (method == b1::BLOCK_EMPTY) {
        FUZZ_CHECK(memoryCode == OVERR_OK && streamCode == OVERR_OK);
        FUZZ_CHECK(memorySize == 0 && streamSize == 0);
        FUZZ_CHECK(memoryAt.after == start && streamAt.after == start);
      }
      if (memoryCode != OVERR_OK) FUZZ_CHECK(memorySize == UINT32_MAX);
      if (streamCode != OVERR_OK) FUZZ_CHECK(streamSize == UINT32_MAX);
      // Whatever memory mode can decode, stream mode decodes too.
      if (memoryCode == OVERR_OK) FUZZ_CHECK(streamCode == OVERR_OK);
      if (memoryCode == OVERR_OK) {
        FUZZ_CHECK(memorySize == streamSize);
        FUZZ_CHECK(memoryAt.after == streamAt.after);
        FUZZ_CHECK(streamed.size() - outputBefore == memorySize);
        if (memorySize > 0) {
          FUZZ_CHECK(buffer != nullptr);
          FUZZ_CHECK(std::memcmp(buffer, streamed.data() + outputBefore, memorySize) == 0);
        }
      }
      if (streamCode == OVERR_OK) FUZZ_CHECK(streamed.size() - outputBefore == streamSize);
      if (buffer != nullptr) allocator->release(allocator, buffer);
      // Once the two disagree their LZMA states may differ; stop comparing.
      if (memoryCode != streamCode || memoryAt.after != streamAt.after) break;
      at = static_cast<size_t>(memoryAt.after);
    }
  }
  FUZZ_CHECK(host.allocator().stats().liveBlocks == 0);
  b1host::destroyStream(output);
  b1host::destroyStream(memoryInput);
  b1host::destroyStream(streamInput);
  return 0;
}
