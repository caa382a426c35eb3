#include "data/data_block_reader.h"

#include <algorithm>
#include <cstring>

#include "archive/cb1.h"
#include "volume/numbers.h"
#include "volume/segment_file.h"

namespace b1 {
namespace {

// Bytes after a block's stored bytes: the suffix number (at least one byte)
// and four suffix bytes.
constexpr int64_t SUFFIX_BYTES = 4;
constexpr int64_t SMALLEST_SUFFIX = 1 + SUFFIX_BYTES;
constexpr int32_t LZMA_PROPERTY_BYTES = 5;
// First capacity of the cache for a block whose decoded size is not known.
constexpr uint64_t CACHE_FIRST_CAPACITY = 64u << 10;

constexpr uint64_t STREAM_START_BIT = 1;

bool IsLzma(int32_t method) {
  return method == BLOCK_LZMA || method == BLOCK_LZMA_CONTINUED;
}

bool IsBlockMethod(int32_t method) {
  return method == BLOCK_STORED || IsLzma(method) || method == BLOCK_EMPTY;
}

uint64_t RunKey(int64_t offset) {
  return static_cast<uint64_t>(offset) << 1;
}

int64_t RunOffset(uint64_t element) {
  return static_cast<int64_t>(element >> 1);
}

// Takes the decoded bytes of a replayed block and drops them.
class DiscardSink final : public BlockSink {
 public:
  int32_t Accept(const uint8_t *, uint32_t) override { return OVERR_OK; }
};

}  // namespace

// Keeps a block's decoded bytes in the cache while they fit, and hands them
// to the caller's sink as the caching mode says.
class DataBlockReader::FillingSink final : public BlockSink {
 public:
  FillingSink(DataBlockReader &reader, BlockSink &sink, Caching caching)
      : reader_(reader), sink_(sink), caching_(caching), keeping_(caching != Caching::None) {}

  int32_t Accept(const uint8_t *bytes, uint32_t count) override {
    if (keeping_) {
      if (reader_.Append(bytes, count)) {
        return caching_ == Caching::Tee ? sink_.Accept(bytes, count) : OVERR_OK;
      }
      keeping_ = false;
      if (caching_ == Caching::Spill && reader_.cacheSize_ > 0) {
        const int32_t code =
            sink_.Accept(reader_.cacheBytes_, static_cast<uint32_t>(reader_.cacheSize_));
        if (code != OVERR_OK) {
          return code;
        }
      }
    }
    return sink_.Accept(bytes, count);
  }

  // Stored bytes that the cache keeps are read straight into it.
  uint8_t *Place(uint32_t count) override {
    if (!keeping_ || reader_.cacheSize_ + count > reader_.fillLimit_ ||
        reader_.cacheSize_ + count > reader_.cacheCapacity_) {
      return nullptr;
    }
    return reader_.cacheBytes_ + reader_.cacheSize_;
  }

  bool kept() const { return keeping_; }

