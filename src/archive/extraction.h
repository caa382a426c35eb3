// EntryExtraction: one extractEntry call's delivery of a file entry's data,
// volume by volume. It owns what the call carries from volume to volume -
// the phase, the decoded count - and the host's scratch stream, obtained
// once for the call and destroyed when it ends.
#pragma once

#include <cstdint>

#include "b1reader.h"
#include "blocks/stream_cursor.h"
#include "format/records.h"

namespace b1 {

// Where one extraction stands between volumes.
inline constexpr int32_t PHASE_AT_RECORD = 0;
inline constexpr int32_t PHASE_RECORD_IN_NEXT_VOLUME = 1;
inline constexpr int32_t PHASE_DATA_BLOCKS = 2;

class EntryExtraction {
 public:
  EntryExtraction(StreamCursor &cursor, HostContext *host, const Entry &entry, InputStream *output);
  ~EntryExtraction();
  EntryExtraction(const EntryExtraction &) = delete;
  EntryExtraction &operator=(const EntryExtraction &) = delete;

  // Delivers the part of the entry's data that volume `volume` holds:
  // OVERR_OK, OVERR_BAD_INPUT or OVERR_NO_TEMP_STREAM.
  int32_t ReadEntryData(int32_t volume);

  int32_t phase = PHASE_AT_RECORD;
  // Decoded bytes from the entry's first data byte up to where the blocks
  // read so far end, or up to the entry's end once that is reached.
  int64_t decodedCount = 0;

 private:
  // Where this call's bytes go: the output, at most `room` bytes of them.
  struct Output {
    InputStream *stream;
    uint64_t room;
    void Deliver(const uint8_t *bytes, uint64_t count);
  };

  int32_t FirstBlock(BlockPlace place, Output &output, bool &runEnd);
  int32_t GatherFirstBlock(BlockPlace place);
  int32_t FollowingBlocks(Output &output);
  int32_t CountedBlockBytes(Output &output);
  int32_t CopyGathered(int64_t amount, Output &output);
  void Gather(const uint8_t *bytes, uint64_t count);

  StreamCursor &cursor_;
  HostContext *host_;
  const Entry &entry_;
  InputStream *output_;
  InputStream *scratch_ = nullptr;
  // No file data record stood at the entry's record offset: its first
  // block's bytes from the start, and what follows, go to the scratch
  // stream, and are copied out once the count is known.
  bool gathering_ = false;
  uint64_t gatherRoom_ = 0;
};

}  // namespace b1
