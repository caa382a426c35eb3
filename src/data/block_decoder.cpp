#include "data/block_decoder.h"

#include <cstring>

namespace b1 {
namespace {

// Stored bytes are read, and decoded bytes handed on, in pieces of at most
// this size, so memory stays bounded whatever a block claims or expands to.
constexpr uint32_t INPUT_CHUNK_LIMIT = 1u << 20;
constexpr uint64_t OUTPUT_CHUNK_LIMIT = 1u << 20;
// Smallest decoder output piece: a tiny block that expands a lot still
// moves in reasonable steps.
constexpr uint64_t OUTPUT_CHUNK_MINIMUM = 4096;
// A block whose data expands up to this ratio decodes in one decoder call.
constexpr uint64_t EXPANSION_PER_CALL = 8;

void *HostSzAllocate(void *self, size_t size) {
  HostAllocator *allocator = static_cast<HostSzAlloc *>(self)->allocator;
  if (size > UINT32_MAX) {
    return nullptr;
  }
  return allocator->allocate(allocator, static_cast<uint32_t>(size));
}

void HostSzRelease(void *self, void *address) {
  if (address == nullptr) {
    return;
  }
  HostAllocator *allocator = static_cast<HostSzAlloc *>(self)->allocator;
  allocator->release(allocator, address);
}

// A buffer from the host allocator, released when its scope ends. A
// capacity of 0 allocates nothing.
class HostBuffer {
 public:
  HostBuffer(HostAllocator *allocator, uint32_t capacity)
      : allocator_(allocator),
        bytes_(capacity > 0 ? static_cast<uint8_t *>(allocator->allocate(allocator, capacity))
                            : nullptr),
        capacity_(bytes_ != nullptr ? capacity : 0) {}
  ~HostBuffer() {
    if (bytes_ != nullptr) {
      allocator_->release(allocator_, bytes_);
    }
  }
  HostBuffer(const HostBuffer &) = delete;
  HostBuffer &operator=(const HostBuffer &) = delete;

  uint8_t *bytes() const { return bytes_; }
  uint32_t capacity() const { return capacity_; }
  // Allocates `capacity` bytes for a buffer made empty.
  void Take(uint32_t capacity) {
    bytes_ = static_cast<uint8_t *>(allocator_->allocate(allocator_, capacity));
    capacity_ = bytes_ != nullptr ? capacity : 0;
  }

 private:
  HostAllocator *allocator_;
  uint8_t *bytes_;
  uint32_t capacity_;
};

uint32_t InputChunkSize(uint32_t storedBytes) {
  return storedBytes < INPUT_CHUNK_LIMIT ? storedBytes : INPUT_CHUNK_LIMIT;
}

// Computed in 64 bits: eight times a large stored size does not fit 32.
uint32_t OutputChunkSize(int32_t storedSize) {
  uint64_t size = static_cast<uint64_t>(storedSize) * EXPANSION_PER_CALL;
  if (size < OUTPUT_CHUNK_MINIMUM) {
    size = OUTPUT_CHUNK_MINIMUM;
  }
  if (size > OUTPUT_CHUNK_LIMIT) {
    size = OUTPUT_CHUNK_LIMIT;
  }
  return static_cast<uint32_t>(size);
}

// Reads exactly `count` bytes (at most INPUT_CHUNK_LIMIT), in as many reads
// as the stream needs: a pipe-like stream may deliver fewer than asked. A
// read that delivers nothing, or reports a negative count, means the rest
// of the block is not there; a count above what was asked is taken as
// what was asked, all that the buffer can have received.
bool ReadExactly(InputStream *input, uint8_t *bytes, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const auto wanted = static_cast<int32_t>(count - done);
    const int32_t got = input->read(input, bytes + done, wanted);
    if (got <= 0) {
      return false;
    }
    done += static_cast<uint32_t>(got < wanted ? got : wanted);
  }
  return true;
}

int32_t DecodeStored(uint32_t storedSize, InputStream *input, HostAllocator *allocator,
                     BlockSink &sink, uint64_t &total) {
  // Taken only when the sink has no place of its own for a piece.
  HostBuffer chunk(allocator, 0);
  for (uint32_t left = storedSize; left > 0;) {
    const uint32_t piece = InputChunkSize(left);
    uint8_t *place = sink.Place(piece);
    if (place == nullptr) {
      if (chunk.bytes() == nullptr) {
        chunk.Take(InputChunkSize(storedSize));
        if (chunk.bytes() == nullptr) {
          return OVERR_NO_MEMORY;
        }
      }
      place = chunk.bytes();
    }
    if (!ReadExactly(input, place, piece)) {
      return OVERR_BAD_INPUT;
    }
    const int32_t code = sink.Accept(place, piece);
    if (code != OVERR_OK) {
      return code;
    }
    left -= piece;
    total += piece;
  }
  return OVERR_OK;
}

// Decodes `dataSize` stored bytes of LZMA data with `state`, which keeps
// whatever a stream cut at the block's end leaves pending. An end marker
// starts a new stream with the same properties.
int32_t DecodeLzmaData(CLzmaDec &state, uint32_t dataSize, InputStream *input,
                       const HostBuffer &inputChunk, const HostBuffer &outputChunk, BlockSink &sink,
                       uint64_t &total) {
  uint32_t unread = dataSize;
  const uint8_t *next = inputChunk.bytes();
  size_t available = 0;
  // A call that fills the output may leave decoded bytes pending even when
  // all input is taken: the decoder is called again until it falls short.
  bool outputFull = false;
  for (;;) {
    if (available == 0 && unread > 0) {
      const uint32_t count = unread < inputChunk.capacity() ? unread : inputChunk.capacity();
      if (!ReadExactly(input, inputChunk.bytes(), count)) {
        return OVERR_BAD_INPUT;
      }
      unread -= count;
      next = inputChunk.bytes();
      available = count;
    }
    if (available == 0 && !outputFull) {
      return OVERR_OK;
    }
    SizeT produced = outputChunk.capacity();
    SizeT consumed = available;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    if (LzmaDec_DecodeToBuf(&state, outputChunk.bytes(), &produced, next, &consumed,
                            LZMA_FINISH_ANY, &status) != SZ_OK) {
      return OVERR_BAD_INPUT;
    }
    if (produced == 0 && consumed == 0 && available > 0) {
      return OVERR_BAD_INPUT;  // no progress: never loop on such input
    }
    next += consumed;
    available -= consumed;
    if (produced > 0) {
      total += produced;
      const int32_t code = sink.Accept(outputChunk.bytes(), static_cast<uint32_t>(produced));
      if (code != OVERR_OK) {
        return code;
      }
    }
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
      LzmaDec_Init(&state);
    }
    outputFull = produced == outputChunk.capacity();
  }
}

