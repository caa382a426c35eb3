// CSegmentFile::ReadEntryData: delivers the part of a file entry's data that
// one volume holds.
//
// The entry's first block is decoded once into the archive's block cache
// (or taken from it when the previous extraction left it there), its file
// data record is stepped over in memory, and the bytes after it go straight
// to the output; the following blocks are decoded straight to the output.
// A first block too large for the cache is decoded into the host's scratch
// stream and read from there; a first block with no file data record at
// the entry's record offset is handled wholly through the scratch stream.
#include <algorithm>

#include "archive/cb1.h"
#include "data/data_block_reader.h"
#include "volume/numbers.h"
#include "volume/segment_file.h"

namespace b1 {
namespace {

// The scratch stream's writes are split into pieces of at most this size.
constexpr uint32_t SCRATCH_WRITE_MAX = 1u << 20;
constexpr int32_t METHOD_MAX = BLOCK_EMPTY;
constexpr int32_t TAG_ONE_NUMBER = 0;
constexpr int32_t TAG_TWO_NUMBERS_FIRST = 1;
constexpr int32_t TAG_TWO_NUMBERS_LAST = 2;

// Writes entry bytes to the output in pieces of 1 to OUTPUT_WRITE_MAX bytes,
// never more than `limit` bytes in all.
class OutputSink final : public BlockSink {
 public:
  OutputSink(InputStream *output, int64_t limit)
      : output_(output), room_(limit > 0 ? static_cast<uint64_t>(limit) : 0) {}

  int32_t Accept(const uint8_t *bytes, uint32_t count) override {
    Deliver(bytes, count);
    return OVERR_OK;
  }

  void Deliver(const uint8_t *bytes, uint64_t count) {
    uint64_t left = std::min(count, room_);
    room_ -= left;
    while (left > 0) {
      const uint64_t piece = std::min<uint64_t>(left, OUTPUT_WRITE_MAX);
      output_->write(output_, bytes, static_cast<int32_t>(piece));
      bytes += piece;
      left -= piece;
    }
  }

 private:
  InputStream *output_;
  uint64_t room_;
};

// Appends bytes to the scratch stream.
class ScratchSink final : public BlockSink {
 public:
  explicit ScratchSink(InputStream *scratch) : scratch_(scratch) {}

  int32_t Accept(const uint8_t *bytes, uint32_t count) override {
    while (count > 0) {
      const uint32_t piece = std::min(count, SCRATCH_WRITE_MAX);
      scratch_->write(scratch_, bytes, static_cast<int32_t>(piece));
      bytes += piece;
      count -= piece;
    }
    return OVERR_OK;
  }

 private:
  InputStream *scratch_;
};

// The host's scratch stream for one call: obtained and opened once, and
// destroyed when the call ends, however it ends.
class ScratchStream {
 public:
  explicit ScratchStream(HostContext *host) : stream_(host->openStream(host, nullptr, "a+")) {
    if (stream_ != nullptr) {
      stream_->open(stream_);
    }
  }
  ~ScratchStream() {
    if (stream_ != nullptr) {
      stream_->destroy(stream_);
    }
  }
  ScratchStream(const ScratchStream &) = delete;
  ScratchStream &operator=(const ScratchStream &) = delete;

  InputStream *get() const { return stream_; }

