// A small host for unit tests of the readers: an accounting allocator that
// can refuse, and a stream over bytes in memory that counts its calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "b1reader.h"

namespace b1test {

inline std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Keeps every live block; fills new blocks with a pattern so that bytes
// never written cannot pass for data.
class TestAllocator {
 public:
  static constexpr uint8_t FILL = 0xA5;

  explicit TestAllocator(HostAllocator *record) {
    record->reserved0 = reinterpret_cast<B1Word>(this);
    record->allocate = &Allocate;
    record->release = &Release;
  }
  ~TestAllocator() {
    for (auto &block : live) {
      std::free(block.first);
    }
  }
  TestAllocator(const TestAllocator &) = delete;
  TestAllocator &operator=(const TestAllocator &) = delete;

  uint64_t liveBytes() const {
    uint64_t total = 0;
    for (const auto &block : live) {
      total += block.second;
    }
    return total;
  }

  uint64_t failCall = 0;  // refuse this allocate call (1-based); 0: none
  uint64_t failAbove = UINT64_MAX;
  uint64_t calls = 0;
  uint64_t peakBytes = 0;
  uint64_t largestRequest = 0;
  std::map<void *, uint32_t> live;

 private:
  static TestAllocator *Of(HostAllocator *self) {
    return reinterpret_cast<TestAllocator *>(self->reserved0);
  }
  static void *B1_CALL Allocate(HostAllocator *self, uint32_t size) {
    TestAllocator *allocator = Of(self);
    ++allocator->calls;
    if (size > allocator->largestRequest) {
      allocator->largestRequest = size;
    }
    if (allocator->calls == allocator->failCall || size > allocator->failAbove) {
      return nullptr;
    }
    void *block = std::malloc(size == 0 ? 1 : size);
    std::memset(block, FILL, size);
    allocator->live[block] = size;
    const uint64_t now = allocator->liveBytes();
    if (now > allocator->peakBytes) {
      allocator->peakBytes = now;
    }
    return block;
  }
  static void B1_CALL Release(HostAllocator *self, void *block) {
    TestAllocator *allocator = Of(self);
    const auto found = allocator->live.find(block);
    if (found == allocator->live.end()) {
      ADD_FAILURE() << "release of a block this allocator did not give";
      return;
    }
    allocator->live.erase(found);
    std::free(block);
  }
};

// A host whose allocator is a TestAllocator.
struct TestHost {
  TestHost() : allocator(&context.allocator) {}
  HostContext context{};
  TestAllocator allocator;
};

// Readable bytes and a record of what was written. `maxPerRead` limits the
// bytes one read delivers; `misreport` is added to the count that a read
// delivering bytes returns.
struct ByteStream {
  explicit ByteStream(std::string content = {}) : bytes(std::move(content)) {
    record.open = [](InputStream *) -> int32_t { return 1; };
    record.read = &Read;
    record.write = &Write;
    record.seek = [](InputStream *, int64_t, int32_t) -> int32_t { return 0; };
    record.tell = [](InputStream *self) -> int64_t {
      return static_cast<int64_t>(Of(self)->position);
    };
  }
  ByteStream(const ByteStream &) = delete;
  ByteStream &operator=(const ByteStream &) = delete;

  InputStream *get() { return &record; }

  InputStream record{};  // first member: the stream's own address
  std::string bytes;
  size_t position = 0;
  int32_t maxPerRead = INT32_MAX;
  int32_t misreport = 0;
  int readCalls = 0;
  std::string written;
  std::vector<int32_t> writeSizes;

 private:
  static ByteStream *Of(InputStream *self) { return reinterpret_cast<ByteStream *>(self); }
  static int32_t B1_CALL Read(InputStream *self, void *buffer, int32_t count) {
    ByteStream *stream = Of(self);
    ++stream->readCalls;
    if (count <= 0) {
      return 0;
    }
    size_t take =
        std::min<size_t>(static_cast<size_t>(count), stream->bytes.size() - stream->position);
    take = std::min<size_t>(take, static_cast<size_t>(stream->maxPerRead));
    std::memcpy(buffer, stream->bytes.data() + stream->position, take);
    stream->position += take;
    return take > 0 ? static_cast<int32_t>(take) + stream->misreport : 0;
  }
  static int32_t B1_CALL Write(InputStream *self, const void *bytes, int32_t count) {
    ByteStream *stream = Of(self);
    stream->writeSizes.push_back(count);
    stream->written.append(static_cast<const char *>(bytes), static_cast<size_t>(count));
    return count;
  }
};

}  // namespace b1test