// Memory mode: every decoded byte goes into one host buffer that grows as
// bytes arrive. The caller owns the buffer from its first allocation on.
class MemorySink final : public BlockSink {
 public:
  MemorySink(HostAllocator *allocator, uint8_t **buffer) : allocator_(allocator), buffer_(buffer) {}

  int32_t Accept(const uint8_t *bytes, uint32_t count) override {
    const uint64_t needed = size_ + count;
    if (needed > MEMORY_BLOCK_LIMIT) {
      return OVERR_BAD_INPUT;
    }
    if (needed > capacity_) {
      const int32_t code = Grow(needed);
      if (code != OVERR_OK) {
        return code;
      }
    }
    std::memcpy(own_ + size_, bytes, count);
    size_ = needed;
    return OVERR_OK;
  }

 private:
  int32_t Grow(uint64_t needed) {
    uint64_t capacity = capacity_ * 2;
    if (capacity > MEMORY_BLOCK_LIMIT) {
      capacity = MEMORY_BLOCK_LIMIT;
    }
    if (capacity < needed) {
      capacity = needed;
    }
    auto *grown =
        static_cast<uint8_t *>(allocator_->allocate(allocator_, static_cast<uint32_t>(capacity)));
    if (grown == nullptr) {
      return OVERR_NO_MEMORY;
    }
    if (own_ != nullptr) {
      std::memcpy(grown, own_, size_);
      allocator_->release(allocator_, own_);
    }
    own_ = grown;
    capacity_ = capacity;
    *buffer_ = grown;
    return OVERR_OK;
  }

  HostAllocator *allocator_;
  uint8_t **buffer_;
  uint8_t *own_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

// Stream mode: each piece is written to the output at once. A block is
// refused once it passes what a 32-bit decoded size can report.
class StreamSink final : public BlockSink {
 public:
  explicit StreamSink(InputStream *output) : output_(output) {}

  int32_t Accept(const uint8_t *bytes, uint32_t count) override {
    written_ += count;
    if (written_ > UINT32_MAX) {
      return OVERR_BAD_INPUT;
    }
    output_->write(output_, bytes, static_cast<int32_t>(count));
    return OVERR_OK;
  }

 private:
  InputStream *output_;
  uint64_t written_ = 0;
};

}  // namespace

BlockDecoder::BlockDecoder(HostContext *host)
    : host_(host),
      properties_{},
      allocated_(0),
      szAlloc_{{HostSzAllocate, HostSzRelease}, host != nullptr ? &host->allocator : nullptr} {
  LzmaDec_Construct(&lzmaState_);
}

BlockDecoder::~BlockDecoder() {
  if (allocated_ != 0) {
    LzmaDec_Free(&lzmaState_, &szAlloc_.functions);
  }
}

