// HostBuffer: bytes taken from the host's allocator, given back when the
// buffer goes. The one owner of every block of host memory the module uses
// for data.
#pragma once

#include <cstdint>
#include <cstring>

#include "b1reader.h"

namespace b1 {

class HostBuffer {
 public:
  explicit HostBuffer(HostAllocator *allocator) : allocator_(allocator) {}
  ~HostBuffer() { Free(); }
  HostBuffer(const HostBuffer &) = delete;
  HostBuffer &operator=(const HostBuffer &) = delete;
  HostBuffer(HostBuffer &&other) noexcept
      : allocator_(other.allocator_), bytes_(other.bytes_), capacity_(other.capacity_) {
    other.bytes_ = nullptr;
    other.capacity_ = 0;
  }
  HostBuffer &operator=(HostBuffer &&) = delete;

  uint8_t *data() const { return bytes_; }
  uint32_t capacity() const { return capacity_; }

  // Makes room for `capacity` bytes, keeping the first `keep` bytes. False,
  // with the buffer as it was, when the host refuses.
  bool Reserve(uint64_t capacity, uint64_t keep = 0) {
    if (capacity <= capacity_) return true;
    if (capacity > UINT32_MAX) return false;
    auto *grown =
        static_cast<uint8_t *>(allocator_->allocate(allocator_, static_cast<uint32_t>(capacity)));
    if (grown == nullptr) return false;
    if (bytes_ != nullptr) {
      if (keep > 0) std::memcpy(grown, bytes_, keep);
      allocator_->release(allocator_, bytes_);
    }
    bytes_ = grown;
    capacity_ = static_cast<uint32_t>(capacity);
    return true;
  }

  // Hands the block to the caller, who gives it back to the same allocator.
  uint8_t *Release() {
    uint8_t *bytes = bytes_;
    bytes_ = nullptr;
    capacity_ = 0;
    return bytes;
  }

  void Free() {
    if (bytes_ != nullptr) allocator_->release(allocator_, bytes_);
    bytes_ = nullptr;
    capacity_ = 0;
  }

 private:
  HostAllocator *allocator_;
  uint8_t *bytes_ = nullptr;
  uint32_t capacity_ = 0;
};

}  // namespace b1
