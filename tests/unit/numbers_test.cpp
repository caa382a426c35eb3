/*
 * Runs hand-encoded byte strings through the number and string decoders in two forms, one moving a
 * cursor over memory and one reading from a stream, and compares both the value and how far each
 * got. One table of numbers feeds three parameterized tests, so the two forms must agree on it,
 * malformed and cut input included. The string tests add a host allocator that counts, refuses and
 * tracks blocks, which shows when a buffer is taken and that it is given back.
 */
#include "format/numbers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "fake_host.h"

namespace b1 {
namespace {

using b1test::Bytes;
using b1test::ByteStream;
using b1test::TestHost;

constexpr int64_t MIN64 = INT64_MIN;
constexpr int64_t MAX64 = INT64_MAX;

// One row, shared by the memory and the stream tests. A malformed number is expected as value 0,
// so for those rows `consumed` is what shows where decoding gave up.
struct NumberCase {
  const char *name;
  std::string bytes;  // the number, then one byte that must stay unread
  int64_t value;
  size_t consumed;
};

// Each byte carries seven bits, lowest group first, and its high bit says that another follows.
// Bit 0 of the joined value is the sign, the rest the magnitude. D8 04 gives 88 + 4 * 128 = 600,
// which is even, so +300. The sign bit over magnitude 0 means null. The tenth group holds
// magnitude bits 62 and 63: 1 adds 2^62, 2 is accepted only when the lower bits are zero and gives
// -2^63 under either sign, and 3 is malformed.
const NumberCase NUMBER_CASES[] = {
    {"zero", Bytes({0x00, 0x7E}), 0, 1},
    {"one", Bytes({0x02, 0x7E}), 1, 1},
    {"minus one", Bytes({0x03, 0x7E}), -1, 1},
    {"63", Bytes({0x7E, 0x7E}), 63, 1},
    {"minus 63", Bytes({0x7F, 0x7E}), -63, 1},
    {"64", Bytes({0x80, 0x01, 0x7E}), 64, 2},
    {"minus 64", Bytes({0x81, 0x01, 0x7E}), -64, 2},
    {"300", Bytes({0xD8, 0x04, 0x7E}), 300, 2},
    {"2^13", Bytes({0x80, 0x80, 0x01, 0x7E}), 1 << 13, 3},
    {"2^31", Bytes({0x80, 0x80, 0x80, 0x80, 0x10, 0x7E}), int64_t{1} << 31, 5},
    {"null", Bytes({0x01, 0x7E}), NULL_NUMBER, 1},
    {"null, long form", Bytes({0x81, 0x00, 0x7E}), NULL_NUMBER, 2},
    {"2147483647 equals null", Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0x0F, 0x7E}), NULL_NUMBER, 5},
    {"zero, long form", Bytes({0x80, 0x00, 0x7E}), 0, 2},
    {"2^63 - 1", Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x7E}), MAX64,
     10},
    {"-2^63", Bytes({0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0x7E}), MIN64, 10},
    {"+2^63 reads as -2^63",
     Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0x7E}), MIN64, 10},
    {"-(2^63 - 1)", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x7E}),
     -MAX64, 10},
    {"eleventh byte 00 adds nothing",
     Bytes({0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00, 0x7E}),
     1 + (int64_t{1} << 62), 11},
    {"many zero groups past bit 62",
     Bytes({0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00,
            0x7E}),
     1, 14},
    {"tenth group 3: malformed",
     Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x03, 0x7E}), 0, 10},
    {"tenth group 2 over a non-zero magnitude: malformed",
     Bytes({0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0x7E}), 0, 10},
    {"malformed tenth byte stops the number",
     Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x84, 0x00, 0x7E}), 0, 10},
    {"eleventh byte 01: malformed",
     Bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x7E}), 0, 11},
};

class NumberTable : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberTable, ParseNumberDecodesAndStopsAfterTheNumber) {
  const NumberCase &c = GetParam();
  const auto *begin = reinterpret_cast<const uint8_t *>(c.bytes.data());
  const uint8_t *cursor = begin;
  // The end passed in lies beyond the spare 7E byte, so the decoder is free to take it. Stopping
  // in time must come from the number's own last byte, not from the end of the buffer.
  EXPECT_EQ(ParseNumber(cursor, begin + c.bytes.size()), c.value);
  EXPECT_EQ(static_cast<size_t>(cursor - begin), c.consumed);
}

