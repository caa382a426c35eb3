// LZMA: one-call compression, and decoding blocks exactly as the reader does
// so that the writer knows which decoded bytes each block yields.
#include <LzmaEnc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace b1writer::detail {

namespace {

// Bounds drain(), whose stop test `produced < capacity` can't succeed when the capacity is zero.
constexpr int MAX_DRAIN_CALLS = 1 << 16;

void *heapAlloc(void *, size_t size) {
  return size ? std::malloc(size) : nullptr;
}
void heapFree(void *, void *address) {
  std::free(address);
}

}  // namespace

// One static table serves encoders and decoders alike, so memory allocated through one call's
// pointer can be freed through another's. Callers don't own it.
ISzAlloc *heapAllocator() {
  static ISzAlloc allocator = {heapAlloc, heapFree};
  return &allocator;
}

CLzmaEncProps encoderProps(const EncoderSettings &settings) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = settings.level;
  props.dictSize = settings.dictSize;
  // The default UINT64_MAX, like any size that doesn't fit below UINT32_MAX, leaves reduceSize as
  // LzmaEncProps_Init set it, and the dictionary isn't shrunk.
  if (settings.expectedSize < UINT32_MAX) {
    props.reduceSize = static_cast<UInt32>(settings.expectedSize);
  }
  props.writeEndMark = settings.endMarker ? 1 : 0;
  // A single thread keeps the stream callbacks on the calling thread; they change the shared
  // Writing state without locks.
  props.numThreads = 1;
  return props;
}

// Clears the buffer pointers, so that the first allocate, or a free without any allocate, finds
// valid state.
DecoderState::DecoderState() {
  LzmaDec_Construct(&state_);
}

DecoderState::~DecoderState() {
  LzmaDec_Free(&state_, heapAllocator());
}

bool DecoderState::reset(const uint8_t *props) {
  // Cleared first so that a failed allocation leaves a state which run() refuses.
  ready_ = false;
  if (LzmaDec_Allocate(&state_, props, LZMA_PROPS, heapAllocator()) != SZ_OK) return false;
  LzmaDec_Init(&state_);
  std::memcpy(props_, props, LZMA_PROPS);
  ready_ = true;
  return true;
}

void DecoderState::copyFrom(const DecoderState &other) {
  if (!other.ready_) {
    ready_ = false;
    return;
  }
  // Equal property bytes mean equally sized probability and dictionary buffers, so the existing
  // ones can be overwritten; otherwise reset() allocates matching ones.
  if (!ready_ || std::memcmp(props_, other.props_, LZMA_PROPS) != 0) {
    if (!reset(other.props_)) return;
  }
  const CLzmaDec &from = other.state_;
  CLzmaProb *probs = state_.probs;
  Byte *dic = state_.dic;
  std::memcpy(probs, from.probs, from.numProbs * sizeof(CLzmaProb));
  // Only the bytes that matches may still reach are copied.
  size_t size = from.dicBufSize;
  // Until the dictionary has filled once, only processedPos bytes of it are real. With size 4096,
  // dicPos 10 and 30 live bytes, start is 4076: 20 bytes are copied from there and the other 10
  // from the front.
  size_t live = from.checkDicSize != 0 ? size : std::min<size_t>(from.processedPos, size);
  size_t start = (from.dicPos + size - live) % size;
  size_t first = std::min(live, size - start);
  std::memcpy(dic + start, from.dic + start, first);
  std::memcpy(dic, from.dic, live - first);
  // The assignment also copies the other state's buffer pointers, so this state's own are put back
  // at once; otherwise both would write to and free the same memory. Input bytes of an unfinished
  // symbol live inside the struct and come along.
  state_ = from;
  state_.probs = probs;
  state_.dic = dic;
  state_.buf = nullptr;
}

