// EntryExtraction: the entry's first block is opened at its record offset,
// the file data record there is stepped over as it is decoded, and the
// bytes after it, then those of the following blocks, go straight to the
// output until the entry's size is reached. The cursor decodes no further
// than that, so the next entry in the same stream goes on from there.
#include "archive/extraction.h"

#include <algorithm>

#include "format/numbers.h"
#include "volume/segment_file.h"

namespace b1 {
namespace {

// Decoded bytes the record scanner asks for at a time.
constexpr uint64_t SCAN_PIECE = 4096;

// The cursor's bytes as a byte source for the record readers. A cursor
// failure ends the source and is kept in `result`.
struct CursorSource {
  StreamCursor &cursor;
  const uint8_t *at = nullptr;
  const uint8_t *end = nullptr;
  int32_t result = OVERR_OK;

  bool Fill(uint64_t want) {
    if (result != OVERR_OK) return false;
    uint64_t count = 0;
    const uint8_t *bytes = nullptr;
    result = cursor.Read(want, bytes, count);
    if (result != OVERR_OK) return false;
    at = bytes;
    end = bytes + count;
    return count > 0;
  }
  bool Take(uint8_t &byte) {
    if (at == end && !Fill(SCAN_PIECE)) return false;
    byte = *at++;
    return true;
  }
  bool AtEnd() { return at == end && !Fill(SCAN_PIECE); }
  uint64_t Skip(uint64_t count) {
    uint64_t passed = 0;
    while (passed < count) {
      if (at == end && !Fill(count - passed)) break;
      const uint64_t step = std::min<uint64_t>(count - passed, static_cast<uint64_t>(end - at));
      at += step;
      passed += step;
    }
    return passed;
  }
  int64_t Number() { return ReadNumberFrom(*this); }
  // What was read ahead goes back to the cursor: it is the entry's data.
  void GiveBack() {
    cursor.Unread(static_cast<uint64_t>(end - at));
    at = end;
  }
};

}  // namespace

void EntryExtraction::Output::Deliver(const uint8_t *bytes, uint64_t count) {
  uint64_t left = std::min(count, room);
  room -= left;
  while (left > 0) {
    const uint64_t piece = std::min<uint64_t>(left, OUTPUT_WRITE_MAX);
    stream->write(stream, bytes, static_cast<int32_t>(piece));
    bytes += piece;
    left -= piece;
  }
}

EntryExtraction::EntryExtraction(StreamCursor &cursor, HostContext *host, const Entry &entry,
                                 InputStream *output)
    : cursor_(cursor), host_(host), entry_(entry), output_(output) {}

EntryExtraction::~EntryExtraction() {
  if (scratch_ != nullptr) scratch_->destroy(scratch_);
}

int32_t EntryExtraction::ReadEntryData(int32_t volume) {
  if (scratch_ == nullptr) {
    scratch_ = host_->openStream(host_, nullptr, "a+");
    if (scratch_ == nullptr) return OVERR_NO_TEMP_STREAM;
    scratch_->open(scratch_);
  }
  const int64_t startCount = decodedCount;
  Output output{output_, static_cast<uint64_t>(std::max<int64_t>(entry_.size - startCount, 0))};
  if (phase != PHASE_DATA_BLOCKS) {
    const int64_t offset =
        phase == PHASE_AT_RECORD ? entry_.recordPointer.blockOffset : VOLUME_HEAD_SIZE;
    if (offset < 0) return OVERR_BAD_INPUT;  // no block starts before the volume
    bool runEnd = false;
    const int32_t first = FirstBlock(BlockPlace{volume, offset}, output, runEnd);
    if (first != OVERR_OK) return first;
    if (runEnd) {
      phase = PHASE_RECORD_IN_NEXT_VOLUME;
      return OVERR_OK;
    }
    phase = PHASE_DATA_BLOCKS;
  }
  const int32_t following = FollowingBlocks(output);
  if (following != OVERR_OK || !gathering_) return following;
  gathering_ = false;
  return CopyGathered(std::min(decodedCount, entry_.size - startCount), output);
}

// Opens the entry's first block at its record offset and steps over the
// file data record there; the bytes after it count towards the entry.
int32_t EntryExtraction::FirstBlock(BlockPlace place, Output &output, bool &runEnd) {
  const int32_t recordOffset = entry_.recordPointer.recordOffset;
  const uint64_t skip = recordOffset > 0 ? static_cast<uint64_t>(recordOffset) : 0;
  if (cursor_.Open(place, skip, runEnd) != OVERR_OK) return OVERR_BAD_INPUT;
  if (runEnd) return OVERR_OK;
  bool found = false;
  if (recordOffset >= 0 && cursor_.Position() == skip) {
    CursorSource source{cursor_};
    found = !source.AtEnd() && SkipFileDataRecord(source);
    if (source.result != OVERR_OK) return OVERR_BAD_INPUT;
    source.GiveBack();
  }
  if (!found) return GatherFirstBlock(place);
  decodedCount = 0;
  return CountedBlockBytes(output);
}

// With no file data record, the first block's bytes from its start come
// first, but only the following blocks count: all of it goes through the
// scratch stream, at most the entry's size of it.
int32_t EntryExtraction::GatherFirstBlock(BlockPlace place) {
  gathering_ = true;
  gatherRoom_ = static_cast<uint64_t>(std::max<int64_t>(entry_.size - decodedCount, 0));
  bool runEnd = false;
  if (cursor_.Open(place, 0, runEnd) != OVERR_OK || runEnd) return OVERR_BAD_INPUT;
  for (;;) {
    const uint8_t *bytes = nullptr;
    uint64_t count = 0;
    if (cursor_.Read(UINT64_MAX, bytes, count) != OVERR_OK) return OVERR_BAD_INPUT;
    if (count == 0) return OVERR_OK;
    Gather(bytes, count);
  }
}

// The blocks after the first, up to the entry's size or the end of the
// volume's run.
int32_t EntryExtraction::FollowingBlocks(Output &output) {
  while (decodedCount < entry_.size) {
    bool runEnd = false;
    if (cursor_.OpenNext(runEnd) != OVERR_OK) return OVERR_BAD_INPUT;
    if (runEnd) break;
    const int32_t result = CountedBlockBytes(output);
    if (result != OVERR_OK) return result;
  }
  return OVERR_OK;
}

// The open block's bytes, counted, until the block ends or the count
// reaches the entry's size: the cursor then stands right after the entry.
int32_t EntryExtraction::CountedBlockBytes(Output &output) {
  while (decodedCount < entry_.size) {
    const uint8_t *bytes = nullptr;
    uint64_t count = 0;
    const auto want = static_cast<uint64_t>(entry_.size - decodedCount);
    if (cursor_.Read(want, bytes, count) != OVERR_OK) return OVERR_BAD_INPUT;
    if (count == 0) break;
    decodedCount += static_cast<int64_t>(count);
    if (gathering_) {
      Gather(bytes, count);
    } else {
      output.Deliver(bytes, count);
    }
  }
  return OVERR_OK;
}

void EntryExtraction::Gather(const uint8_t *bytes, uint64_t count) {
  uint64_t left = std::min(count, gatherRoom_);
  gatherRoom_ -= left;
  while (left > 0) {
    const auto piece = static_cast<int32_t>(std::min<uint64_t>(left, INT32_MAX));
    scratch_->write(scratch_, bytes, piece);
    bytes += piece;
    left -= static_cast<uint64_t>(piece);
  }
}

// Copies `amount` bytes from the start of the scratch stream to the output.
// The scratch stream holds at least that many, so a seek that fails or a
// read that ends early is the scratch stream failing: reported, never
// passed off as the end of the entry.
int32_t EntryExtraction::CopyGathered(int64_t amount, Output &output) {
  if (amount <= 0) return OVERR_OK;
  if (scratch_->seek(scratch_, 0, B1_SEEK_SET) == 0) return OVERR_NO_TEMP_STREAM;
  uint8_t buffer[OUTPUT_WRITE_MAX];
  while (amount > 0) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(amount, OUTPUT_WRITE_MAX));
    const int32_t got = scratch_->read(scratch_, buffer, want);
    if (got <= 0) return OVERR_NO_TEMP_STREAM;
    // A read never fills more than was asked, whatever it reports.
    const int32_t count = std::min(want, got);
    output.Deliver(buffer, static_cast<uint64_t>(count));
    amount -= count;
  }
  return OVERR_OK;
}

}  // namespace b1