TEST_P(NumberTable, StreamReadNumberDecodesAndStopsAfterTheNumber) {
  const NumberCase &c = GetParam();
  ByteStream stream(c.bytes);
  EXPECT_EQ(StreamReadNumber(stream.get()), c.value);
  EXPECT_EQ(stream.position, c.consumed);
  EXPECT_EQ(stream.readCalls, static_cast<int>(c.consumed));  // one read per byte
}

// Cuts each non-zero number at every length short of whole, from no bytes up to one too few. The
// groups already read must not leak out as a partial value: 300 cut after D8 has to give 0, not
// 44.
TEST_P(NumberTable, NumberCutShortReadsAsZeroWithEverythingConsumed) {
  const NumberCase &c = GetParam();
  if (c.value == 0) {
    // The malformed rows leave here too, since their expected value is also 0.
    return;  // a cut zero is indistinguishable from a whole one
  }
  for (size_t length = 0; length < c.consumed; ++length) {
    SCOPED_TRACE(length);
    const auto *begin = reinterpret_cast<const uint8_t *>(c.bytes.data());
    const uint8_t *cursor = begin;
    EXPECT_EQ(ParseNumber(cursor, begin + length), 0);
    EXPECT_EQ(cursor, begin + length);

    // The cut also drops the spare byte, so the stream runs dry exactly where the number breaks
    // off.
    ByteStream stream(c.bytes.substr(0, length));
    EXPECT_EQ(StreamReadNumber(stream.get()), 0);
    EXPECT_LE(stream.readCalls, static_cast<int>(length) + 1);  // ends at the first empty read
  }
}