BlockDecode DecoderState::run(const uint8_t *data, size_t size, size_t storedSize) {
  BlockDecode result;
  if (!ready_) return result;
  // The reader's output buffer: eight times the stored size, 32-bit.
  size_t capacity = static_cast<uint32_t>(8u * static_cast<uint32_t>(storedSize));
  out_.resize(std::max<size_t>(capacity, 1));
  size_t consumed = 0;
  size_t remaining = size;
  // Runs at least once, even for a block with no bytes after its properties. With 100 stored bytes
  // the buffer holds 800: if they decode to 1000, a second call gets the last 200 only while input
  // remains, else drain() counts them as held.
  do {
    SizeT produced = capacity;
    SizeT taken = remaining;
    ELzmaStatus status;
    SRes res = LzmaDec_DecodeToBuf(&state_, out_.data(), &produced, data + consumed, &taken,
                                   LZMA_FINISH_ANY, &status);
    result.produced += produced;
    ++result.calls;
    consumed += taken;
    remaining -= taken;
    if (res != SZ_OK) return result;
    // Bytes after an end marker start a new stream under the same properties, so the decoder is
    // initialised again without a new allocation.
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
      LzmaDec_Init(&state_);
    } else if (produced == 0 && taken == 0 && remaining > 0) {
      return result;  // the reader would call again and again
    }
  } while (remaining > 0);
  result.ok = true;
  drain(result, capacity);
  return result;
}

void DecoderState::drain(BlockDecode &result, size_t capacity) {
  // Output the decoder could still give without more input. A reader that
  // calls again after a full output buffer takes it from this block, the
  // reader's loop above from the next one; with none, both agree.
  for (int call = 0; call < MAX_DRAIN_CALLS; ++call) {
    SizeT produced = capacity;
    SizeT taken = 0;
    ELzmaStatus status;
    // Gives the decoder a valid address to go with an input length of zero.
    const Byte none = 0;
    SRes res = LzmaDec_DecodeToBuf(&state_, out_.data(), &produced, &none, &taken, LZMA_FINISH_ANY,
                                   &status);
    result.held += produced;
    if (res != SZ_OK) {
      result.drainFails = true;
      return;
    }
    // A short call proves that nothing is left, while an exactly full one proves nothing and needs
    // another. With capacity 800 and 1600 bytes held, the calls give 800, 800 and 0.
    if (produced < capacity || status == LZMA_STATUS_FINISHED_WITH_MARK) return;
  }
  // Still full after the last permitted call: reported as a failure, so deferred() is true and the
  // cut isn't accepted as an inner block.
  result.drainFails = true;
}

std::string compressWith(const std::string &data, const EncoderSettings &settings) {
  CLzmaEncProps props = encoderProps(settings);
  // Leaves room for data that grows when compressed; the constant covers tiny or empty input. For
  // 1000 bytes this is 5 + 1000 + 500 + 4096 = 5601.
  std::string out(LZMA_PROPS + data.size() + data.size() / 2 + 4096, '\0');
  SizeT propsSize = LZMA_PROPS;
  SizeT destLen = out.size() - LZMA_PROPS;
  auto *dest = reinterpret_cast<Byte *>(out.data());
  SRes res = LzmaEncode(dest + LZMA_PROPS, &destLen, reinterpret_cast<const Byte *>(data.data()),
                        data.size(), &props, dest, &propsSize, settings.endMarker ? 1 : 0, nullptr,
                        heapAllocator(), heapAllocator());
  // A successful result holds at least the property bytes, so an empty string can only mean
  // failure.
  if (res != SZ_OK || propsSize != LZMA_PROPS) return {};
  out.resize(LZMA_PROPS + destLen);
  return out;
}

}  // namespace b1writer::detail

namespace b1writer {

// expectedSize keeps its default here, so dictSize isn't reduced to the length of the data.
std::string lzmaCompress(const std::string &data, uint32_t dictSize, bool endMarker, int level) {
  detail::EncoderSettings settings;
  settings.dictSize = dictSize;
  settings.endMarker = endMarker;
  settings.level = level;
  return detail::compressWith(data, settings);
}

}  // namespace b1writer
