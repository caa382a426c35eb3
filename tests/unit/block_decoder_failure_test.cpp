// After an LZMA block fails, no continued block may decode from the state
// it left: the LZMA decoder would read outside its buffers (the bytes below
// made it read 4 GiB off, found by fuzzing). A new BLOCK_LZMA block starts
// afresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/block_decoder.h"
#include "stand_in_host.h"

namespace {

using b1::BLOCK_LZMA;
using b1::BLOCK_LZMA_CONTINUED;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

// Properties (lc 3, lp 0, pb 2, 64 KiB dictionary), then a stream that
// decodes, is continued, and then turns bad.
const std::string STREAM_START = Bytes(
    {0x5d, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x6f, 0xfd, 0xff, 0xff, 0xa3, 0xb7, 0xff, 0x47, 0x3e,
     0x48, 0x15, 0x72, 0x39, 0x61, 0x51, 0x20, 0x74, 0x3a, 0xe6, 0xa3, 0x86, 0x07, 0xf9, 0x01, 0x06,
     0x82, 0xe4, 0xd3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x05, 0x06, 0x00, 0x00, 0x00});
const std::string CONTINUATION = Bytes({0x00, 0x63, 0x02});
const std::string DAMAGED = Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
const std::string AFTER_DAMAGE = Bytes({0x00, 0x00, 0x02, 0x03, 0x00, 0x00});

struct Block {
  int32_t method;
  std::string stored;
};

struct Read {
  int32_t code;
  int64_t bytesTaken;
};

// Reads the blocks one after another through one decoder, in stream mode.
std::vector<Read> ReadAll(const std::vector<Block> &blocks, b1host::StandInHost &host) {
  std::vector<Read> reads;
  b1::BlockDecoder decoder(host.context());
  InputStream *output = b1host::newCollectingStream();
  output->open(output);
  for (const Block &block : blocks) {
    InputStream *input = b1host::newMemoryStream(block.stored);
    uint8_t *buffer = nullptr;
    uint32_t decoded = 0;
    const int32_t code = decoder.ReadBlock(block.method, static_cast<int32_t>(block.stored.size()),
                                           input, &buffer, output, &decoded);
    reads.push_back({code, input->tell(input)});
    b1host::destroyStream(input);
  }
  b1host::destroyStream(output);
  return reads;
}

TEST(BlockDecoderAfterFailure, ContinuedBlockAfterAFailedOneIsRefusedUnread) {
  b1host::StandInHost host(b1host::HostConfig{});
  const std::vector<Read> reads = ReadAll({{BLOCK_LZMA, STREAM_START},
                                           {BLOCK_LZMA_CONTINUED, CONTINUATION},
                                           {BLOCK_LZMA_CONTINUED, DAMAGED},
                                           {BLOCK_LZMA_CONTINUED, AFTER_DAMAGE},
                                           {BLOCK_LZMA_CONTINUED, CONTINUATION}},
                                          host);
  ASSERT_EQ(reads.size(), 5u);
  EXPECT_EQ(reads[0].code, OVERR_OK);
  EXPECT_EQ(reads[1].code, OVERR_OK);
  EXPECT_EQ(reads[2].code, OVERR_BAD_INPUT);
  for (size_t i = 3; i < reads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reads[i].code, OVERR_BAD_INPUT);
    EXPECT_EQ(reads[i].bytesTaken, 0);
  }
  EXPECT_EQ(host.allocator().stats().liveBlocks, 0u);
}

TEST(BlockDecoderAfterFailure, NewStreamDecodesAgain) {
  b1host::StandInHost host(b1host::HostConfig{});
  const std::vector<Read> reads = ReadAll({{BLOCK_LZMA, STREAM_START},
                                           {BLOCK_LZMA_CONTINUED, CONTINUATION},
                                           {BLOCK_LZMA_CONTINUED, DAMAGED},
                                           {BLOCK_LZMA, STREAM_START},
                                           {BLOCK_LZMA_CONTINUED, CONTINUATION}},
                                          host);
  ASSERT_EQ(reads.size(), 5u);
  EXPECT_EQ(reads[2].code, OVERR_BAD_INPUT);
  EXPECT_EQ(reads[3].code, OVERR_OK);
  EXPECT_EQ(reads[4].code, OVERR_OK);
}

}  // namespace
