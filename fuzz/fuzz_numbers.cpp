// Number and string readers: the input is read from its start to its end,
// one number (or string) after another, by the memory readers and by the
// stream readers over a memory stream, and every result and every cursor
// position is compared with a small reference decoder written from the
// encoding's rules.
#include <cstdint>
#include <cstring>
#include <string>

#include "format/numbers.h"
#include "fuzz_support.h"
#include "stand_in_host.h"

namespace {

// Requests above this are refused by the stream-string allocator.
constexpr uint32_t STRING_BUFFER_CAP = 4096;

struct Decoded {
  int64_t value = 0;
  size_t consumed = 0;
};

// Sign bit and six magnitude bits first, then groups of seven; the tenth
// byte may hold only 0, 1, or 2 over a zero magnitude; later bytes only 0.
// Malformed or cut short: 0, with the bytes taken so far consumed.
Decoded referenceNumber(const uint8_t *bytes, size_t size) {
  if (size == 0) return {};
  size_t at = 0;
  uint8_t byte = bytes[at++];
  const bool negative = (byte & 1) != 0;
  uint64_t magnitude = (byte >> 1) & 0x3F;
  uint64_t shift = 6;
  while ((byte & 0x80) != 0) {
    if (at == size) return {0, at};
    byte = bytes[at++];
    const uint64_t group = byte & 0x7F;
    if (shift >= 62 && group != 0) {
      const bool allowed = shift == 62 && (group == 1 || (group == 2 && magnitude == 0));
      if (!allowed) return {0, at};
    }
    if (group != 0) magnitude += group << shift;
    shift += 7;
  }
  if (!negative) return {static_cast<int64_t>(magnitude), at};
  if (magnitude == 0) return {b1::NULL_NUMBER, at};
  return {static_cast<int64_t>(0 - magnitude), at};
}

// A length number, then that many bytes; a length beyond the bytes left
// (negative and NULL_NUMBER included) is cut at the end.
struct DecodedString {
  std::string bytes;
  int32_t length = 0;
  size_t lengthBytes = 0;
  size_t consumed = 0;
};

DecodedString referenceString(const uint8_t *bytes, size_t size) {
  Decoded length = referenceNumber(bytes, size);
  DecodedString result;
  result.length = b1::Low32(length.value);
  result.lengthBytes = length.consumed;
  const size_t left = size - length.consumed;
  size_t take = 0;
  if (result.length != 0) {
    take = result.length < 0 || static_cast<size_t>(result.length) > left
               ? left
               : static_cast<size_t>(result.length);
  }
  result.bytes.assign(reinterpret_cast<const char *>(bytes + length.consumed), take);
  result.consumed = length.consumed + take;
  return result;
}

void checkMemoryReaders(const uint8_t *data, size_t size) {
  const uint8_t *end = data + size;
  const uint8_t *cursor = data;
  while (cursor < end) {
    const size_t at = static_cast<size_t>(cursor - data);
    Decoded expected = referenceNumber(cursor, size - at);
    const uint8_t *cursor32 = cursor;
    FUZZ_CHECK(b1::ParseNumber(cursor, end) == expected.value);
    FUZZ_CHECK(cursor == data + at + expected.consumed);
    FUZZ_CHECK(b1::ParseNumber32(cursor32, end) == b1::Low32(expected.value));
    FUZZ_CHECK(cursor32 == cursor);
  }
  const uint8_t *atEnd = end;
  FUZZ_CHECK(b1::ParseNumber(atEnd, end) == 0 && atEnd == end);

  cursor = data;
  while (cursor < end) {
    const size_t at = static_cast<size_t>(cursor - data);
    DecodedString expected = referenceString(cursor, size - at);
    FUZZ_CHECK(b1::ParseString(cursor, end) == expected.bytes);
    FUZZ_CHECK(cursor == data + at + expected.consumed);
  }
}

void checkStreamNumbers(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  InputStream *stream = b1host::newMemoryStream(bytes);
  InputStream *stream32 = b1host::newMemoryStream(bytes);
  size_t at = 0;
  while (at < size) {
    Decoded expected = referenceNumber(data + at, size - at);
    FUZZ_CHECK(b1::StreamReadNumber(stream) == expected.value);
    FUZZ_CHECK(b1::StreamReadNumber32(stream32) == b1::Low32(expected.value));
    at += expected.consumed;
    FUZZ_CHECK(stream->tell(stream) == static_cast<int64_t>(at));
    FUZZ_CHECK(stream32->tell(stream32) == static_cast<int64_t>(at));
  }
  // At the end, a stream that delivers nothing reads 0.
  FUZZ_CHECK(b1::StreamReadNumber(stream) == 0);
  b1host::destroyStream(stream);
  b1host::destroyStream(stream32);
}

void checkStreamStrings(const uint8_t *data, size_t size) {
  b1host::AccountedAllocator allocator;
  allocator.faults.failAbove = STRING_BUFFER_CAP;
  InputStream *stream =
      b1host::newMemoryStream(std::string(reinterpret_cast<const char *>(data), size));
  size_t at = 0;
  while (at < size) {
    DecodedString expected = referenceString(data + at, size - at);
    std::string got = b1::StreamReadString(stream, allocator.record());
    const int64_t position = stream->tell(stream);
    const uint32_t request = static_cast<uint32_t>(expected.length);
    if (expected.length == 0) {
      FUZZ_CHECK(got.empty());
      FUZZ_CHECK(position == static_cast<int64_t>(at + expected.lengthBytes));
    } else if (got.empty() && !expected.bytes.empty() &&
               position == static_cast<int64_t>(at + expected.lengthBytes)) {
      // No buffer for the bytes: they stay unread. Only a request the
      // allocator refuses may end this way.
      FUZZ_CHECK(request > STRING_BUFFER_CAP);
    } else {
      // The bytes the stream held, and nothing the stream did not hold
      // beyond zero filler up to the stored length.
      FUZZ_CHECK(got.size() >= expected.bytes.size());
      FUZZ_CHECK(got.compare(0, expected.bytes.size(), expected.bytes) == 0);
      FUZZ_CHECK(got.size() == expected.bytes.size() || got.size() == request);
      for (size_t i = expected.bytes.size(); i < got.size(); ++i) FUZZ_CHECK(got[i] == 0);
      FUZZ_CHECK(position == static_cast<int64_t>(at + expected.consumed));
    }
    FUZZ_CHECK(allocator.stats().liveBlocks == 0);
    FUZZ_CHECK(position > static_cast<int64_t>(at));
    at = static_cast<size_t>(position);
  }
  b1host::destroyStream(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  checkMemoryReaders(data, size);
  checkStreamNumbers(data, size);
  checkStreamStrings(data, size);
  return 0;
}