INSTANTIATE_TEST_SUITE_P(Numbers, NumberTable, testing::ValuesIn(NUMBER_CASES),
                         [](const testing::TestParamInfo<NumberCase> &info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique within the suite. Two rows that differ
                           // only in punctuation would therefore clash: "a-b" and "a+b" both
                           // become "a_b".
                           for (const char *p = info.param.name; *p != 0; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// The 32-bit readers decode the full number first and then keep its low 32 bits, without clamping.
// FB FF FF FF 1F joins to 2^33 - 5, an odd value, so the number is -(2^32 - 3), whose low 32 bits
// are 3. Null survives because it is 2147483647, which fits.
TEST(Number32, KeepsTheLowBitsAsASignedValue) {
  struct Case {
    std::string bytes;
    int32_t value;
  };
  const Case cases[] = {
      {Bytes({0x80, 0x80, 0x80, 0x80, 0x10}), INT32_MIN},    // 2^31
      {Bytes({0x82, 0x80, 0x80, 0x80, 0x20}), 1},            // 2^32 + 1
      {Bytes({0x80, 0x80, 0x80, 0x80, 0x20}), 0},            // 2^32
      {Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0x2F}), NULL_NUMBER},  // 2^32 + 2^31 - 1
      {Bytes({0xFB, 0xFF, 0xFF, 0xFF, 0x1F}), 3},            // -2^32 + 3
      {Bytes({0x81, 0x80, 0x80, 0x80, 0x10}), INT32_MIN},    // -2^31
      {Bytes({0x01}), NULL_NUMBER},
      {Bytes({0x05}), -2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto *begin = reinterpret_cast<const uint8_t *>(c.bytes.data());
    const uint8_t *cursor = begin;
    EXPECT_EQ(ParseNumber32(cursor, begin + c.bytes.size()), c.value);
    // These rows have no spare byte, so the cursor must land exactly on the end.
    EXPECT_EQ(cursor, begin + c.bytes.size());
    ByteStream stream(c.bytes);
    EXPECT_EQ(StreamReadNumber32(stream.get()), c.value);
  }
}

// The length is an ordinary number, so 08 announces four bytes. A length that exceeds what is left
// is cut to the remainder, and a negative or null one also takes everything left. A length that is
// itself cut short reads as 0 and gives an empty string.
TEST(ParseStringTest, TakesTheLengthAndNeverReadsPastTheEnd) {
  struct Case {
    const char *name;
    std::string bytes;
    std::string expected;
    size_t consumed;
  };
  const Case cases[] = {
      {"empty", Bytes({0x00, 0x41}), "", 1},
      {"docs", Bytes({0x08, 0x64, 0x6F, 0x63, 0x73, 0x41}), "docs", 5},
      {"zero byte kept", Bytes({0x06, 0x61, 0x00, 0x62}), std::string("a\0b", 3), 4},
      {"cut at the end", Bytes({0x08, 0x64, 0x6F}), "do", 3},
      {"negative length cut at the end", Bytes({0x03, 0x41, 0x42}), "AB", 3},
      {"null length cut at the end", Bytes({0x01, 0x41}), "A", 2},
      {"length at the very end", Bytes({0x08}), "", 1},
      {"length cut short", Bytes({0x88}), "", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto *begin = reinterpret_cast<const uint8_t *>(c.bytes.data());
    const uint8_t *cursor = begin;
    EXPECT_EQ(ParseString(cursor, begin + c.bytes.size()), c.expected);
    EXPECT_EQ(static_cast<size_t>(cursor - begin), c.consumed);
  }
}

// The two reads are one for the single length byte and one for the four bytes of the body. The
// trailing 02 must then decode as 1, which shows that the stream stands right behind the string.
// The zero byte inside the body must not end it.
TEST(StreamReadStringTest, ReadsTheBytesWithOneReadAndReleasesItsBuffer) {
  TestHost host;
  ByteStream stream(Bytes({0x08, 0x64, 0x00, 0x63, 0x73, 0x02}));
  EXPECT_EQ(StreamReadString(stream.get(), &host.context.allocator), std::string("d\0cs", 4));
  EXPECT_EQ(stream.readCalls, 2);
  EXPECT_EQ(StreamReadNumber(stream.get()), 1);
  EXPECT_TRUE(host.allocator.live.empty());
}

// When the allocator refuses, only the length has been read. The two body bytes stay in the
// stream, and the next reads take them as the numbers 1 and -1. A caller can't tell this result
// from a string that is really empty.
TEST(StreamReadStringTest, RefusedBufferGivesEmptyAndLeavesTheBytes) {
  TestHost host;
  host.allocator.failCall = 1;
  ByteStream stream(Bytes({0x04, 0x02, 0x03}));
  EXPECT_EQ(StreamReadString(stream.get(), &host.context.allocator), "");
  EXPECT_EQ(StreamReadNumber(stream.get()), 1);  // the string's first byte
  EXPECT_EQ(StreamReadNumber(stream.get()), -1);
  EXPECT_TRUE(host.allocator.live.empty());
}

// Unlike the memory form, a negative length here gives an empty string and asks for no buffer, as
// does length 0. In the row that ends early, the allocator's A5 fill would show up in the result
// if undelivered bytes were copied.
TEST(StreamReadStringTest, OddLengthsGiveOnlyDeliveredBytes) {
  struct Case {
    const char *name;
    std::string bytes;
    std::string expected;
    uint64_t allocations;
  };
  const Case cases[] = {
      {"empty", Bytes({0x00, 0x41}), "", 0},
      // Never the allocator's stale bytes beyond what the stream had.
      {"stream ends inside the string", Bytes({0x08, 0x64, 0x6F}), "do", 1},
      {"negative length", Bytes({0x03, 0x41, 0x42}), "", 0},
      {"stream ends inside the length", Bytes({0x88}), "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each row starts the call counter at zero, so `allocations` is a count for
    // that row alone.
    TestHost host;
    ByteStream stream(c.bytes);
    EXPECT_EQ(StreamReadString(stream.get(), &host.context.allocator), c.expected);
    EXPECT_EQ(host.allocator.calls, c.allocations);
    EXPECT_TRUE(host.allocator.live.empty());
  }
}

}  // namespace
}  // namespace b1