 private:
  DataBlockReader &reader_;
  BlockSink &sink_;
  Caching caching_;
  bool keeping_;
};

DataBlockReader::~DataBlockReader() {
  if (cacheBytes_ != nullptr) {
    HostAllocator *allocator = Allocator();
    allocator->release(allocator, cacheBytes_);
  }
}

HostAllocator *DataBlockReader::Allocator() const {
  return &archive_->context->host->allocator;
}

CachedBlock DataBlockReader::Cached(int32_t volume, int64_t offset) const {
  CachedBlock cached;
  if (cacheValid_ && cacheBlock_.volume == volume && cacheBlock_.offset == offset) {
    cached.found = true;
    cached.bytes = cacheBytes_;
    cached.block = cacheBlock_;
  }
  return cached;
}

void DataBlockReader::ReadFraming(CSegmentFile &volume, DataBlock &block) {
  InputStream *stream = volume.stream;
  stream->seek(stream, block.offset, B1_SEEK_SET);
  block.method = volume.ReadNumber32(stream);
  block.storedSize = block.method == NULL_NUMBER ? 0 : volume.ReadNumber32(stream);
  if (block.method == NULL_NUMBER && FollowsLastDecoded(block.volume, block.offset)) {
    afterLast_.volume = block.volume + 1;
    afterLast_.offset = VOLUME_HEAD_SIZE;
  }
}

int32_t DataBlockReader::Decode(CSegmentFile &volume, DataBlock &block, BlockSink &sink,
                                Caching caching, Continuation continuation) {
  const bool lzma = IsLzma(block.method);
  // Whether the block decodes as its stream, decoded along the run from its
  // start, gives it: always for a block that starts a stream or none.
  bool canonical = true;
  if (block.method == BLOCK_LZMA_CONTINUED) {
    const int32_t prepared = PrepareContinued(volume, block, continuation, canonical);
    if (prepared != OVERR_OK) {
      return prepared;
    }
  }
  if (lzma) {
    position_.known = false;  // until the block is known to be decoded
    afterLast_.known = false;
    lastLzma_.known = false;
  }
  if (caching != Caching::None) {
    BeginFill(block);
  }
  FillingSink filling(*this, sink, caching);
  InputStream *stream = volume.stream;
  uint64_t decodedSize = 0;
  const int32_t result =
      volume.decoder->DecodeBlock(block.method, block.storedSize, stream, filling, &decodedSize);
  if (result != OVERR_OK) {
    return result;
  }
  volume.ReadNumber(stream);
  stream->seek(stream, SUFFIX_BYTES, B1_SEEK_CUR);
  block.nextOffset = stream->tell(stream);
  block.decodedSize = decodedSize;
  if (filling.kept()) {
    Commit(block, canonical);
  }
  if (lzma) {
    NoteDecoded(block, canonical);
  } else {
    StepOver(block);
  }
  return OVERR_OK;
}

bool DataBlockReader::DecoderStandsBefore(const DataBlock &block) {
  if (!IsLzma(block.method)) {
    return false;
  }
  if (FollowsLastDecoded(block.volume, block.offset)) {
    return true;
  }
  RunPlace place;
  return FindLzmaBlock(block.volume, block.offset, place) && StandsBefore(place);
}

void DataBlockReader::NotePassed(const DataBlock &block) {
  if (!IsLzma(block.method)) {
    StepOver(block);
  }
}

// An LZMA block's cached bytes are those of its canonical decoding; and
// when the entry runs on into the blocks after it, the decoder must still
// hold the state that decoding left, or those blocks would continue
// something else (or, outside the runs, could not be continued at all).
bool DataBlockReader::CacheServes(const DataBlock &block, bool entryEndsInIt) const {
  if (!IsLzma(block.method)) {
    return true;
  }
  if (!cacheCanonical_) {
    return false;
  }
  return entryEndsInIt ||
         (lastLzma_.known && lastLzma_.volume == block.volume && lastLzma_.offset == block.offset);
}

// ------------------------------------------------------------ run index

DataBlockReader::VolumeRun &DataBlockReader::Run(int32_t volume) {
  if (runs_.size() < archive_->volumes.size()) {
    runs_.resize(archive_->volumes.size());
  }
  VolumeRun &run = runs_[static_cast<size_t>(volume - 1)];
  if (!run.built) {
    BuildRun(volume, run);
  }
  return run;
}

// Walks the framing of the volume's blocks from VOLUME_HEAD_SIZE on, seeking
// over the stored bytes, and lists the LZMA blocks.
void DataBlockReader::BuildRun(int32_t volume, VolumeRun &run) {
  CSegmentFile &segment = *archive_->volumes[static_cast<size_t>(volume - 1)];
  InputStream *stream = segment.stream;
  const RecordPointer &catalog = archive_->catalogLocation;
  const int64_t catalogOffset = catalog.volume == volume ? catalog.blockOffset : -1;
  const int64_t volumeEnd = segment.volumeSize;
  std::vector<uint64_t> blocks;
  int64_t offset = VOLUME_HEAD_SIZE;
  while (offset != catalogOffset && offset < volumeEnd) {
    stream->seek(stream, offset, B1_SEEK_SET);
    const int32_t method = segment.ReadNumber32(stream);
    if (!IsBlockMethod(method)) {
      break;
    }
    // The same framing that the decoder refuses ends the run; an empty
    // block has no stored bytes, whatever its size says.
    const int32_t storedSize = segment.ReadNumber32(stream);
    if ((method != BLOCK_EMPTY && storedSize < 0) ||
        (method == BLOCK_LZMA && storedSize < LZMA_PROPERTY_BYTES)) {
      break;
    }
    // A block whose stored bytes are all there decodes when it is read in
    // sequence, so it belongs to the run even when its suffix is cut off by
    // the end of the volume; that ends the run.
    const int64_t storedEnd = stream->tell(stream) + (method == BLOCK_EMPTY ? 0 : storedSize);
    if (storedEnd > volumeEnd) {
      break;
    }
    if (IsLzma(method)) {
      blocks.push_back(RunKey(offset) | (method == BLOCK_LZMA ? STREAM_START_BIT : 0));
    }
    stream->seek(stream, storedEnd, B1_SEEK_SET);
    segment.ReadNumber(stream);
    stream->seek(stream, SUFFIX_BYTES, B1_SEEK_CUR);
    const int64_t next = stream->tell(stream);
    if (next <= offset) {
      break;
    }
    offset = next;
    if (storedEnd + SMALLEST_SUFFIX > volumeEnd) {
      break;
    }
  }
  run.lzmaBlocks.swap(blocks);
  run.end = offset;
  run.built = true;
}

bool DataBlockReader::FindLzmaBlock(int32_t volume, int64_t offset, RunPlace &place) {
  if (volume < 1 || static_cast<size_t>(volume) > archive_->volumes.size() || offset < 0) {
    return false;
  }
  const std::vector<uint64_t> &blocks = Run(volume).lzmaBlocks;
  const auto found = std::lower_bound(blocks.begin(), blocks.end(), RunKey(offset));
  if (found == blocks.end() || RunOffset(*found) != offset) {
    return false;
  }
  place.volume = volume;
  place.index = static_cast<size_t>(found - blocks.begin());
  return true;
}

// The decoder's position as a place in the runs: the first LZMA block it
// has not decoded (which may be one past the last of its volume's run).
bool DataBlockReader::PositionPlace(RunPlace &place) {
  if (!position_.known) {
    return false;
  }
  const VolumeRun &run = Run(position_.volume);
  if (position_.offset > run.end) {
    return false;
  }
  const auto next =
      std::lower_bound(run.lzmaBlocks.begin(), run.lzmaBlocks.end(), RunKey(position_.offset));
  place.volume = position_.volume;
  place.index = static_cast<size_t>(next - run.lzmaBlocks.begin());
  return true;
}

// True when no LZMA block lies between the decoder's position and `place`:
// in the same volume, or at the end of an earlier volume's run with only
// volumes without LZMA blocks between.
bool DataBlockReader::StandsBefore(const RunPlace &place) {
  RunPlace at;
  if (!PositionPlace(at)) {
    return false;
  }
  if (at.volume == place.volume) {
    return at.index == place.index;
  }
  if (at.volume > place.volume || place.index != 0 ||
      at.index != Run(at.volume).lzmaBlocks.size()) {
    return false;
  }
  for (int32_t volume = at.volume + 1; volume < place.volume; ++volume) {
    if (!Run(volume).lzmaBlocks.empty()) {
      return false;
    }
  }
  return true;
}

// The nearest BLOCK_LZMA before `place`, in its volume's run or in the runs
// of earlier volumes.
bool DataBlockReader::FindStreamStart(const RunPlace &place, RunPlace &start) {
  int32_t volume = place.volume;
  size_t index = place.index;
  for (;;) {
    while (index == 0) {
      if (--volume < 1) {
        return false;
      }
      index = Run(volume).lzmaBlocks.size();
    }
    --index;
    if ((Run(volume).lzmaBlocks[index] & STREAM_START_BIT) != 0) {
      start.volume = volume;
      start.index = index;
      return true;
    }
  }
}

namespace {

bool Before(size_t volumeA, size_t indexA, size_t volumeB, size_t indexB) {
  return volumeA < volumeB || (volumeA == volumeB && indexA < indexB);
}

}  // namespace

// Decodes, with their output dropped, the LZMA blocks of `target`'s stream
// before it: from the block that started the stream, or from the decoder's
// position when that lies in between.
int32_t DataBlockReader::Replay(const RunPlace &target) {
  RunPlace start;
  if (!FindStreamStart(target, start)) {
    return OVERR_BAD_INPUT;
  }
  RunPlace from = start;
  RunPlace at;
  if (PositionPlace(at) && Before(start.volume, start.index, at.volume, at.index) &&
      !Before(target.volume, target.index, at.volume, at.index)) {
    from = at;
  }
  position_.known = false;
  afterLast_.known = false;
  lastLzma_.known = false;
  DiscardSink discard;
  while (Before(from.volume, from.index, target.volume, target.index)) {
    const std::vector<uint64_t> &blocks = Run(from.volume).lzmaBlocks;
    if (from.index >= blocks.size()) {
      ++from.volume;
      from.index = 0;
      continue;
    }
    CSegmentFile &segment = *archive_->volumes[static_cast<size_t>(from.volume - 1)];
    DataBlock block;
    block.volume = from.volume;
    block.offset = RunOffset(blocks[from.index]);
    ReadFraming(segment, block);
    uint64_t decodedSize = 0;
    if (segment.decoder->DecodeBlock(block.method, block.storedSize, segment.stream, discard,
                                     &decodedSize) != OVERR_OK) {
      return OVERR_BAD_INPUT;
    }
    ++from.index;
  }
  position_.known = true;
  position_.volume = target.volume;
  position_.offset = RunOffset(Run(target.volume).lzmaBlocks[target.index]);
  afterLast_ = position_;
  return OVERR_OK;
}

// Brings the decoder to the state a continued block needs. Along the run
// the state is the canonical one: the decoder stands before the block, or
// its stream is replayed up to it. A block outside every run continues the
// block decoded right before it, which only the extraction that decoded
// that block may rely on (`InSequence`); it is then not canonical.
// Building a run index and replaying move the volume stream: it is put back
// at the block's stored bytes.
int32_t DataBlockReader::PrepareContinued(CSegmentFile &volume, const DataBlock &block,
                                          Continuation continuation, bool &canonical) {
  InputStream *stream = volume.stream;
  const int64_t storedBytes = stream->tell(stream);
  RunPlace target;
  const bool inRun = FindLzmaBlock(block.volume, block.offset, target);
  int32_t result = OVERR_BAD_INPUT;
  canonical = false;
  if (inRun && StandsBefore(target)) {
    canonical = true;
    result = OVERR_OK;
  } else if (continuation == Continuation::InSequence &&
             FollowsLastDecoded(block.volume, block.offset)) {
    result = OVERR_OK;
  } else if (inRun) {
    result = Replay(target);
    canonical = result == OVERR_OK;
  }
  stream->seek(stream, storedBytes, B1_SEEK_SET);
  return result;
}

bool DataBlockReader::FollowsLastDecoded(int32_t volume, int64_t offset) const {
  return afterLast_.known && afterLast_.volume == volume && afterLast_.offset == offset;
}

// After an LZMA block the decoder stands before the block that follows it;
// within a run, also before the run's next LZMA block. A block outside
// every run is continued only by the block right after it.
void DataBlockReader::NoteDecoded(const DataBlock &block, bool canonical) {
  afterLast_.known = true;
  afterLast_.volume = block.volume;
  afterLast_.offset = block.nextOffset;
  lastLzma_.known = true;
  lastLzma_.volume = block.volume;
  lastLzma_.offset = block.offset;
  RunPlace place;
  if (canonical && FindLzmaBlock(block.volume, block.offset, place)) {
    position_ = afterLast_;
  }
}

// A stored or empty block leaves the decoder as it is.
void DataBlockReader::StepOver(const DataBlock &block) {
  if (FollowsLastDecoded(block.volume, block.offset)) {
    afterLast_.offset = block.nextOffset;
  }
}

// ---------------------------------------------------------------- cache

void DataBlockReader::BeginFill(const DataBlock &block) {
  cacheValid_ = false;
  cacheSize_ = 0;
  const uint64_t storedSize = static_cast<uint64_t>(std::max(block.storedSize, 0));
  if (block.method == BLOCK_STORED) {
    // Decodes to exactly its stored size: kept whole or not at all.
    fillLimit_ = storedSize <= BLOCK_CACHE_LIMIT ? storedSize : 0;
    Reserve(fillLimit_);
  } else {
    fillLimit_ = std::min(std::max(storedSize * BLOCK_CACHE_EXPANSION, BLOCK_CACHE_SMALL_LIMIT),
                          BLOCK_CACHE_LIMIT);
  }
}

bool DataBlockReader::Append(const uint8_t *bytes, uint32_t count) {
  const uint64_t needed = cacheSize_ + count;
  if (needed > fillLimit_ || !Reserve(needed)) {
    return false;
  }
  // Bytes read into the place the cache offered are already there.
  if (count > 0 && bytes != cacheBytes_ + cacheSize_) {
    std::memcpy(cacheBytes_ + cacheSize_, bytes, count);
  }
  cacheSize_ = needed;
  return true;
}

// Grows the cache buffer to hold `needed` bytes, keeping what it holds.
bool DataBlockReader::Reserve(uint64_t needed) {
  if (needed <= cacheCapacity_) {
    return true;
  }
  uint64_t capacity = std::max({needed, cacheCapacity_ * 2, CACHE_FIRST_CAPACITY});
  capacity = std::max(std::min(capacity, fillLimit_), needed);
  HostAllocator *allocator = Allocator();
  auto *grown =
      static_cast<uint8_t *>(allocator->allocate(allocator, static_cast<uint32_t>(capacity)));
  if (grown == nullptr) {
    return false;
  }
  if (cacheBytes_ != nullptr) {
    std::memcpy(grown, cacheBytes_, cacheSize_);
    allocator->release(allocator, cacheBytes_);
  }
  cacheBytes_ = grown;
  cacheCapacity_ = capacity;
  return true;
}

void DataBlockReader::Commit(const DataBlock &block, bool canonical) {
  cacheBlock_ = block;
  cacheBlock_.decodedSize = cacheSize_;
  cacheValid_ = true;
  cacheCanonical_ = canonical;
}

}  // namespace b1
