// BlockDecoder: the archive's LZMA decoder state, and the decoding of one
// whole block read from a stream (the catalog, and ReadBlock's two modes).
//
// The decoder is in one of three states: unprepared (no BLOCK_LZMA block has
// set it up), ready (it holds a stream's state that more data may continue)
// or broken (a block failed part-way: its state is not one that further
// data may be decoded from, since the LZMA decoder would read outside its
// buffers; only StartStream leaves it).
#pragma once

#include <LzmaDec.h>

#include <cstddef>
#include <cstdint>

#include "b1reader.h"
#include "format/framing.h"
#include "format/host_buffer.h"

namespace b1 {

// Largest decoded size a memory-mode block may have; a larger one is refused
// with OVERR_BAD_INPUT, so a catalog bomb cannot exhaust memory.
inline constexpr uint32_t MEMORY_BLOCK_LIMIT = 256u << 20;

// Reads exactly `count` bytes into `bytes`, in as many reads as the stream
// needs. A read that delivers nothing, or reports a negative count, means
// the bytes are not there; a count above what was asked is taken as what
// was asked.
bool ReadExactly(InputStream *input, uint8_t *bytes, uint32_t count);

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
  // Memory mode into `decoded`, which keeps the bytes, also after a failure.
  int32_t ReadBlockToMemory(int32_t method, int32_t storedSize, InputStream *input,
                            HostBuffer &decoded, uint32_t &decodedSize);

  // A new stream from a BLOCK_LZMA block's property bytes, with a fresh
  // model and dictionary. OVERR_BAD_INPUT for bad properties,
  // OVERR_NO_MEMORY when the host refuses; the decoder is then unprepared.
  int32_t StartStream(const uint8_t *properties);
  // Decodes from `input` into `output`: one decoder call. An end marker
  // starts a new stream with the same properties. A data error, or input
  // that the decoder takes nothing of, gives OVERR_BAD_INPUT and breaks it.
  int32_t Decode(const uint8_t *input, size_t available, size_t &consumed, uint8_t *output,
                 size_t capacity, size_t &produced);
  // Whether a BLOCK_LZMA_CONTINUED block may continue the state.
  bool CanContinue() const { return state_ == State::Ready; }

  // 1 once a BLOCK_LZMA block has prepared the LZMA state.
  int32_t allocated() const { return state_ == State::Unprepared ? 0 : 1; }
  HostContext *host() const { return host_; }

 private:
  enum class State { Unprepared, Ready, Broken };

  template <typename Accept>
  int32_t DecodeFromStream(int32_t method, int32_t storedSize, InputStream *input, Accept &&accept,
                           uint64_t &total);
  template <typename Accept>
  int32_t DecodeLzmaFromStream(int32_t method, int32_t storedSize, InputStream *input,
                               Accept &&accept, uint64_t &total);
  void Free();

  HostContext *host_;
  CLzmaDec lzmaState_;
  uint8_t properties_[LZMA_PROPERTY_BYTES];
  State state_ = State::Unprepared;
  HostSzAlloc szAlloc_;
};

}  // namespace b1
