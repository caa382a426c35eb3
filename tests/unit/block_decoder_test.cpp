/*
 * Drives BlockDecoder::ReadBlock with stored, LZMA, continued LZMA and empty blocks, against a
 * test host whose allocator and streams record what the decoder does. Compress makes real LZMA
 * data with the SDK's encoder, Split cuts it into blocks, and ReadBlocks feeds these in order to
 * one decoder until a block fails. The order matters because a continued block goes on from the
 * state that the block before it left. The parameterised tests run once with the result in a host
 * buffer, which the caller must release, and once with an output stream. They compare result
 * codes, decoded bytes and input positions, and several also check what the allocator still holds.
 */
#include "blocks/block_decoder.h"

#include <LzmaEnc.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fake_host.h"
#include "format/numbers.h"

namespace b1 {
namespace {

using b1test::ByteStream;
using b1test::TestAllocator;
using b1test::TestHost;

// Put into the size variable before a call, so a test can tell that a failing ReadBlock did not
// write to it. The sizes decoded here stay at a few MiB, so a real result cannot equal it.
constexpr uint32_t UNTOUCHED = 0xDEADBEEF;
// 1 MiB: the bound the tests set for a single stream write, and for a single allocation when a
// block claims more bytes than its stream holds.
constexpr uint32_t CHUNK_LIMIT = 1u << 20;

// ------------------------------------------------------------ test data

void *EncoderAllocate(void *, size_t size) {
  // The SDK passes its ISzAlloc pointer as the first argument. It is ignored, as plain malloc
  // needs no state.
  return std::malloc(size);
}
void EncoderFree(void *, void *address) {
  // free accepts null, so the SDK may hand back an address it never obtained.
  std::free(address);
}

// The dictionary size is written into the property bytes, so it also decides how much dictionary
// memory the decoder under test asks its host for.
struct EncoderSettings {
  uint32_t dictSize = 1u << 16;
  bool endMarker = false;
  int level = 1;
};

// Five property bytes, then the raw LZMA stream of `data`.
std::string Compress(const std::string &data, const EncoderSettings &settings = {}) {
  ISzAlloc alloc{EncoderAllocate, EncoderFree};
  CLzmaEncHandle encoder = LzmaEnc_Create(&alloc);
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = settings.level;
  props.dictSize = settings.dictSize;
  // Without a marker nothing in the stream says where it ends, so the decoder has to stop at the
  // block's stored size. The same choice is passed to LzmaEnc_MemEncode below.
  props.writeEndMark = settings.endMarker ? 1 : 0;
  EXPECT_EQ(LzmaEnc_SetProps(encoder, &props), SZ_OK);
  Byte header[LZMA_PROPS_SIZE];
  SizeT headerSize = LZMA_PROPS_SIZE;
  EXPECT_EQ(LzmaEnc_WriteProperties(encoder, header, &headerSize), SZ_OK);
  // Data that does not compress grows a little, and short data still needs the coder's fixed
  // bytes. Half as much again plus 1024 leaves room for both: "abc" gets 3 + 1 + 1024 = 1028
  // bytes.
  std::string stream(data.size() + data.size() / 2 + 1024, '\0');
  // Goes in as the room available and comes back as the bytes written, which is why the string is
  // cut to it afterwards.
  SizeT streamSize = stream.size();
  EXPECT_EQ(LzmaEnc_MemEncode(encoder, reinterpret_cast<Byte *>(stream.data()), &streamSize,
                              reinterpret_cast<const Byte *>(data.data()), data.size(),
                              settings.endMarker ? 1 : 0, nullptr, &alloc, &alloc),
            SZ_OK);
  LzmaEnc_Destroy(encoder, &alloc, &alloc);
  stream.resize(streamSize);
  return std::string(reinterpret_cast<const char *>(header), headerSize) + stream;
}

// Text-like bytes: compressible, but not trivially.
std::string SampleText(size_t size, uint32_t seed) {
  static const char *const WORDS[] = {"block ",   "stream ", "volume ", "catalog ", "entry ",
                                      "decoder ", "range ",  "coder\n", "0123 ",    "x "};
  std::string text;
  // The same seed gives the same text on every run, so a failing case can be repeated.
  uint32_t state = seed;
  while (text.size() < size) {
    // The unsigned product wraps modulo 2^32, which is well defined and part of the generator.
    state = state * 1103515245u + 12345u;
    // The choice uses bits 16 and up because the low bits of such a generator repeat after short
    // periods.
    text += WORDS[(state >> 16) % 10];
    // About one step in seven adds a raw byte of any value, so the text is not made of dictionary
    // words alone.
    if ((state >> 8) % 7 == 0) {
      text += static_cast<char>(state >> 24);
    }
  }
  // The last word may overshoot the size, so the surplus is cut off and callers get exactly the
  // length they asked for.
  text.resize(size);
  return text;
}

// Expands far more than eightfold.
std::string Repetitive(size_t size) {
  // One 61-byte line repeated lets the encoder use long matches at a fixed distance, so a few
  // stored bytes stand for a lot of output.
  const std::string line = SampleText(61, 7);
  std::string text;
  while (text.size() < size) {
    text += line;
  }
  text.resize(size);
  return text;
}

// -------------------------------------------------------- reading blocks

enum class Mode { Memory, Stream };

// ReadBlocks passes stored.size() as the block's size. Cases with a false or negative size
// therefore call ReadBlock directly.
struct Block {
  int32_t method;
  std::string stored;
};

// After a failure, sizes covers only the blocks before the failing one. In stream mode bytes also
// holds whatever the failing block had already written.
struct Outcome {
  int32_t code = OVERR_OK;      // first failure, or 0
  size_t failedBlock = 0;       // index of the failing block
  std::string bytes;            // every decoded byte, in order
  std::vector<uint32_t> sizes;  // decoded size per block read
};

// Reads `blocks` in order from one stream, as a volume holds them.
Outcome ReadBlocks(BlockDecoder &decoder, TestHost &host, const std::vector<Block> &blocks,
                   Mode mode) {
  // All blocks lie in one stream without gaps, so a decoder that reads past its own block takes
  // bytes from the next one and the position check below shows it.
  std::string volume;
  for (const Block &block : blocks) {
    volume += block.stored;
  }
  ByteStream input(volume);
  ByteStream output;
  Outcome outcome;
  size_t position = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    uint8_t *buffer = nullptr;
    uint32_t size = UNTOUCHED;
    const int32_t code = decoder.ReadBlock(
        blocks[i].method, static_cast<int32_t>(blocks[i].stored.size()), input.get(), &buffer,
        mode == Mode::Stream ? output.get() : nullptr, &size);
    // The buffer comes from the host's allocator and belongs to the caller, so it is released
    // after a failure too. Its bytes count only when the code is OVERR_OK. A null buffer with
    // OVERR_OK means that the block decoded to nothing.
    if (mode == Mode::Memory && buffer != nullptr) {
      if (code == OVERR_OK) {
        outcome.bytes.append(reinterpret_cast<const char *>(buffer), size);
      }
      host.context.allocator.release(&host.context.allocator, buffer);
    }
    if (code != OVERR_OK) {
      // A failed block must leave the size alone, so that a caller cannot take it for a count of
      // decoded bytes.
      EXPECT_EQ(size, UNTOUCHED);
      outcome.code = code;
      outcome.failedBlock = i;
      break;
    }
    if (mode == Mode::Stream) {
      EXPECT_EQ(buffer, nullptr);
    }
    position += blocks[i].stored.size();
    // The stream must stand right behind the block just read: after blocks of 5 and 7 bytes the
    // positions are 5 and 12.
    EXPECT_EQ(input.position, position) << "block " << i;
    outcome.sizes.push_back(size);
  }
  // In stream mode the output of all blocks has gathered in one place, so it is taken once after
  // the loop, also when the loop ended early.
  if (mode == Mode::Stream) {
    outcome.bytes += output.written;
  }
  return outcome;
}

// The stream cut at `cuts`: a BLOCK_LZMA block, then continued blocks.
std::vector<Block> Split(const std::string &stream, const std::vector<size_t> &cuts) {
  // The cuts must ascend, stay within the stream and start at 5 or later, so that the first block
  // holds all the properties. Cuts {5, 9} in a stream of 20 bytes give blocks of 5, 4 and 11
  // bytes; two equal cuts give an empty block.
  std::vector<Block> blocks;
  size_t from = 0;
  for (size_t cut : cuts) {
    blocks.push_back(
        {blocks.empty() ? BLOCK_LZMA : BLOCK_LZMA_CONTINUED, stream.substr(from, cut - from)});
    from = cut;
  }
  // The rest of the stream becomes the last block. With no cuts it is the only one and so gets
  // BLOCK_LZMA.
  blocks.push_back({blocks.empty() ? BLOCK_LZMA : BLOCK_LZMA_CONTINUED, stream.substr(from)});
  return blocks;
}

// Holds one host and one decoder per test. GetParam picks the mode, and Read and Output apply it,
// so a test body can stay the same for both.
class BlockDecoderTest : public testing::TestWithParam<Mode> {
 protected:
  // A new host and decoder, for a case that counts allocations of its own.
  void Reset() {
    // The decoder goes first: it works with the old host's context and returns its memory there
    // when it is destroyed.
    decoder.reset();
    host = std::make_unique<TestHost>();
    decoder = std::make_unique<BlockDecoder>(&host->context);
  }
  Outcome Read(const std::vector<Block> &blocks) {
    return ReadBlocks(*decoder, *host, blocks, GetParam());
  }
  InputStream *Output(ByteStream &stream) const {
    // A null output stream is what makes ReadBlock hand its result back in a buffer.
    return GetParam() == Mode::Stream ? stream.get() : nullptr;
  }
  TestAllocator &allocator() { return host->allocator; }
  void Release(uint8_t *buffer) {
    host->context.allocator.release(&host->context.allocator, buffer);
  }

