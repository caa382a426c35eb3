#include "blocks/block_decoder.h"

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
  if (size > UINT32_MAX) return nullptr;
  return allocator->allocate(allocator, static_cast<uint32_t>(size));
}

void HostSzRelease(void *self, void *address) {
  if (address == nullptr) return;
  HostAllocator *allocator = static_cast<HostSzAlloc *>(self)->allocator;
  allocator->release(allocator, address);
}

uint32_t InputChunkSize(uint32_t storedBytes) {
  return storedBytes < INPUT_CHUNK_LIMIT ? storedBytes : INPUT_CHUNK_LIMIT;
}

// Computed in 64 bits: eight times a large stored size does not fit 32.
uint32_t OutputChunkSize(int32_t storedSize) {
  uint64_t size = static_cast<uint64_t>(storedSize) * EXPANSION_PER_CALL;
  if (size < OUTPUT_CHUNK_MINIMUM) size = OUTPUT_CHUNK_MINIMUM;
  if (size > OUTPUT_CHUNK_LIMIT) size = OUTPUT_CHUNK_LIMIT;
  return static_cast<uint32_t>(size);
}

// Memory mode: every decoded byte goes into one host buffer that grows as
// bytes arrive, up to MEMORY_BLOCK_LIMIT.
struct MemoryAccept {
  HostBuffer &buffer;
  uint64_t size = 0;

  int32_t operator()(const uint8_t *bytes, uint32_t count) {
    const uint64_t needed = size + count;
    if (needed > MEMORY_BLOCK_LIMIT) return OVERR_BAD_INPUT;
    if (needed > buffer.capacity()) {
      uint64_t capacity = uint64_t{buffer.capacity()} * 2;
      if (capacity > MEMORY_BLOCK_LIMIT) capacity = MEMORY_BLOCK_LIMIT;
      if (capacity < needed) capacity = needed;
      if (!buffer.Reserve(capacity, size)) return OVERR_NO_MEMORY;
    }
    std::memcpy(buffer.data() + size, bytes, count);
    size = needed;
    return OVERR_OK;
  }
};

// Stream mode: each piece is written to the output at once. A block is
// refused once it passes what a 32-bit decoded size can report.
struct StreamAccept {
  InputStream *output;
  uint64_t written = 0;

  int32_t operator()(const uint8_t *bytes, uint32_t count) {
    written += count;
    if (written > UINT32_MAX) return OVERR_BAD_INPUT;
    output->write(output, bytes, static_cast<int32_t>(count));
    return OVERR_OK;
  }
};

}  // namespace

bool ReadExactly(InputStream *input, uint8_t *bytes, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const auto wanted = static_cast<int32_t>(count - done);
    const int32_t got = input->read(input, bytes + done, wanted);
    if (got <= 0) return false;
    done += static_cast<uint32_t>(got < wanted ? got : wanted);
  }
  return true;
}

BlockDecoder::BlockDecoder(HostContext *host)
    : host_(host),
      properties_{},
      szAlloc_{{HostSzAllocate, HostSzRelease}, host != nullptr ? &host->allocator : nullptr} {
  LzmaDec_Construct(&lzmaState_);
}

BlockDecoder::~BlockDecoder() {
  Free();
}

void BlockDecoder::Free() {
  if (state_ != State::Unprepared) LzmaDec_Free(&lzmaState_, &szAlloc_.functions);
  state_ = State::Unprepared;
}

int32_t BlockDecoder::StartStream(const uint8_t *properties) {
  std::memcpy(properties_, properties, LZMA_PROPERTY_BYTES);
  // Each stream gets a fresh model and dictionary.
  Free();
  LzmaDec_Construct(&lzmaState_);
  const SRes prepared =
      LzmaDec_Allocate(&lzmaState_, properties_, LZMA_PROPERTY_BYTES, &szAlloc_.functions);
  if (prepared != SZ_OK) {
    LzmaDec_Free(&lzmaState_, &szAlloc_.functions);
    return prepared == SZ_ERROR_MEM ? OVERR_NO_MEMORY : OVERR_BAD_INPUT;
  }
  LzmaDec_Init(&lzmaState_);
  state_ = State::Ready;
  return OVERR_OK;
}

int32_t BlockDecoder::Decode(const uint8_t *input, size_t available, size_t &consumed,
                             uint8_t *output, size_t capacity, size_t &produced) {
  consumed = 0;
  produced = 0;
  if (state_ != State::Ready) return OVERR_BAD_INPUT;
  SizeT out = capacity;
  SizeT in = available;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  const SRes result =
      LzmaDec_DecodeToBuf(&lzmaState_, output, &out, input, &in, LZMA_FINISH_ANY, &status);
  // No progress on input that is there: never loop on such input.
  if (result != SZ_OK || (out == 0 && in == 0 && available > 0)) {
    state_ = State::Broken;
    return OVERR_BAD_INPUT;
  }
  if (status == LZMA_STATUS_FINISHED_WITH_MARK) LzmaDec_Init(&lzmaState_);
  consumed = in;
  produced = out;
  return OVERR_OK;
}