int32_t BlockDecoder::ReadBlock(int32_t method, int32_t storedSize, InputStream *input,
                                uint8_t **buffer, InputStream *output, uint32_t *decodedSize) {
  uint64_t total = 0;
  int32_t result = OVERR_OK;
  if (output != nullptr) {
    StreamSink sink(output);
    result = DecodeBlock(method, storedSize, input, sink, &total);
  } else {
    if (buffer == nullptr) {
      return OVERR_BAD_INPUT;
    }
    MemorySink sink(&host_->allocator, buffer);
    result = DecodeBlock(method, storedSize, input, sink, &total);
  }
  if (result == OVERR_OK && decodedSize != nullptr) {
    *decodedSize = static_cast<uint32_t>(total);
  }
  return result;
}

int32_t BlockDecoder::DecodeBlock(int32_t method, int32_t storedSize, InputStream *input,
                                  BlockSink &sink, uint64_t *decodedSize) {
  const bool lzma = method == BLOCK_LZMA || method == BLOCK_LZMA_CONTINUED;
  if (method == BLOCK_EMPTY) {
    if (decodedSize != nullptr) {
      *decodedSize = 0;
    }
    return OVERR_OK;
  }
  if ((method != BLOCK_STORED && !lzma) || storedSize < 0) {
    return OVERR_BAD_INPUT;
  }
  uint64_t total = 0;
  int32_t result = OVERR_OK;
  if (method == BLOCK_STORED) {
    result = DecodeStored(static_cast<uint32_t>(storedSize), input, &host_->allocator, sink, total);
  } else {
    result = DecodeLzmaBlock(method, storedSize, input, sink, total);
  }
  if (result == OVERR_OK && decodedSize != nullptr) {
    *decodedSize = total;
  }
  return result;
}

int32_t BlockDecoder::DecodeLzmaBlock(int32_t method, int32_t storedSize, InputStream *input,
                                      BlockSink &sink, uint64_t &total) {
  if (method == BLOCK_LZMA_CONTINUED && (allocated_ == 0 || streamBroken_)) {
    return OVERR_BAD_INPUT;
  }
  const int32_t result = DecodeLzmaStream(method, storedSize, input, sink, total);
  // A failed block leaves its stream where no later block can take it up.
  streamBroken_ = result != OVERR_OK;
  return result;
}

int32_t BlockDecoder::DecodeLzmaStream(int32_t method, int32_t storedSize, InputStream *input,
                                       BlockSink &sink, uint64_t &total) {
  const uint32_t propertyBytes = method == BLOCK_LZMA ? LZMA_PROPS_SIZE : 0;
  if (static_cast<uint32_t>(storedSize) < propertyBytes) {
    return OVERR_BAD_INPUT;
  }
  const uint32_t dataSize = static_cast<uint32_t>(storedSize) - propertyBytes;
  HostAllocator *allocator = &host_->allocator;
  // A block of properties alone decodes nothing and needs no buffers.
  const HostBuffer inputChunk(allocator, dataSize > 0 ? InputChunkSize(dataSize) : 0);
  const HostBuffer outputChunk(allocator, dataSize > 0 ? OutputChunkSize(storedSize) : 0);
  if (dataSize > 0 && (inputChunk.bytes() == nullptr || outputChunk.bytes() == nullptr)) {
    return OVERR_NO_MEMORY;
  }
  if (method == BLOCK_LZMA) {
    const int32_t code = PrepareDecoder(input);
    if (code != OVERR_OK) {
      return code;
    }
  }
  return DecodeLzmaData(lzmaState_, dataSize, input, inputChunk, outputChunk, sink, total);
}

int32_t BlockDecoder::PrepareDecoder(InputStream *input) {
  uint8_t properties[LZMA_PROPS_SIZE] = {};
  if (!ReadExactly(input, properties, LZMA_PROPS_SIZE)) {
    return OVERR_BAD_INPUT;
  }
  std::memcpy(properties_, properties, LZMA_PROPS_SIZE);
  // Each BLOCK_LZMA block gets a fresh model and dictionary.
  if (allocated_ != 0) {
    LzmaDec_Free(&lzmaState_, &szAlloc_.functions);
    allocated_ = 0;
  }
  LzmaDec_Construct(&lzmaState_);
  const SRes prepared =
      LzmaDec_Allocate(&lzmaState_, properties_, LZMA_PROPS_SIZE, &szAlloc_.functions);
  if (prepared != SZ_OK) {
    LzmaDec_Free(&lzmaState_, &szAlloc_.functions);
    return prepared == SZ_ERROR_MEM ? OVERR_NO_MEMORY : OVERR_BAD_INPUT;
  }
  LzmaDec_Init(&lzmaState_);
  allocated_ = 1;
  return OVERR_OK;
}

}  // namespace b1