  // Declared before the decoder, because members are built in this order and destroyed in reverse.
  // The decoder's initialiser needs the host, and its destructor still uses the host's allocator.
  std::unique_ptr<TestHost> host = std::make_unique<TestHost>();
  std::unique_ptr<BlockDecoder> decoder = std::make_unique<BlockDecoder>(&host->context);
};

INSTANTIATE_TEST_SUITE_P(Modes, BlockDecoderTest, testing::Values(Mode::Memory, Mode::Stream),
                         [](const testing::TestParamInfo<Mode> &info) {
                           // Becomes the end of the test's name, so a failure shows its mode in
                           // words and not as an index.
                           return info.param == Mode::Memory ? "Memory" : "Stream";
                         });

TEST_P(BlockDecoderTest, DecodesEveryMethodAndStandsAfterTheBlock) {
  const std::string text = SampleText(50000, 1);
  const std::string lzma = Compress(text);
  // 3145745 bytes: the extra 17 keep the size from being a whole number of 1 MiB pieces, so a
  // short last piece is covered too.
  const std::string large = SampleText(3 * CHUNK_LIMIT + 17, 2);
  struct Case {
    const char *name;
    int32_t method;
    int32_t storedSize;
    std::string content;  // followed in the stream by a byte that stays unread
    std::string expected;
    size_t consumed;
  };
  const Case cases[] = {
      {"stored", BLOCK_STORED, 5, "hello", "hello", 5},
      {"stored, size 0", BLOCK_STORED, 0, "", "", 0},
      {"stored, several pieces", BLOCK_STORED, static_cast<int32_t>(large.size()), large, large,
       large.size()},
      {"lzma", BLOCK_LZMA, static_cast<int32_t>(lzma.size()), lzma, text, lzma.size()},
      {"empty: nothing read", BLOCK_EMPTY, 3, "abc", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // The added byte belongs to no block. A decoder that takes it leaves the position one above
    // the expected count.
    ByteStream input(c.content + "!");
    ByteStream output;
    uint8_t *buffer = nullptr;
    uint32_t size = UNTOUCHED;
    ASSERT_EQ(
        decoder->ReadBlock(c.method, c.storedSize, input.get(), &buffer, Output(output), &size),
        OVERR_OK);
    EXPECT_EQ(size, c.expected.size());
    EXPECT_EQ(input.position, c.consumed);
    if (GetParam() == Mode::Stream) {
      EXPECT_EQ(buffer, nullptr);
      EXPECT_TRUE(output.written == c.expected);
    } else if (c.expected.empty()) {
      // A block without output gives no buffer at all, so a caller must not expect a pointer for
      // size 0.
      EXPECT_EQ(buffer, nullptr);
    } else {
      ASSERT_NE(buffer, nullptr);
      EXPECT_TRUE(std::string(reinterpret_cast<const char *>(buffer), size) == c.expected);
      if (c.method == BLOCK_STORED && c.consumed <= CHUNK_LIMIT) {  // read in one piece
        // A stored block of up to 1 MiB gets a buffer of exactly its stored size, 5 bytes for
        // "hello", with no spare room and no later growth.
        EXPECT_EQ(allocator().live.at(buffer), static_cast<uint32_t>(c.storedSize));
      }
      Release(buffer);
    }
    // The empty method ignores its stored size: the case claims 3 bytes, yet nothing is read and
    // the position stays 0.
    if (c.method == BLOCK_EMPTY) {
      EXPECT_EQ(allocator().calls, 0u);
      EXPECT_EQ(input.readCalls, 0);
    }
  }
}

TEST_P(BlockDecoderTest, RefusesWithoutReadingOrAllocating) {
  struct Case {
    const char *name;
    int32_t method;
    int32_t storedSize;
  };
  // An LZMA block starts with five property bytes, so sizes 4 and 0 can be refused before any
  // read, just like negative ones.
  const Case cases[] = {
      {"method 0", 0, 8},
      {"method 4", 4, 8},
      {"method 6", 6, 8},
      {"method -1", -1, 8},
      {"method null", NULL_NUMBER, 8},
      {"method -2^31", INT32_MIN, 8},
      {"continued before any lzma block", BLOCK_LZMA_CONTINUED, 8},
      {"stored, negative size", BLOCK_STORED, -1},
      {"lzma, negative size", BLOCK_LZMA, -6},
      {"lzma, size -2^31", BLOCK_LZMA, INT32_MIN},
      {"lzma, no room for properties", BLOCK_LZMA, 4},
      {"lzma, size 0", BLOCK_LZMA, 0},
  };
  // The stream itself is valid, so a refusal can only come from the method or the size.
  const std::string stream = Compress("abc");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ByteStream input(stream);
    ByteStream output;
    uint8_t *buffer = nullptr;
    uint32_t size = UNTOUCHED;
    EXPECT_EQ(
        decoder->ReadBlock(c.method, c.storedSize, input.get(), &buffer, Output(output), &size),
        OVERR_BAD_INPUT);
    EXPECT_EQ(size, UNTOUCHED);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(input.readCalls, 0);
    // One decoder serves all the cases without a reset, so the count covers the earlier cases as
    // well. It also means that no LZMA block has been accepted when the continued block is tried.
    EXPECT_EQ(allocator().calls, 0u);
    EXPECT_EQ(decoder->allocated(), 0);
  }
}

TEST_P(BlockDecoderTest, StreamSplitAnywhereDecodesToTheSameBytes) {
  const std::string text = SampleText(120000, 3);
  const std::string stream = Compress(text);
  std::vector<size_t> scattered;
  uint32_t state = 99;
  // The steps are 1 to 4000 bytes long. From state 99 the first update gives 1873839200, whose
  // upper half 28592 leaves 592 modulo 4000, so the second cut is at 5 + 593 = 598.
  for (size_t at = 5; at < stream.size(); at += 1 + (state >> 16) % 4000) {
    scattered.push_back(at);
    state = state * 1103515245u + 12345u;
  }
  // Bytes 0 to 4 are the properties and 5 to 9 start the range coder. Cuts at 6, 7 and 9 thus fall
  // inside that start, and a cut at 10 falls right behind it.
  const std::vector<std::vector<size_t>> cutLists = {
      {5},  // properties alone: the range coder's bytes all in the next block
      {6},
      {7},
      {9},
      {10},
      {5, 6, 7, 8, 9, 10, 11},  // one byte per block through the range coder's start
      {5, 5, 5, 200},           // continued blocks of no bytes
      {stream.size() / 2},
      {stream.size() - 1},
      scattered,
  };
  for (const auto &cuts : cutLists) {
    SCOPED_TRACE(testing::PrintToString(cuts));
    const Outcome outcome = Read(Split(stream, cuts));
    ASSERT_EQ(outcome.code, OVERR_OK) << "block " << outcome.failedBlock;
    EXPECT_TRUE(outcome.bytes == text);
    // A block of properties alone succeeds with size 0, since it holds no compressed byte yet.
    if (cuts.front() == 5) {
      EXPECT_EQ(outcome.sizes.front(), 0u);
    }
  }
}

// Each block reports every byte that the stream up to its end decodes to,
// however much its data expands: the count of an entry's decoded bytes
// depends on it.
TEST_P(BlockDecoderTest, EachBlockDeliversAllThatItsBytesDecode) {
  // The repetitive part makes a few stored bytes expand enormously, and the sample text behind it
  // gives blocks of ordinary expansion.
  const std::string text = Repetitive(2 * CHUNK_LIMIT) + SampleText(20000, 14);
  const std::string stream = Compress(text);
  std::vector<size_t> cuts;
  // The first block is the five properties, and the others hold 7 bytes each, except that the last
  // may be shorter.
  for (size_t at = 5; at < stream.size(); at += 7) {
    cuts.push_back(at);
  }
  const std::vector<Block> blocks = Split(stream, cuts);

  // The same blocks through the SDK's decoder with room for everything.
  ISzAlloc alloc{EncoderAllocate, EncoderFree};
  CLzmaDec reference;
  LzmaDec_Construct(&reference);
  ASSERT_EQ(LzmaDec_Allocate(&reference, reinterpret_cast<const Byte *>(stream.data()),
                             LZMA_PROPS_SIZE, &alloc),
            SZ_OK);
  LzmaDec_Init(&reference);
  std::vector<uint32_t> expected;
  // Each call writes to the start of this buffer again, as only the counts are wanted. It has room
  // for the whole text, so a call's output is limited by its input and not by space.
  std::string room(text.size(), '\0');
  for (const Block &block : blocks) {
    // LzmaDec_Allocate has already taken the properties, so they must not reach the decoder as
    // compressed data.
    const size_t skip = block.method == BLOCK_LZMA ? LZMA_PROPS_SIZE : 0;
    // Both counts are overwritten by the call, which returns the bytes produced and consumed in
    // them, so they are set anew for each block.
    SizeT produced = room.size();
    SizeT consumed = block.stored.size() - skip;
    ELzmaStatus status;
    ASSERT_EQ(LzmaDec_DecodeToBuf(&reference, reinterpret_cast<Byte *>(room.data()), &produced,
                                  reinterpret_cast<const Byte *>(block.stored.data() + skip),
                                  &consumed, LZMA_FINISH_ANY, &status),
              SZ_OK);
    expected.push_back(static_cast<uint32_t>(produced));
  }
  LzmaDec_Free(&reference, &alloc);

  const Outcome outcome = Read(blocks);
  ASSERT_EQ(outcome.code, OVERR_OK);
  EXPECT_TRUE(outcome.bytes == text);
  // Comparing block by block matters: a decoder that holds bytes back until the next block would
  // still reach the right total.
  EXPECT_EQ(outcome.sizes, expected);
}

TEST_P(BlockDecoderTest, NewLzmaBlockStartsAFreshDecoder) {
  const std::string first = SampleText(30000, 4);
  const std::string second = SampleText(30000, 5);
  const std::string firstStream = Compress(first, {.dictSize = 1u << 16});
  // Another dictionary size and level, so the decoder cannot simply go on with the first block's
  // dictionary. The third block then returns to the smaller one.
  const std::string secondStream = Compress(second, {.dictSize = 1u << 18, .level = 5});
  // The first stream stops mid-way: its pending state must not reach the second.
  std::vector<Block> blocks = {{BLOCK_LZMA, firstStream.substr(0, firstStream.size() / 2)}};
  blocks.push_back({BLOCK_LZMA, secondStream});
  blocks.push_back({BLOCK_LZMA, firstStream});
  const Outcome outcome = Read(blocks);
  ASSERT_EQ(outcome.code, OVERR_OK);
  // Half of the compressed bytes do not decode to half of the text, so the length is taken from
  // the result and only the content is checked.
  const size_t half = outcome.sizes[0];
  EXPECT_TRUE(outcome.bytes.substr(0, half) == first.substr(0, half));
  EXPECT_TRUE(outcome.bytes.substr(half) == second + first);
}

TEST_P(BlockDecoderTest, EndMarkerIsFollowedByANewStream) {
  const std::string first = SampleText(20000, 6);
  const std::string second = SampleText(15000, 7);
  const std::string firstStream = Compress(first, {.endMarker = true});
  const std::string secondMarked = Compress(second, {.endMarker = true});
  const std::string secondPlain = Compress(second);
  // The layouts drop the second stream's properties with substr(5), so it is decoded with those of
  // the first. This works only if both are the same.
  ASSERT_EQ(firstStream.substr(0, 5), secondPlain.substr(0, 5));
  const size_t last = firstStream.size() - 1;
  // In the last layout the middle block holds 1 + 3 = 4 bytes and the third goes on at 5 + 3 = 8,
  // so no byte is lost or doubled.
  const std::vector<std::vector<Block>> layouts = {
      {{BLOCK_LZMA, firstStream + secondPlain.substr(5)}},
      {{BLOCK_LZMA, firstStream + secondMarked.substr(5)}},
      {{BLOCK_LZMA, firstStream}, {BLOCK_LZMA_CONTINUED, secondMarked.substr(5)}},
      // the marker's last byte and the next stream's first bytes in one block
      {{BLOCK_LZMA, firstStream.substr(0, last)},
       {BLOCK_LZMA_CONTINUED, firstStream.substr(last) + secondPlain.substr(5, 3)},
       {BLOCK_LZMA_CONTINUED, secondPlain.substr(8)}},
  };
  for (size_t i = 0; i < layouts.size(); ++i) {
    SCOPED_TRACE(i);
    const Outcome outcome = Read(layouts[i]);
    ASSERT_EQ(outcome.code, OVERR_OK);
    EXPECT_TRUE(outcome.bytes == first + second);
  }
}

TEST_P(BlockDecoderTest, ExpansionBeyondEightfoldIsDecodedCompletely) {
  const std::string text = Repetitive(3 * CHUNK_LIMIT + 1234);
  const uint32_t dictSize = 1u << 20;
  const std::string stream = Compress(text, {.dictSize = dictSize});
  // Makes sure the data really expands that much: the text has 3146962 bytes, so the stream must
  // be shorter than 3934.
  ASSERT_LT(stream.size() * 8, text.size() / 100);
  // The empty list gives a single block, and the other splits the stream in the middle.
  for (const auto &cuts : std::vector<std::vector<size_t>>{{}, {stream.size() / 2}}) {
    Reset();
    const Outcome outcome = Read(Split(stream, cuts));
    ASSERT_EQ(outcome.code, OVERR_OK);
    EXPECT_TRUE(outcome.bytes == text);
    uint64_t total = 0;
    for (uint32_t size : outcome.sizes) {
      total += size;
    }
    EXPECT_EQ(total, text.size());
    // Only stream mode has a bound that does not depend on the output. Memory mode must hold the
    // block's whole result at once.
    if (GetParam() == Mode::Stream) {
      // dictionary, model and two pieces of bounded size
      EXPECT_LE(allocator().peakBytes, dictSize + 64 * 1024 + 2 * CHUNK_LIMIT);
    }
  }
}

TEST_P(BlockDecoderTest, TruncatedBlockIsRefusedAndNoStaleBytesAreDelivered) {
  const std::string stream = Compress(SampleText(40000, 8));
  struct Case {
    const char *name;
    int32_t method;
    int32_t storedSize;
    std::string content;
  };
  const Case cases[] = {
      {"stored", BLOCK_STORED, 10, "abcd"},
      {"stored, size claimed far beyond the stream", BLOCK_STORED, INT32_MAX, "abcd"},
      {"lzma properties", BLOCK_LZMA, 20, stream.substr(0, 3)},
      {"lzma data", BLOCK_LZMA, static_cast<int32_t>(stream.size() + 10), stream},
      // 8 x this size wraps to 0 in 32 bits
      {"lzma, size claimed far beyond the stream", BLOCK_LZMA, 0x20000000, stream},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ByteStream input(c.content);
    ByteStream output;
    uint8_t *buffer = nullptr;
    uint32_t size = UNTOUCHED;
    EXPECT_EQ(
        decoder->ReadBlock(c.method, c.storedSize, input.get(), &buffer, Output(output), &size),
        OVERR_BAD_INPUT);
    EXPECT_EQ(size, UNTOUCHED);
    EXPECT_EQ(buffer, nullptr);
    // This holds even where the whole stream is present and just ten of the claimed bytes are
    // missing.
    EXPECT_TRUE(output.written.empty());
    // Memory must follow the bytes that really arrive. A claim of INT32_MAX backed by four bytes
    // may not lead to a request of 2 GiB.
    EXPECT_LE(allocator().largestRequest, CHUNK_LIMIT);
  }
}

// A stream may deliver fewer bytes than asked (a pipe does): the block is
// read on until its bytes are complete, and refused only when a read
// delivers none or reports a count that cannot be.
TEST_P(BlockDecoderTest, ReadsDeliveringPartOfTheCountAreContinued) {
  const std::string text = SampleText(60000, 11);
  const std::string stream = Compress(text);
  // 300 bytes more than one piece, so short reads also have to be handled across the change from
  // one piece to the next.
  const std::string stored = SampleText(CHUNK_LIMIT + 300, 12);
  // A stored block of more than one input piece, then an LZMA stream in
  // three blocks.
  std::vector<Block> layout = {{BLOCK_STORED, stored}};
  for (const Block &block : Split(stream, {stream.size() / 3, stream.size() * 2 / 3})) {
    layout.push_back(block);
  }
  const struct {
    const char *name;
    int32_t maxPerRead;
    int32_t misreport;
    int32_t code;
  } cases[] = {
      {"one byte per read", 1, 0, OVERR_OK},
      {"seven bytes per read", 7, 0, OVERR_OK},
      {"a few KiB per read", 4000, 0, OVERR_OK},
      {"reads reporting more than asked", INT32_MAX, 100, OVERR_OK},
      {"reads reporting a negative count", 7, -100, OVERR_BAD_INPUT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::string volume;
    for (const Block &block : layout) volume += block.stored;
    ByteStream input(volume);
    input.maxPerRead = c.maxPerRead;
    input.misreport = c.misreport;
    ByteStream output;
    std::string decoded;
    int32_t code = OVERR_OK;
    for (const Block &block : layout) {
      uint8_t *buffer = nullptr;
      uint32_t size = 0;
      code = decoder->ReadBlock(block.method, static_cast<int32_t>(block.stored.size()),
                                input.get(), &buffer, Output(output), &size);
      if (buffer != nullptr) {
        if (code == OVERR_OK) decoded.append(reinterpret_cast<const char *>(buffer), size);
        Release(buffer);
      }
      // Leaves code at the first failure. If no block fails, it holds the last block's OVERR_OK.
      if (code != OVERR_OK) break;
    }
    // Just one source has bytes in each mode: the stream stays empty in memory mode, and no buffer
    // is returned in stream mode.
    decoded += output.written;
    EXPECT_EQ(code, c.code);
    if (c.code == OVERR_OK) {
      EXPECT_EQ(input.position, volume.size());
      EXPECT_TRUE(decoded == stored + text) << decoded.size() << " bytes";
    }
  }
}

TEST_P(BlockDecoderTest, BadPropertiesLeaveTheDecoderUnprepared) {
  const std::string good = Compress(SampleText(1000, 9));
  std::string bad = good;
  // LZMA packs its parameters as (pb * 5 + lp) * 9 + lc. The highest valid byte is (4 * 5 + 4) * 9
  // + 8 = 224, so 225 is the first invalid one.
  bad[0] = static_cast<char>(225);
  const std::string continued = good.substr(5);
  // A good block first: its model and dictionary go back to the host.
  const Outcome outcome = Read(
      {{BLOCK_LZMA, good.substr(0, 40)}, {BLOCK_LZMA, bad}, {BLOCK_LZMA_CONTINUED, continued}});
  EXPECT_EQ(outcome.code, OVERR_BAD_INPUT);
  EXPECT_EQ(outcome.failedBlock, 1u);
  EXPECT_EQ(decoder->allocated(), 0);
  EXPECT_TRUE(allocator().live.empty());
  // ReadBlocks stopped at the bad block, so the continued one behind it has not been tried yet.
  // This call tries it on the same decoder.
  ByteStream input(continued);
  ByteStream output;
  uint8_t *buffer = nullptr;
  uint32_t size = UNTOUCHED;
  EXPECT_EQ(decoder->ReadBlock(BLOCK_LZMA_CONTINUED, static_cast<int32_t>(continued.size()),
                               input.get(), &buffer, Output(output), &size),
            OVERR_BAD_INPUT);
  EXPECT_EQ(input.readCalls, 0);
}

TEST_P(BlockDecoderTest, NoMemoryForTheDictionaryLeavesTheDecoderUnprepared) {
  const std::string small = Compress(SampleText(1000, 10), {.dictSize = 1u << 16});
  const std::string large = Compress(SampleText(1000, 10), {.dictSize = 1u << 22});
  // The 64 KiB dictionary of the first block stays below this limit, while the 4 MiB one of the
  // second goes above it.
  allocator().failAbove = 1u << 20;
  const Outcome outcome =
      Read({{BLOCK_LZMA, small}, {BLOCK_LZMA, large}, {BLOCK_LZMA_CONTINUED, large.substr(5)}});
  EXPECT_EQ(outcome.code, OVERR_NO_MEMORY);
  EXPECT_EQ(outcome.failedBlock, 1u);
  EXPECT_EQ(decoder->allocated(), 0);
  EXPECT_TRUE(allocator().live.empty());  // the first block's decoder memory too
}

TEST_P(BlockDecoderTest, AllocationFailureAnywhereGivesNoMemoryAndLeaksNothing) {
  const std::string text = SampleText(20000, 11);
  const std::vector<std::vector<Block>> runs = {
      {{BLOCK_STORED, text}},
      {{BLOCK_LZMA, Compress(text)}},
      {{BLOCK_LZMA, Compress(Repetitive(2 * CHUNK_LIMIT))}},  // memory mode grows its buffer
  };
  for (size_t run = 0; run < runs.size(); ++run) {
    Reset();
    ASSERT_EQ(Read(runs[run]).code, OVERR_OK);
    // A run without failures tells how many allocations there are. The number depends on the mode
    // and the data, so it is counted here and not fixed.
    const uint64_t calls = allocator().calls;
    // Fails the first allocation, then the second, up to the last, each time with a new host and
    // decoder, so every error path after an allocation is taken once.
    for (uint64_t failing = 1; failing <= calls; ++failing) {
      SCOPED_TRACE(testing::Message() << "run " << run << ", allocation " << failing);
      Reset();
      allocator().failCall = failing;
      EXPECT_EQ(Read(runs[run]).code, OVERR_NO_MEMORY);
      // The decoder may rightly keep its own memory after a failed block, so it has to be
      // destroyed before what is still live counts as leaked.
      decoder.reset();
      EXPECT_TRUE(allocator().live.empty());
    }
  }
}

TEST_P(BlockDecoderTest, DamagedLzmaDataIsRefused) {
  std::string damaged = Compress(SampleText(30000, 12));
  damaged[5] = 1;  // the range coder's first byte must be 0
  const Outcome outcome = Read({{BLOCK_LZMA, damaged}});
  EXPECT_EQ(outcome.code, OVERR_BAD_INPUT);
  EXPECT_TRUE(outcome.bytes.empty());
  // Unlike after bad properties, the decoder still has its memory: the properties were accepted
  // and only the data failed.
  EXPECT_EQ(decoder->allocated(), 1);

  // Noise after good properties: any result, but always an end.
  uint32_t state = 5;
  for (int round = 0; round < 20; ++round) {
    // Good properties and the required zero byte let the noise get past the start checks and into
    // the actual decoding.
    std::string noise = damaged.substr(0, 5) + std::string(1, '\0');
    for (int i = 0; i < 3000; ++i) {
      state = state * 1103515245u + 12345u;
      noise += static_cast<char>(state >> 24);
    }
    // The result is ignored on purpose, as noise may decode or fail. The continued block is
    // reached only if the first one succeeds, and it starts at the zero byte.
    Read({{BLOCK_LZMA, noise}, {BLOCK_LZMA_CONTINUED, noise.substr(5)}});
  }
  decoder.reset();
  EXPECT_TRUE(allocator().live.empty());
}

TEST(BlockDecoderStreamMode, WritesInBoundedPieces) {
  const std::string text = Repetitive(3 * CHUNK_LIMIT);
  const std::string stream = Compress(text);
  TestHost host;
  BlockDecoder decoder(&host.context);
  ByteStream input(stream);
  ByteStream output;
  uint32_t size = 0;
  // With an output stream ReadBlock needs no place for a buffer, so null is passed.
  ASSERT_EQ(decoder.ReadBlock(BLOCK_LZMA, static_cast<int32_t>(stream.size()), input.get(), nullptr,
                              output.get(), &size),
            OVERR_OK);
  EXPECT_EQ(size, text.size());
  EXPECT_GT(output.writeSizes.size(), 3u);
  for (int32_t piece : output.writeSizes) {
    // An empty write counts as an error here too, so the number of pieces cannot be made up of
    // writes without bytes.
    EXPECT_GT(piece, 0);
    EXPECT_LE(piece, static_cast<int32_t>(CHUNK_LIMIT));
  }
}

TEST(BlockDecoderMemoryMode, DecompressionBombIsRefused) {
  // Streams of 1 MiB each, one after another behind end markers, in one block.
  const std::string zeros = Compress(std::string(CHUNK_LIMIT, '\0'), {.endMarker = true});
  std::string bomb = zeros;
  // Together with the first stream this makes one more than the limit divided by 1 MiB, so the
  // output exceeds the limit by at least one byte whatever its value.
  for (uint32_t i = 0; i < MEMORY_BLOCK_LIMIT / CHUNK_LIMIT; ++i) {
    bomb += zeros.substr(5);
  }
  TestHost host;
  BlockDecoder decoder(&host.context);
  ByteStream input(bomb);
  uint8_t *buffer = nullptr;
  uint32_t size = UNTOUCHED;
  EXPECT_EQ(decoder.ReadBlock(BLOCK_LZMA, static_cast<int32_t>(bomb.size()), input.get(), &buffer,
                              nullptr, &size),
            OVERR_BAD_INPUT);
  EXPECT_EQ(size, UNTOUCHED);
  // The refusal must come before a buffer larger than the limit is requested, not after it.
  EXPECT_LE(host.allocator.largestRequest, MEMORY_BLOCK_LIMIT);
  if (buffer != nullptr) {
    host.context.allocator.release(&host.context.allocator, buffer);
  }
}

}  // namespace
}  // namespace b1