 private:
  InputStream *stream_;
};

bool IsTwoNumberTag(int32_t tag) {
  return tag >= TAG_TWO_NUMBERS_FIRST && tag <= TAG_TWO_NUMBERS_LAST;
}

// Where the entry's bytes start in its first block: after the file data
// record at `recordOffset`, or nowhere when no such record stands there.
struct RecordScan {
  bool found = false;
  uint64_t dataPosition = 0;
};

// Steps over a string in memory, cut at the end as ParseString cuts it.
void SkipString(const uint8_t *&cursor, const uint8_t *end) {
  const auto length = static_cast<uint32_t>(ParseNumber32(cursor, end));
  cursor += std::min<uint64_t>(length, static_cast<uint64_t>(end - cursor));
}

// Steps over the file data record in a block's decoded bytes: type, id,
// parent id, name, tagged fields (to NULL_NUMBER or the block's end), size.
RecordScan ScanRecord(const uint8_t *bytes, uint64_t size, int32_t recordOffset) {
  RecordScan scan;
  if (recordOffset < 0 || static_cast<uint64_t>(recordOffset) >= size) {
    return scan;
  }
  const uint8_t *cursor = bytes + recordOffset;
  const uint8_t *end = bytes + size;
  if (ParseNumber32(cursor, end) != RECORD_FILE_DATA) {
    return scan;
  }
  ParseNumber(cursor, end);
  ParseNumber(cursor, end);
  SkipString(cursor, end);
  while (cursor < end) {
    const int32_t tag = ParseNumber32(cursor, end);
    if (tag == NULL_NUMBER) {
      break;
    }
    if (tag == TAG_ONE_NUMBER) {
      ParseNumber(cursor, end);
    } else if (IsTwoNumberTag(tag)) {
      ParseNumber(cursor, end);
      ParseNumber(cursor, end);
    }
  }
  ParseNumber(cursor, end);
  scan.found = true;
  scan.dataPosition = static_cast<uint64_t>(cursor - bytes);
  return scan;
}

// The same in the scratch stream. Nothing is allocated, so a refused
// allocation cannot leave the name's bytes unread.
void SkipString(CSegmentFile &volume, InputStream *scratch, int64_t end) {
  const auto length = static_cast<uint32_t>(volume.ReadNumber32(scratch));
  if (length == 0) {
    return;
  }
  const int64_t position = scratch->tell(scratch);
  const int64_t after = std::min<int64_t>(position + length, end);
  scratch->seek(scratch, std::max(after, position), B1_SEEK_SET);
}

// The same over the scratch stream, which holds exactly the block's bytes.
RecordScan ScanRecordInScratch(CSegmentFile &volume, InputStream *scratch, uint64_t size,
                               int32_t recordOffset) {
  RecordScan scan;
  if (recordOffset < 0 || static_cast<uint64_t>(recordOffset) >= size) {
    return scan;
  }
  const int64_t end = static_cast<int64_t>(size);
  scratch->seek(scratch, recordOffset, B1_SEEK_SET);
  if (Low32(volume.ReadNumber(scratch)) != RECORD_FILE_DATA) {
    return scan;
  }
  volume.ReadNumber(scratch);
  volume.ReadNumber(scratch);
  SkipString(volume, scratch, end);
  while (scratch->tell(scratch) < end) {
    const int32_t tag = Low32(volume.ReadNumber(scratch));
    if (tag == NULL_NUMBER) {
      break;
    }
    if (tag == TAG_ONE_NUMBER) {
      volume.ReadNumber(scratch);
    } else if (IsTwoNumberTag(tag)) {
      volume.ReadNumber(scratch);
      volume.ReadNumber(scratch);
    }
  }
  volume.ReadNumber(scratch);
  scan.found = true;
  scan.dataPosition = static_cast<uint64_t>(std::clamp<int64_t>(scratch->tell(scratch), 0, end));
  return scan;
}

// Copies `amount` bytes from `position` of the scratch stream to the
// output. The scratch stream holds at least that many bytes there, so a
// seek that fails or a read that ends early is the scratch stream failing:
// reported, never passed off as the end of the entry.
int32_t CopyFromScratch(InputStream *scratch, int64_t position, int64_t amount,
                        OutputSink &output) {
  if (amount <= 0) {
    return OVERR_OK;
  }
  if (scratch->seek(scratch, position, B1_SEEK_SET) == 0) {
    return OVERR_NO_TEMP_STREAM;
  }
  uint8_t buffer[OUTPUT_WRITE_MAX];
  while (amount > 0) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(amount, OUTPUT_WRITE_MAX));
    const int32_t got = scratch->read(scratch, buffer, want);
    if (got <= 0) {
      return OVERR_NO_TEMP_STREAM;
    }
    // A read never fills more than was asked, whatever it reports.
    const int32_t count = std::min(want, got);
    output.Deliver(buffer, static_cast<uint64_t>(count));
    amount -= count;
  }
  return OVERR_OK;
}

