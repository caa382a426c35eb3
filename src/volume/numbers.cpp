#include "volume/numbers.h"

namespace b1 {
namespace {

// Magnitude bits that the first byte carries, and the shift past which no
// group may hold anything but 0.
constexpr unsigned FIRST_BYTE_BITS = 6;
constexpr unsigned TOP_GROUP_SHIFT = 62;

// Decodes one number, taking its bytes from `takeByte` (bool(uint8_t &)),
// which returns false when no further byte is there. A number cut short or
// holding a group outside the 64-bit range reads as 0.
template <typename TakeByte>
int64_t DecodeNumber(TakeByte &&takeByte) {
  uint8_t byte = 0;
  if (!takeByte(byte)) {
    return 0;
  }
  const bool negative = (byte & 1) != 0;
  uint64_t magnitude = (byte >> 1) & 0x3F;
  unsigned shift = FIRST_BYTE_BITS;
  while ((byte & 0x80) != 0) {
    if (!takeByte(byte)) {
      return 0;
    }
    const uint64_t group = byte & 0x7F;
    if (group != 0 && shift >= TOP_GROUP_SHIFT) {
      if (shift > TOP_GROUP_SHIFT) {
        return 0;
      }
      // At bit 62 only 1, or 2 (exactly 2^63) over an empty magnitude.
      const bool fits = group == 1 || (group == 2 && magnitude == 0);
      if (!fits) {
        return 0;
      }
    }
    if (group != 0) {
      magnitude += group << shift;
    }
    // Past bit 62 every group must be 0; the shift need not grow further.
    if (shift <= TOP_GROUP_SHIFT) {
      shift += 7;
    }
  }
  if (!negative) {
    return static_cast<int64_t>(magnitude);
  }
  if (magnitude == 0) {
    return NULL_NUMBER;
  }
  return static_cast<int64_t>(0 - magnitude);
}

// Releases a host buffer when the scope ends, also by an exception.
struct HostBuffer {
  HostAllocator *allocator;
  void *block;
  ~HostBuffer() { allocator->release(allocator, block); }
};

}  // namespace

int64_t ParseNumber(const uint8_t *&cursor, const uint8_t *end) {
  // Most numbers are one byte: sign bit and six magnitude bits.
  if (cursor < end && (*cursor & 0x81) == 0) {
    return *cursor++ >> 1;
  }
  return DecodeNumber([&cursor, end](uint8_t &byte) {
    if (cursor >= end) {
      return false;
    }
    byte = *cursor++;
    return true;
  });
}

int32_t ParseNumber32(const uint8_t *&cursor, const uint8_t *end) {
  return Low32(ParseNumber(cursor, end));
}

std::string ParseString(const uint8_t *&cursor, const uint8_t *end) {
  const uint32_t length = static_cast<uint32_t>(ParseNumber32(cursor, end));
  if (length == 0 || cursor >= end) {
    return {};
  }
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
  if (length <= 0) {
    return {};
  }
  void *block = allocator->allocate(allocator, static_cast<uint32_t>(length));
  if (block == nullptr) {
    return {};
  }
  const HostBuffer buffer{allocator, block};
  int32_t delivered = stream->read(stream, buffer.block, length);
  // Only the bytes the stream delivered belong to the string.
  if (delivered < 0) {
    delivered = 0;
  } else if (delivered > length) {
    delivered = length;
  }
  return std::string(static_cast<const char *>(buffer.block), static_cast<size_t>(delivered));
}

}  // namespace b1
