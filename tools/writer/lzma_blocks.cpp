// LZMA archives. An LZMA stream cut into blocks yields, block by block,
// whatever the reader's decoding loop gets out of each block's bytes; every
// cut is therefore decoded here as the reader will decode it, and cuts are
// moved where they would leave a file data record split between two blocks,
// keep a file's record out of its stream's first block, or lose bytes at a
// stream's end.
#include <LzmaEnc.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "internal.h"

namespace b1writer::detail {

namespace {

// Bytes at a stream's end that no block but the last one takes: only there
// can the decoder run past the data.
constexpr size_t STREAM_END_GUARD = 16;
// The most a stream without an end marker may need for its last block.
constexpr size_t FINAL_RESERVE = 64 * 1024;
constexpr size_t MAX_END_STEPS = 32;

EncoderSettings settingsFor(const Options &options, uint64_t expectedSize) {
  EncoderSettings settings;
  settings.dictSize = options.dictSize;
  settings.level = options.level;
  settings.endMarker = options.endMarker;
  settings.expectedSize = expectedSize;
  return settings;
}

// A complete stream decodes, in one block, to exactly `size` bytes.
bool decodesExactly(DecoderState &decoder, const std::string &packed, uint64_t size) {
  if (packed.size() < LZMA_PROPS ||
      !decoder.reset(reinterpret_cast<const uint8_t *>(packed.data())))
    return false;
  BlockDecode r = decoder.run(reinterpret_cast<const uint8_t *>(packed.data()) + LZMA_PROPS,
                              packed.size() - LZMA_PROPS, packed.size());
  return r.ok && r.produced == size && !r.deferred();
}

}  // namespace

namespace {

// One encoder for every block: the settings, and so the property bytes,
// stay the same throughout.
class BlockEncoder {
 public:
  explicit BlockEncoder(const Options &options)
      : handle_(LzmaEnc_Create(heapAllocator())),
        settings_(settingsFor(options, options.blockSize)) {
    CLzmaEncProps props = encoderProps(settings_);
    SizeT size = LZMA_PROPS;
    ready_ = handle_ && LzmaEnc_SetProps(handle_, &props) == SZ_OK &&
             LzmaEnc_WriteProperties(handle_, props_, &size) == SZ_OK && size == LZMA_PROPS;
  }
  ~BlockEncoder() {
    if (handle_) LzmaEnc_Destroy(handle_, heapAllocator(), heapAllocator());
  }
  BlockEncoder(const BlockEncoder &) = delete;
  BlockEncoder &operator=(const BlockEncoder &) = delete;

  bool ready() const { return ready_; }
  bool endMarker() const { return settings_.endMarker; }
  // Property bytes and a complete stream of `data`; empty on failure.
  std::string encode(const std::string &data, bool endMarker) {
    std::string out(LZMA_PROPS + data.size() + data.size() / 2 + 4096, '\0');
    std::memcpy(out.data(), props_, LZMA_PROPS);
    SizeT size = out.size() - LZMA_PROPS;
    SRes res = LzmaEnc_MemEncode(handle_, reinterpret_cast<Byte *>(out.data()) + LZMA_PROPS, &size,
                                 reinterpret_cast<const Byte *>(data.data()), data.size(),
                                 endMarker ? 1 : 0, nullptr, heapAllocator(), heapAllocator());
    if (res != SZ_OK) return {};
    out.resize(LZMA_PROPS + size);
    return out;
  }

 private:
  CLzmaEncHandle handle_;
  EncoderSettings settings_;
  Byte props_[LZMA_PROPS] = {};
  bool ready_ = false;
};

}  // namespace

bool writePerBlock(Writing &w) {
  BlockEncoder encoder(w.options);
  if (!encoder.ready()) return w.fail("cannot set up the LZMA encoder");
  DecoderState decoder;
  std::string chunk;
  for (;;) {
    if (!nextChunk(w, chunk)) return false;
    if (chunk.empty()) return true;
    std::string packed = encoder.encode(chunk, encoder.endMarker());
    if (!encoder.endMarker() && !decodesExactly(decoder, packed, chunk.size())) {
      // Without an end marker the decoder may run on past the data or hold
      // back its last bytes; with one it stops exactly.
      packed = encoder.encode(chunk, true);
    }
    if (!decodesExactly(decoder, packed, chunk.size())) {
      return w.fail("a compressed block does not decode to its data");
    }
    if (!w.emitBlock(BLOCK_LZMA, packed, chunk.size())) return false;
  }
}

namespace {

// Cuts one LZMA stream (property bytes first) into blocks as its bytes
// arrive from the encoder. Blocks are decided on copies of the decoder's
// state and queued; the queue goes out once its cuts are final.
class StreamCutter {
 public:
  StreamCutter(Writing &w, bool recordInFirstBlock)
      : w_(w), recordInFirstBlock_(recordInFirstBlock), decoded_(w.decoded) {}