// One call of ReadEntryData.
class EntryDataCall {
 public:
  EntryDataCall(CSegmentFile &volume, DataBlockReader &reader, const Entry &entry,
                int64_t &decodedCount, InputStream *output, InputStream *scratch)
      : volume_(volume),
        reader_(reader),
        entry_(entry),
        decodedCount_(decodedCount),
        startCount_(decodedCount),
        output_(output, entry.size - decodedCount),
        scratch_(scratch),
        scratchSink_(scratch) {}

  int32_t Run(int32_t &phase) {
    int64_t next = VOLUME_HEAD_SIZE;
    if (phase != PHASE_DATA_BLOCKS) {
      const int64_t offset =
          phase == PHASE_AT_RECORD ? entry_.recordPointer.blockOffset : VOLUME_HEAD_SIZE;
      bool runEnded = false;
      const int32_t result = FirstBlock(offset, next, runEnded);
      if (result != OVERR_OK) {
        return result;
      }
      if (runEnded) {
        phase = PHASE_RECORD_IN_NEXT_VOLUME;
        return OVERR_OK;
      }
      phase = PHASE_DATA_BLOCKS;
    }
    const int32_t result = FollowingBlocks(next);
    if (result != OVERR_OK) {
      return result;
    }
    if (gathering_) {
      const int64_t amount = std::min(decodedCount_, entry_.size - startCount_);
      return CopyFromScratch(scratch_, 0, amount, output_);
    }
    return OVERR_OK;
  }

 private:
  // Decodes (or takes from the cache) the entry's first block, steps over
  // the file data record and delivers the bytes after it.
  int32_t FirstBlock(int64_t offset, int64_t &next, bool &runEnded) {
    if (offset < 0) {
      return OVERR_BAD_INPUT;  // no block starts before the volume
    }
    const int32_t recordOffset = entry_.recordPointer.recordOffset;
    CachedBlock cached = reader_.Cached(volume_.volumeNumber, offset);
    RecordScan scan;
    if (cached.found) {
      scan = ScanRecord(cached.bytes, cached.block.decodedSize, recordOffset);
      if (!reader_.CacheServes(cached.block, EndsIn(cached.block, scan))) {
        cached.found = false;
      }
    }
    bool inScratch = false;
    if (cached.found) {
      reader_.NotePassed(cached.block);
    } else {
      DataBlock block;
      block.volume = volume_.volumeNumber;
      block.offset = offset;
      reader_.ReadFraming(volume_, block);
      if (block.method == NULL_NUMBER) {
        runEnded = true;
        return OVERR_OK;
      }
      if (reader_.Decode(volume_, block, scratchSink_, DataBlockReader::Caching::Spill,
                         DataBlockReader::Continuation::FromRun) != OVERR_OK) {
        return OVERR_BAD_INPUT;
      }
      cached = reader_.Cached(volume_.volumeNumber, offset);
      inScratch = !cached.found;
      if (inScratch) {
        cached.block = block;
      }
      scan = inScratch ? ScanRecordInScratch(volume_, scratch_, block.decodedSize, recordOffset)
                       : ScanRecord(cached.bytes, block.decodedSize, recordOffset);
    }
    const DataBlock &block = cached.block;
    next = block.nextOffset;
    if (!scan.found) {
      // The block's bytes from its start, counted only with what follows.
      gathering_ = true;
      if (!inScratch) {
        scratchSink_.Accept(cached.bytes, static_cast<uint32_t>(block.decodedSize));
      }
      return OVERR_OK;
    }
    const uint64_t dataBytes = block.decodedSize - scan.dataPosition;
    decodedCount_ = static_cast<int64_t>(dataBytes);
    if (inScratch) {
      // Only what the entry still needs is read back.
      const int64_t wanted = std::min(static_cast<int64_t>(dataBytes), entry_.size - startCount_);
      return CopyFromScratch(scratch_, static_cast<int64_t>(scan.dataPosition), wanted, output_);
    } else {
      output_.Deliver(cached.bytes + scan.dataPosition, dataBytes);
    }
    return OVERR_OK;
  }

