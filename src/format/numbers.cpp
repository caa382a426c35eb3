#include "format/numbers.h"

#include "format/host_buffer.h"

namespace b1 {

int64_t ParseNumber(const uint8_t *&cursor, const uint8_t *end) {
  // Most numbers are one byte: sign bit and six magnitude bits.
  if (cursor < end && (*cursor & 0x81) == 0) return *cursor++ >> 1;
  MemorySource source{cursor, end};
  return ReadNumberFrom(source);
}

int32_t ParseNumber32(const uint8_t *&cursor, const uint8_t *end) {
  return Low32(ParseNumber(cursor, end));
}

std::string ParseString(const uint8_t *&cursor, const uint8_t *end) {
  const uint32_t length = static_cast<uint32_t>(ParseNumber32(cursor, end));
  if (length == 0 || cursor >= end) return {};
  const auto left = static_cast<uint64_t>(end - cursor);
  const auto count = static_cast<size_t>(length < left ? length : left);
  std::string bytes(reinterpret_cast<const char *>(cursor), count);
  cursor += count;
  return bytes;
}

int64_t StreamReadNumber(InputStream *stream) {
  return DecodeNumber([stream](uint8_t &byte) { return stream->read(stream, &byte, 1) == 1; });
}

int32_t StreamReadNumber32(InputStream *stream) {
  return Low32(StreamReadNumber(stream));
}

std::string StreamReadString(InputStream *stream, HostAllocator *allocator) {
  const int32_t length = StreamReadNumber32(stream);
  // A negative length asks for 2 GiB or more, which no single read can
  // deliver: treated as a buffer the host cannot give.
  if (length <= 0) return {};
  HostBuffer buffer(allocator);
  if (!buffer.Reserve(static_cast<uint32_t>(length))) return {};
  int32_t delivered = stream->read(stream, buffer.data(), length);
  // Only the bytes the stream delivered belong to the string.
  if (delivered < 0) {
    delivered = 0;
  } else if (delivered > length) {
    delivered = length;
  }
  return std::string(reinterpret_cast<const char *>(buffer.data()), static_cast<size_t>(delivered));
}

namespace {

bool IsAtoiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int32_t Atoi32(const char *text) {
  while (IsAtoiSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // Magnitudes are capped just beyond the int32 range, so nothing overflows.
  constexpr int64_t CAP = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > CAP) magnitude = CAP;
  }
  if (negative) return static_cast<int32_t>(-magnitude);  // -CAP is INT32_MIN
  return magnitude >= CAP ? INT32_MAX : static_cast<int32_t>(magnitude);
}

}  // namespace b1