  bool append(const uint8_t *bytes, size_t size) {
    pending_.append(reinterpret_cast<const char *>(bytes), size);
    while (available() > want() + reserve()) {
      Step step = cutInner(reserve());
      if (step == Step::Wait) break;
      if (step == Step::Failed || !flush()) return false;
    }
    return true;
  }

  // The stream is complete: its rest cut as usual if the reader then gets
  // every byte out of the last block, else with a larger last block.
  bool finish() {
    Position start = position();
    committedCopy_->copyFrom(*committed_);
    if (cutRestAsUsual()) return flush();
    restore(start);
    return cutEnd() && flush();
  }

 private:
  struct Trial {
    bool ok = false;
    uint64_t end = 0;  // decoded end of the block
    bool deferred = false;
    bool drainFails = false;
  };
  // Good; does not decode; PerFile's first block without its whole record;
  // the stream's end leaves data undecoded; a record cut in two; output
  // held back for the next block (readers differ in where they take it).
  enum class Verdict { Good, Broken, Short, Lost, Split, Deferred };
  enum class Step { Cut, Wait, Failed };

  struct Queued {
    int32_t method;
    size_t offset;  // in pending_
    size_t size;
    uint64_t decodedSize;
  };
  struct Position {
    size_t used;
    bool first;
    uint64_t decoded;
  };

  size_t available() const { return pending_.size() - used_; }
  // Bytes kept back for the stream's last blocks. Without an end marker
  // the decoder still owes output after it has taken the last input byte,
  // and the reader gets that only while the last block's output buffer
  // (8x its stored size) has room: the last block may have to be large.
  size_t reserve() const { return w_.options.endMarker ? STREAM_END_GUARD : FINAL_RESERVE; }
  size_t want() const { return std::max<size_t>(w_.options.blockSize, smallest()); }
  size_t smallest() const { return first_ ? LZMA_PROPS : 1; }
  const uint8_t *bytesAt(size_t offset) const {
    return reinterpret_cast<const uint8_t *>(pending_.data()) + used_ + offset;
  }
  Position position() const { return {used_, first_, decoded_}; }
  void restore(const Position &p) {
    used_ = p.used;
    first_ = p.first;
    decoded_ = p.decoded;
    queue_.clear();
    std::swap(committed_, committedCopy_);
  }

  // Decodes `size` bytes at `offset` as a block on top of `base` into `into`.
  Trial run(const DecoderState &base, DecoderState &into, size_t size, bool firstBlock,
            uint64_t start, size_t offset = 0) {
    Trial t;
    const uint8_t *data = bytesAt(offset);
    size_t lzma = size;
    if (firstBlock) {
      if (size < LZMA_PROPS || !into.reset(data)) return t;
      data += LZMA_PROPS;
      lzma -= LZMA_PROPS;
    } else {
      into.copyFrom(base);
    }
    BlockDecode r = into.run(data, lzma, size);
    t.ok = r.ok;
    t.end = start + r.produced;
    t.deferred = r.deferred();
    t.drainFails = r.drainFails;
    return t;
  }

  Trial tryCut(size_t size) { return run(*committed_, *trial_, size, first_, decoded_); }

  // The span that a block ending at `end` would cut, if any.
  const RecordSpan *cutSpan(uint64_t end) const {
    for (const RecordSpan &span : w_.content->spans) {
      if (span.start >= end) break;
      if (end < span.end) return &span;
    }
    return nullptr;
  }

  Verdict judge(const Trial &t, bool last) const {
    if (!t.ok) return Verdict::Broken;
    if (last) {
      // The stream's end: every byte of the data out. What the decoder
      // makes up past it lies beyond every file and is never read.
      if (t.end < w_.content->position()) return Verdict::Lost;
      return t.drainFails ? Verdict::Broken : Verdict::Good;
    }
    if (t.deferred) return Verdict::Deferred;
    if (cutSpan(t.end)) return Verdict::Split;
    if (first_ && recordInFirstBlock_ && !w_.content->spans.empty() &&
        t.end < w_.content->spans.front().end) {
      return Verdict::Short;
    }
    return Verdict::Good;
  }

  // Takes the block just tried (its state is in trial_).
  void commit(size_t size, uint64_t end) {
    uint64_t limit = std::max(decoded_, std::min(end, w_.content->position()));
    queue_.push_back({first_ ? BLOCK_LZMA : BLOCK_LZMA_CONTINUED, used_, size, limit - decoded_});
    std::swap(committed_, trial_);
    used_ += size;
    first_ = false;
    decoded_ = limit;
  }

