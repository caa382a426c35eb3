// BlockDecoder: reads one block's stored bytes from a volume stream and
// decodes them (stored or LZMA, the LZMA state kept from block to block).
#pragma once

#include <LzmaDec.h>

#include <cstdint>

#include "b1reader.h"

namespace b1 {

// Block methods.
inline constexpr int32_t BLOCK_STORED = 1;
inline constexpr int32_t BLOCK_LZMA = 2;
inline constexpr int32_t BLOCK_LZMA_CONTINUED = 3;
inline constexpr int32_t BLOCK_EMPTY = 5;

// Largest decoded size a memory-mode block may have; a larger one is refused
// with OVERR_BAD_INPUT, so a catalog bomb cannot exhaust memory.
inline constexpr uint32_t MEMORY_BLOCK_LIMIT = 256u << 20;

// Receives a block's decoded bytes in order, as they are produced.
// Returning anything but OVERR_OK stops the decoding with that code.
class BlockSink {
 public:
  virtual int32_t Accept(const uint8_t *bytes, uint32_t count) = 0;
  // Memory that the next `count` stored bytes may be read straight into, or
  // null. Bytes read there are then handed to Accept at that address.
  virtual uint8_t *Place(uint32_t /*count*/) { return nullptr; }

 protected:
  ~BlockSink() = default;
};

// The ISzAlloc the LZMA decoder gets: it forwards to the host's allocator.
struct HostSzAlloc {
  ISzAlloc functions;  // first member: the SDK passes its address back
  HostAllocator *allocator;
};

class BlockDecoder {
 public:
  explicit BlockDecoder(HostContext *host);
  ~BlockDecoder();
  BlockDecoder(const BlockDecoder &) = delete;
  BlockDecoder &operator=(const BlockDecoder &) = delete;

  // Reads one block whose stored bytes start at `input`'s position.
  // Memory mode (output null): *buffer receives a host-allocated buffer with
  // the decoded bytes, which the caller releases, also after a failure.
  // Stream mode: decoded bytes are written to `output` as they are produced.
  // Returns OVERR_OK, OVERR_NO_MEMORY or OVERR_BAD_INPUT; *decodedSize is
  // written on success only.
  int32_t ReadBlock(int32_t method, int32_t storedSize, InputStream *input, uint8_t **buffer,
                    InputStream *output, uint32_t *decodedSize);

  // The same decoding with every decoded byte handed to `sink`. *decodedSize
  // (64-bit: a block may expand beyond 4 GiB) is written on success only.
  int32_t DecodeBlock(int32_t method, int32_t storedSize, InputStream *input, BlockSink &sink,
                      uint64_t *decodedSize);

  // 1 once a BLOCK_LZMA block has prepared the LZMA state.
  int32_t allocated() const { return allocated_; }
  HostContext *host() const { return host_; }

 private:
  int32_t DecodeLzmaBlock(int32_t method, int32_t storedSize, InputStream *input, BlockSink &sink,
                          uint64_t &total);
  // DecodeLzmaBlock's work, once the stream is known to be continuable.
  int32_t DecodeLzmaStream(int32_t method, int32_t storedSize, InputStream *input, BlockSink &sink,
                           uint64_t &total);
  // Reads the property bytes and allocates a fresh model and dictionary.
  int32_t PrepareDecoder(InputStream *input);

  HostContext *host_;
  CLzmaDec lzmaState_;
  uint8_t properties_[5];
  int32_t allocated_;
  // Set when an LZMA block fails part-way: its stream's state is not one a
  // continued block may decode from (the LZMA decoder would read outside
  // its buffers). Cleared by the next BLOCK_LZMA block.
  bool streamBroken_ = false;
  HostSzAlloc szAlloc_;
};

}  // namespace b1