  // The blocks after the first, up to the entry's size or the end of the
  // volume's run.
  int32_t FollowingBlocks(int64_t next) {
    // Scanning the first block for its record may have left the scratch
    // stream anywhere: the following blocks go after all of its bytes.
    if (gathering_ && scratch_->seek(scratch_, 0, B1_SEEK_END) == 0) {
      return OVERR_NO_TEMP_STREAM;
    }
    BlockSink &sink = gathering_ ? static_cast<BlockSink &>(scratchSink_) : output_;
    while (decodedCount_ < entry_.size) {
      const CachedBlock cached = reader_.Cached(volume_.volumeNumber, next);
      DataBlock block;
      const bool endsIn =
          decodedCount_ + static_cast<int64_t>(cached.block.decodedSize) >= entry_.size;
      if (cached.found && !reader_.DecoderStandsBefore(cached.block) &&
          reader_.CacheServes(cached.block, endsIn)) {
        block = cached.block;
        reader_.NotePassed(block);
        if (block.decodedSize > 0) {
          sink.Accept(cached.bytes, static_cast<uint32_t>(block.decodedSize));
        }
      } else {
        block.volume = volume_.volumeNumber;
        block.offset = next;
        reader_.ReadFraming(volume_, block);
        if (block.method == NULL_NUMBER) {
          break;
        }
        if (block.method > METHOD_MAX) {
          return OVERR_BAD_INPUT;
        }
        if (reader_.Decode(volume_, block, sink, CachingFor(block),
                           DataBlockReader::Continuation::InSequence) != OVERR_OK) {
          return OVERR_BAD_INPUT;
        }
      }
      decodedCount_ += static_cast<int64_t>(block.decodedSize);
      next = block.nextOffset;
    }
    return OVERR_OK;
  }

  // Whether the entry's bytes end inside its first block: the file data
  // record was found there and enough bytes follow it.
  bool EndsIn(const DataBlock &block, const RecordScan &scan) const {
    return scan.found &&
           static_cast<int64_t>(block.decodedSize - scan.dataPosition) >= entry_.size - startCount_;
  }

  // A block that the entry's data runs past is not kept: only the block
  // where it ends can be the next entry's first block. A stored block's size
  // is known; an LZMA block while more than the cache holds is still to come
  // either ends inside the entry or decodes to more than the cache takes.
  DataBlockReader::Caching CachingFor(const DataBlock &block) const {
    const int64_t remaining = entry_.size - decodedCount_;
    if (block.method == BLOCK_STORED && block.storedSize < remaining) {
      return DataBlockReader::Caching::None;
    }
    if (remaining > static_cast<int64_t>(BLOCK_CACHE_LIMIT)) {
      return DataBlockReader::Caching::None;
    }
    return DataBlockReader::Caching::Tee;
  }

  CSegmentFile &volume_;
  DataBlockReader &reader_;
  const Entry &entry_;
  int64_t &decodedCount_;
  const int64_t startCount_;
  OutputSink output_;
  InputStream *scratch_;
  ScratchSink scratchSink_;
  // No file data record was found: bytes go to the scratch stream and are
  // copied out at the end.
  bool gathering_ = false;
};

}  // namespace

int32_t CSegmentFile::ReadEntryData(int32_t &phase, const Entry &entry, int64_t &decodedCount,
                                    InputStream *output) {
  const ScratchStream scratch(context->host);
  if (scratch.get() == nullptr) {
    return OVERR_NO_TEMP_STREAM;
  }
  if (context->archive == nullptr) {
    return OVERR_GENERAL;
  }
  EntryDataCall call(*this, context->archive->dataBlocks, entry, decodedCount, output,
                     scratch.get());
  return call.Run(phase);
}

}  // namespace b1