  bool flush() {
    for (const Queued &q : queue_) {
      if (!w_.emitBlock(q.method, pending_.substr(q.offset, q.size), q.decodedSize)) return false;
    }
    queue_.clear();
    if (used_ > (1u << 20) && used_ * 2 > pending_.size()) {
      pending_.erase(0, used_);
      used_ = 0;
    }
    return true;
  }

  // Largest size in [low, high] whose block ends at or before `target`.
  std::optional<size_t> lastEndingBy(size_t low, size_t high, uint64_t target) {
    std::optional<size_t> best;
    while (low <= high) {
      size_t mid = low + (high - low) / 2;
      if (tryCut(mid).end <= target) {
        best = mid;
        low = mid + 1;
      } else {
        if (mid == 0) break;
        high = mid - 1;
      }
    }
    return best;
  }

  // Smallest size in [low, limit] whose block ends at or after `target`;
  // none when no such size leaves `keep` bytes.
  std::optional<size_t> firstEndingAt(size_t low, uint64_t target, size_t keep) {
    if (available() < keep) return std::nullopt;
    size_t limit = available() - keep;
    size_t step = 1;
    size_t high = low;
    for (;;) {
      if (high > limit) return std::nullopt;
      if (tryCut(high).end >= target) break;
      low = high + 1;
      high += step;
      step *= 2;
      if (high > limit && low <= limit) high = limit;
    }
    while (low < high) {
      size_t mid = low + (high - low) / 2;
      if (tryCut(mid).end >= target) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    return high;
  }

  // One block of about blockSize bytes that leaves at least `keep` bytes,
  // moved so that it cuts no record.
  Step cutInner(size_t keep) {
    size_t size = want();
    bool downward = true;
    size_t shortened = 0;
    for (;;) {
      if (size + keep > available()) return Step::Wait;
      Trial t = tryCut(size);
      switch (judge(t, false)) {
        case Verdict::Good:
          commit(size, t.end);
          return Step::Cut;
        case Verdict::Broken:
        case Verdict::Lost:
          w_.fail("an LZMA block does not decode");
          return Step::Failed;
        case Verdict::Deferred:
          // A few bytes shorter, else ever longer: a longer block has a
          // larger output buffer.
          if (downward && shortened < MAX_END_STEPS && size > smallest()) {
            --size;
            ++shortened;
          } else {
            downward = false;
            size *= 2;
          }
          break;
        case Verdict::Short: {
          std::optional<size_t> up = firstEndingAt(size + 1, w_.content->spans.front().end, keep);
          if (!up) return Step::Wait;
          size = *up;
          downward = false;
          break;
        }
        case Verdict::Split: {
          const RecordSpan span = *cutSpan(t.end);
          if (downward && size > smallest()) {
            std::optional<size_t> down = lastEndingBy(smallest(), size - 1, span.start);
            if (down && tryCut(*down).end > decoded_) {
              size = *down;
              break;
            }
          }
          // No shorter block ends before the record: take it in whole.
          downward = false;
          std::optional<size_t> up = firstEndingAt(size + 1, span.end, keep);
          if (!up) return Step::Wait;
          size = *up;
          break;
        }
      }
    }
  }

  // Blocks as usual to the end, the last one checked for lost output.
  bool cutRestAsUsual() {
    while (available() > want() + STREAM_END_GUARD) {
      if (cutInner(STREAM_END_GUARD) != Step::Cut) return false;
    }
    if (available() > want() && available() - STREAM_END_GUARD >= smallest()) {
      size_t size = available() - STREAM_END_GUARD;
      Trial t = tryCut(size);
      if (judge(t, false) != Verdict::Good) return false;
      commit(size, t.end);
    }
    size_t size = available();
    Trial t = tryCut(size);
    if (judge(t, true) != Verdict::Good) return false;
    commit(size, t.end);
    return true;
  }

  // Tries the rest as [head][last], or as one block when head is 0.
  bool tryEnd(size_t total, size_t head) {
    if (head == 0) {
      Trial t = tryCut(total);
      if (judge(t, true) != Verdict::Good) return false;
      commit(total, t.end);
      return true;
    }
    Trial a = tryCut(head);
    if (judge(a, false) != Verdict::Good) return false;
    Trial b = run(*trial_, *spare_, total - head, false, a.end, head);
    if (judge(b, true) != Verdict::Good) return false;
    commit(head, a.end);
    std::swap(trial_, spare_);
    commit(total - head, b.end);
    return true;
  }

  // The rest as its last one or two blocks: first with the head within
  // blockSize and the last block growing (a few lengths in steps of one,
  // then doubling), then as one block, then with longer heads.
  bool cutEnd() {
    size_t total = available();
    // The head block holds at least a PerFile stream's record.
    size_t minHead = smallest();
    if (first_ && recordInFirstBlock_ && !w_.content->spans.empty()) {
      std::optional<size_t> up = firstEndingAt(smallest(), w_.content->spans.front().end, 1);
      if (up) minHead = *up;
    }
    size_t maxHead = std::min(std::max(want(), minHead), total - 1);
    std::vector<size_t> heads;
    if (total <= want()) heads.push_back(0);
    for (size_t head = maxHead; head >= minHead && maxHead - head < MAX_END_STEPS; --head) {
      heads.push_back(head);
      if (head == 0) break;
    }
    for (size_t last = (total - maxHead) * 2; last < total - minHead; last *= 2) {
      heads.push_back(total - last);
    }
    if (total > want()) heads.push_back(0);
    for (size_t head = maxHead + 1; head < total && head <= maxHead + MAX_END_STEPS; ++head) {
      heads.push_back(head);
    }
    for (size_t head : heads) {
      if (head != 0 && head < minHead) continue;
      if (tryEnd(total, head)) return true;
    }
    return w_.fail(
        "cannot end an LZMA stream so that the reader decodes all of it; "
        "write streams with an end marker");
  }

  Writing &w_;
  bool recordInFirstBlock_;
  std::string pending_;
  size_t used_ = 0;
  bool first_ = true;
  uint64_t decoded_;
  std::vector<Queued> queue_;
  std::unique_ptr<DecoderState> committed_ = std::make_unique<DecoderState>();
  std::unique_ptr<DecoderState> committedCopy_ = std::make_unique<DecoderState>();
  std::unique_ptr<DecoderState> trial_ = std::make_unique<DecoderState>();
  std::unique_ptr<DecoderState> spare_ = std::make_unique<DecoderState>();
};

struct EncoderInput {
  ISeqInStream stream;
  Writing *w;
  bool withinFile;
};

struct EncoderOutput {
  ISeqOutStream stream;
  StreamCutter *cutter;
};

SRes readContent(void *p, void *buffer, size_t *size) {
  auto *in = static_cast<EncoderInput *>(p);
  *size = in->w->content->read(static_cast<uint8_t *>(buffer), *size, in->withinFile);
  return in->w->content->failed() ? SZ_ERROR_READ : SZ_OK;
}

size_t writeCompressed(void *p, const void *buffer, size_t size) {
  auto *out = static_cast<EncoderOutput *>(p);
  return out->cutter->append(static_cast<const uint8_t *>(buffer), size) ? size : 0;
}

uint64_t totalContent(const Catalog &catalog) {
  uint64_t total = 0;
  for (size_t index : catalog.files) {
    const CatalogItem &item = catalog.items[index];
    total +=
        fileDataRecord(item.id, item.parentId, item.name, static_cast<int64_t>(item.size)).size() +
        item.size;
  }
  return total;
}

// One stream over what the content stream gives (the whole content, or the
// current file).
bool encodeStream(Writing &w, bool perFile, uint64_t expectedSize) {
  StreamCutter cutter(w, perFile);
  CLzmaEncHandle encoder = LzmaEnc_Create(heapAllocator());
  if (!encoder) return w.fail("no memory for the LZMA encoder");
  CLzmaEncProps props = encoderProps(settingsFor(w.options, expectedSize));
  Byte header[LZMA_PROPS];
  SizeT headerSize = LZMA_PROPS;
  SRes res = LzmaEnc_SetProps(encoder, &props);
  if (res == SZ_OK) res = LzmaEnc_WriteProperties(encoder, header, &headerSize);
  if (res == SZ_OK && !cutter.append(header, headerSize)) res = SZ_ERROR_WRITE;
  EncoderInput in{{readContent}, &w, perFile};
  EncoderOutput out{{writeCompressed}, &cutter};
  if (res == SZ_OK) {
    res =
        LzmaEnc_Encode(encoder, &out.stream, &in.stream, nullptr, heapAllocator(), heapAllocator());
  }
  LzmaEnc_Destroy(encoder, heapAllocator(), heapAllocator());
  if (res != SZ_OK)
    return w.fail(w.content->failed() ? w.content->error() : "LZMA encoding failed");
  return cutter.finish();
}

}  // namespace

bool writeStreams(Writing &w) {
  if (w.content->finished()) return true;
  if (w.options.streams == LzmaStreams::Solid) {
    return encodeStream(w, false, totalContent(w.catalog));
  }
  while (!w.content->finished()) {
    if (!encodeStream(w, true, w.content->currentFileLength())) return false;
    w.decoded = w.content->position();
    w.content->nextFile();
  }
  return true;
}

}  // namespace b1writer::detail