int32_t BlockDecoder::ReadBlock(int32_t method, int32_t storedSize, InputStream *input,
                                uint8_t **buffer, InputStream *output, uint32_t *decodedSize) {
  uint64_t total = 0;
  int32_t result = OVERR_OK;
  if (output != nullptr) {
    result = DecodeFromStream(method, storedSize, input, StreamAccept{output}, total);
  } else {
    if (buffer == nullptr) return OVERR_BAD_INPUT;
    HostBuffer decoded(&host_->allocator);
    uint32_t size = 0;
    result = ReadBlockToMemory(method, storedSize, input, decoded, size);
    total = size;
    *buffer = decoded.Release();
  }
  if (result == OVERR_OK && decodedSize != nullptr) *decodedSize = static_cast<uint32_t>(total);
  return result;
}

int32_t BlockDecoder::ReadBlockToMemory(int32_t method, int32_t storedSize, InputStream *input,
                                        HostBuffer &decoded, uint32_t &decodedSize) {
  MemoryAccept accept{decoded};
  uint64_t total = 0;
  const int32_t result = DecodeFromStream(method, storedSize, input, accept, total);
  if (result == OVERR_OK) decodedSize = static_cast<uint32_t>(total);
  return result;
}

template <typename Accept>
int32_t BlockDecoder::DecodeFromStream(int32_t method, int32_t storedSize, InputStream *input,
                                       Accept &&accept, uint64_t &total) {
  if (method == BLOCK_EMPTY) return OVERR_OK;
  if (method == BLOCK_LZMA_CONTINUED && !CanContinue()) return OVERR_BAD_INPUT;
  if (!IsDecodableFraming(method, storedSize)) return OVERR_BAD_INPUT;
  if (IsLzmaMethod(method)) {
    const int32_t result = DecodeLzmaFromStream(method, storedSize, input, accept, total);
    // A failed block leaves its stream where no later block can take it up.
    if (result != OVERR_OK && state_ == State::Ready) state_ = State::Broken;
    return result;
  }
  // Stored: the bytes themselves, in pieces.
  const auto storedBytes = static_cast<uint32_t>(storedSize);
  HostBuffer chunk(&host_->allocator);
  if (storedBytes > 0 && !chunk.Reserve(InputChunkSize(storedBytes))) return OVERR_NO_MEMORY;
  for (uint32_t left = storedBytes; left > 0;) {
    const uint32_t piece = InputChunkSize(left);
    if (!ReadExactly(input, chunk.data(), piece)) return OVERR_BAD_INPUT;
    const int32_t code = accept(chunk.data(), piece);
    if (code != OVERR_OK) return code;
    left -= piece;
    total += piece;
  }
  return OVERR_OK;
}

template <typename Accept>
int32_t BlockDecoder::DecodeLzmaFromStream(int32_t method, int32_t storedSize, InputStream *input,
                                           Accept &&accept, uint64_t &total) {
  const uint32_t propertyBytes = method == BLOCK_LZMA ? LZMA_PROPERTY_BYTES : 0;
  const uint32_t dataSize = static_cast<uint32_t>(storedSize) - propertyBytes;
  HostAllocator *allocator = &host_->allocator;
  // A block of properties alone decodes nothing and needs no buffers.
  HostBuffer inputChunk(allocator);
  HostBuffer outputChunk(allocator);
  if (dataSize > 0 && (!inputChunk.Reserve(InputChunkSize(dataSize)) ||
                       !outputChunk.Reserve(OutputChunkSize(storedSize)))) {
    return OVERR_NO_MEMORY;
  }
  if (method == BLOCK_LZMA) {
    uint8_t properties[LZMA_PROPERTY_BYTES] = {};
    if (!ReadExactly(input, properties, LZMA_PROPERTY_BYTES)) return OVERR_BAD_INPUT;
    const int32_t code = StartStream(properties);
    if (code != OVERR_OK) return code;
  }
  uint32_t unread = dataSize;
  const uint8_t *next = inputChunk.data();
  size_t available = 0;
  // A call that fills the output may leave decoded bytes pending even when
  // all input is taken: the decoder is called again until it falls short.
  bool outputFull = false;
  for (;;) {
    if (available == 0 && unread > 0) {
      const uint32_t count = unread < inputChunk.capacity() ? unread : inputChunk.capacity();
      if (!ReadExactly(input, inputChunk.data(), count)) return OVERR_BAD_INPUT;
      unread -= count;
      next = inputChunk.data();
      available = count;
    }
    if (available == 0 && !outputFull) return OVERR_OK;
    size_t consumed = 0;
    size_t produced = 0;
    const int32_t code =
        Decode(next, available, consumed, outputChunk.data(), outputChunk.capacity(), produced);
    if (code != OVERR_OK) return code;
    next += consumed;
    available -= consumed;
    if (produced > 0) {
      total += produced;
      const int32_t accepted = accept(outputChunk.data(), static_cast<uint32_t>(produced));
      if (accepted != OVERR_OK) return accepted;
    }
    outputFull = produced == outputChunk.capacity();
  }
}

}  // namespace b1
