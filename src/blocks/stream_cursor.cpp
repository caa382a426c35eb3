/*
 * Serves the bytes of an archive's blocks piece by piece, as pointers into its own buffers,
 * walking from block to block and volume to volume. Open places the walk, Read is called until it
 * delivers nothing, and OpenNext then moves on. LZMA blocks share one decoder whose position
 * outlives the walk, so a later Open can go on from it, take bytes from a kept prefix, or replay
 * the stream's earlier blocks. A position is canonical when it was reached in run order, and only
 * then may other walks reuse a continued block's bytes. Stored blocks bypass the decoder and are
 * read through a window.
 */
#include "blocks/stream_cursor.h"

#include <algorithm>
#include <cstring>

namespace b1 {
namespace {}  // namespace

// The run index holds references to the vector and the catalog location, so both must outlive the
// cursor.
StreamCursor::StreamCursor(const std::vector<CSegmentFile *> &volumes,
                           const RecordPointer &catalogLocation, BlockDecoder &decoder)
    : volumes_(volumes),
      decoder_(decoder),
      runs_(volumes, catalogLocation),
      input_(&decoder.host()->allocator),
      piece_(&decoder.host()->allocator),
      window_(&decoder.host()->allocator) {}

bool StreamCursor::HasVolume(int32_t number) const {
  return number >= 1 && static_cast<size_t>(number) <= volumes_.size();
}

// Volume numbers start at 1, so volume 1 is element 0. There is no range check here: the number
// must have passed HasVolume or come from a listed run.
CSegmentFile &StreamCursor::Volume(int32_t number) const {
  return *volumes_[static_cast<size_t>(number - 1)];
}

// ------------------------------------------------------------------ walk

int32_t StreamCursor::Open(BlockPlace place, uint64_t skip, bool &runEnd) {
  // Forgets the last walk's LZMA block, so a continued block opened directly must be reached
  // through its run. The decoder position and the prefix stay for reuse.
  walk_ = Walk{};
  return OpenAt(place, skip, Start::FromRun, runEnd);
}

int32_t StreamCursor::OpenNext(bool &runEnd) {
  // The current block must have been read until Read gave zero bytes, or have been a run end; a
  // block left half-read cannot be stepped over.
  if (!walk_.active || !walk_.atEnd) return OVERR_BAD_INPUT;
  BlockPlace next{walk_.place.volume + 1, VOLUME_HEAD_SIZE};
  if (!walk_.runEnded)
    next = {walk_.place.volume, Volume(walk_.place.volume).BlockEnd(walk_.framing)};
  return OpenAt(next, 0, Start::InSequence, runEnd);
}

// The walk stays inactive until the block is in place, so after a failed open both Read and
// OpenNext refuse.
int32_t StreamCursor::OpenAt(BlockPlace place, uint64_t skip, Start start, bool &runEnd) {
  runEnd = false;
  lastRead_ = 0;
  walk_.active = false;
  if (!HasVolume(place.volume) || place.offset < 0) return OVERR_BAD_INPUT;
  const Framing framing = FramingAt(place);
  walk_.place = place;
  walk_.framing = framing;
  walk_.position = 0;
  walk_.atEnd = false;
  walk_.fromPrefix = false;
  walk_.runEnded = framing.method == NULL_NUMBER;
  // A run end opens successfully but holds no bytes: it is marked as already at its end, so
  // OpenNext may follow at once and goes to the next volume's first block.
  if (walk_.runEnded) {
    runEnd = true;
    walk_.atEnd = true;
    walk_.active = true;
    return OVERR_OK;
  }
  if (!IsDecodableFraming(framing.method, framing.storedSize)) return OVERR_BAD_INPUT;
  if (IsLzmaMethod(framing.method)) {
    const int32_t positioned = PositionLzma(framing, skip, start);
    if (positioned != OVERR_OK) return positioned;
    // Set before Drop, because a failure in there goes through Fail, which has to leave the walk
    // inactive.
    walk_.active = true;
    // The decoder may stand short of `skip`: at byte 3000 with a skip of 5000, 2000 bytes are
    // decoded and dropped. A skip past the block's end stops at the end without an error.
    return walk_.fromPrefix ? OVERR_OK : Drop(skip - LzmaPositionInBlock());
  }
  walk_.active = true;
  walk_.position = std::min<uint64_t>(skip, framing.StoredBytes());
  return OVERR_OK;
}

// Remembers the last framing asked for, so opening the same block again needs no new read of it.
Framing StreamCursor::FramingAt(BlockPlace place) {
  if (!knownFraming_.valid || !(knownFraming_.place == place)) {
    knownFraming_ = KnownFraming{true, place, Volume(place.volume).FramingAt(place.offset)};
  }
  return knownFraming_.framing;
}

// `count` may be less than `want`. OVERR_OK with a count of zero for a nonzero `want` means the
// block's end. An empty block takes neither branch below and so ends on the first read.
int32_t StreamCursor::Read(uint64_t want, const uint8_t *&bytes, uint64_t &count) {
  count = 0;
  lastRead_ = 0;
  lastReadFromPrefix_ = false;
  if (!walk_.active) return OVERR_BAD_INPUT;
  // A zero `want` must return here, or its zero count would be taken below for the block's end.
  if (walk_.atEnd || want == 0) return OVERR_OK;
  int32_t result = OVERR_OK;
  if (IsLzmaMethod(walk_.framing.method)) {
    if (!StandsIn(walk_.place)) return OVERR_BAD_INPUT;
    if (walk_.fromPrefix && walk_.position < LzmaPositionInBlock()) {
      const uint64_t inChunk = walk_.position % PREFIX_CHUNK;
      // A prefix read stops at the chunk's end, as chunks are not contiguous in memory, and where
      // the decoder stands, from where LzmaRead supplies the next byte.
      count = std::min({want, LzmaPositionInBlock() - walk_.position, PREFIX_CHUNK - inChunk});
      bytes = prefixChunks_[walk_.position / PREFIX_CHUNK].data() + inChunk;
      walk_.position += count;
      lastRead_ = count;
      lastReadFromPrefix_ = true;
      return OVERR_OK;
    }
    walk_.fromPrefix = false;
    result = LzmaRead(want, bytes, count);
    // Noted only once the block is drained. Stored and empty blocks leave the note alone, so a
    // continued block may follow its LZMA block across them.
    if (result == OVERR_OK && count == 0) {
      walk_.hasLastLzma = true;
      walk_.lastLzma = walk_.place;
    }
  } else if (walk_.framing.method == BLOCK_STORED) {
    result = StoredRead(want, bytes, count);
  }
  if (result != OVERR_OK) {
    walk_.active = false;
    return result;
  }
  walk_.atEnd = count == 0;
  lastRead_ = count;
  return OVERR_OK;
}

// Gives back at most what the last Read delivered: after a read of 100, Unread(30) and then
// Unread(90) return 30 and 70. Decoded bytes are still in the piece, so moving its index back is
// enough.
void StreamCursor::Unread(uint64_t count) {
  count = std::min(count, lastRead_);
  lastRead_ -= count;
  if (IsLzmaMethod(walk_.framing.method) && !lastReadFromPrefix_) {
    lzma_.pieceAt -= static_cast<uint32_t>(count);
  } else {
    walk_.position -= count;
  }
}

uint64_t StreamCursor::Position() const {
  const bool decoded = IsLzmaMethod(walk_.framing.method) && !walk_.fromPrefix;
  return decoded ? LzmaPositionInBlock() : walk_.position;
}

// Whether a continued block at the walk's place follows the walk's last
// LZMA block, the decoder still at that block's end.
bool StreamCursor::InWalkSequence(Start start) const {
  // Drained means no stored bytes left in the volume or the input buffer, no output pending in the
  // decoder and no decoded bytes unserved. Otherwise the next block's data would be fed in too
  // early.
  return start == Start::InSequence && walk_.hasLastLzma && StandsIn(walk_.lastLzma) &&
         lzma_.unread == 0 && lzma_.inputAt == lzma_.inputEnd && !lzma_.outputFull &&
         lzma_.pieceAt == lzma_.pieceEnd;
}

// Brings the decoder to the walk's LZMA block, standing at or before its
// decoded byte `skip`, by the rules at the top of stream_cursor.h.
int32_t StreamCursor::PositionLzma(const Framing &framing, uint64_t skip, Start start) {
  const BlockPlace place = walk_.place;
  // Within the cursor's block, the bytes are those of every order when the
  // block starts its stream or the cursor is canonical.
  const bool ownBytes = StandsIn(place) && (framing.method == BLOCK_LZMA || lzma_.canonical);
  // With the decoder at byte 3000, a skip of 5000 goes forward from here and a skip of 1000 is
  // served from the prefix. If the prefix stopped growing before byte 3000, the stream is
  // positioned anew below.
  if (ownBytes && LzmaPositionInBlock() <= skip) return OVERR_OK;
  if (ownBytes && PrefixServes()) {
    walk_.fromPrefix = true;
    walk_.position = skip;
    return OVERR_OK;
  }
  RunSpot target;
  const bool onRun = runs_.Find(place, target);
  if (framing.method == BLOCK_LZMA) return StartFresh(place, framing, onRun);
  RunSpot at;
  RunSpot next;
  // The cursor is in the run's block just before the target, so finishing that block is enough and
  // no replay is needed.
  if (onRun && lzma_.known && lzma_.canonical && runs_.Find(lzma_.place, at) &&
      runs_.Next(at, next) && next == target) {
    const int32_t finished = FinishBlock();
    if (finished != OVERR_OK) return finished;
    return ContinueInto(place, framing, true);
  }
  // This block follows in the walk's order but not from a canonical neighbour. Its bytes hold for
  // this walk only, hence the false.
  if (InWalkSequence(start)) return ContinueInto(place, framing, false);
  if (!onRun) return OVERR_BAD_INPUT;
  const int32_t replayed = Replay(target);
  if (replayed != OVERR_OK) return replayed;
  return ContinueInto(place, framing, true);
}

// Decodes, with the output thrown away, the run's LZMA blocks of `target`'s
// stream before it: from the BLOCK_LZMA that starts it, or from the
// cursor's block when that lies in between. The decoder then stands at the
// end of the block before `target`.
int32_t StreamCursor::Replay(const RunSpot &target) {
  RunSpot start;
  if (!runs_.StreamStart(target, start)) return OVERR_BAD_INPUT;
  RunSpot at;
  // With the stream starting at block 0 and the target at 5, a cursor in block 3 finishes 3 and
  // decodes 4. A cursor in block 6 is past the target, so decoding restarts at 0.
  const bool fromCursor =
      lzma_.known && lzma_.canonical && runs_.Find(lzma_.place, at) && !(at < start) && at < target;
  if (!fromCursor) {
    at = start;
    const BlockPlace place = runs_.PlaceOf(start);
    const int32_t started = StartFresh(place, FramingAt(place), true);
    if (started != OVERR_OK) return started;
  }
  // For start 0 and target 2: finish 0, continue into 1, finish 1, then find that 2 is next and
  // stop without entering it.
  for (;;) {
    const int32_t finished = FinishBlock();
    if (finished != OVERR_OK) return finished;
    RunSpot next;
    if (!runs_.Next(at, next)) return Fail();
    if (next == target) return OVERR_OK;
    const BlockPlace place = runs_.PlaceOf(next);
    const int32_t continued = ContinueInto(place, FramingAt(place), true);
    if (continued != OVERR_OK) return continued;
    at = next;
  }
}

// ------------------------------------------------------- LZMA position

uint64_t StreamCursor::LzmaPositionInBlock() const {
  // Decoded bytes not yet handed out do not count: 5000 produced, with the piece at 200 of 1000,
  // gives 4200.
  return lzma_.produced - (lzma_.pieceEnd - lzma_.pieceAt);
}

bool StreamCursor::StandsIn(BlockPlace place) const {
  return lzma_.known && lzma_.place == place;
}

// The prefix holds every byte of the cursor's block up to where it stands.
bool StreamCursor::PrefixServes() const {
  return prefix_.valid && LzmaPositionInBlock() <= prefix_.size;
}

// Once a piece would pass the limit or memory is refused, keeping stays off for this block, so the
// prefix never has a gap. What was kept still serves until the decoder's position passes it.
void StreamCursor::KeepPrefix(const uint8_t *bytes, uint64_t count) {
  if (!prefix_.keeping) return;
  if (prefix_.size + count > PREFIX_LIMIT) {
    prefix_.keeping = false;
    return;
  }
  while (count > 0) {
    const size_t chunk = prefix_.size / PREFIX_CHUNK;
    // Resetting `prefix_` leaves the chunks in place, so a later block writes into the same ones.
    if (chunk == prefixChunks_.size()) prefixChunks_.emplace_back(&decoder_.host()->allocator);
    if (!prefixChunks_[chunk].Reserve(PREFIX_CHUNK)) {
      prefix_.keeping = false;
      return;
    }
    const uint64_t inChunk = prefix_.size % PREFIX_CHUNK;
    const uint64_t piece = std::min(count, PREFIX_CHUNK - inChunk);
    std::memcpy(prefixChunks_[chunk].data() + inChunk, bytes, piece);
    prefix_.size += piece;
    bytes += piece;
    count -= piece;
  }
}

// Forgets the decoder's position, so the next LZMA open has to start from a BLOCK_LZMA block. The
// result is OVERR_BAD_INPUT for refused memory as well.
int32_t StreamCursor::Fail() {
  prefix_ = Prefix{};
  lzma_ = LzmaPosition{};
  walk_.active = false;
  return OVERR_BAD_INPUT;
}

int32_t StreamCursor::StartFresh(BlockPlace place, const Framing &framing, bool canonical) {
  lzma_ = LzmaPosition{};
  prefix_ = Prefix{};
  if (framing.method != BLOCK_LZMA || !IsDecodableFraming(framing.method, framing.storedSize)) {
    return Fail();
  }
  InputStream *stream = Volume(place.volume).stream;
  uint8_t properties[LZMA_PROPERTY_BYTES] = {};
  stream->seek(stream, framing.storedStart, B1_SEEK_SET);
  if (!ReadExactly(stream, properties, LZMA_PROPERTY_BYTES)) return Fail();
  if (decoder_.StartStream(properties) != OVERR_OK) return Fail();
  lzma_.known = true;
  lzma_.canonical = canonical;
  lzma_.place = place;
  // The property bytes are already consumed by StartStream, so the compressed data begins after
  // them and is shorter by their size.
  lzma_.filePosition = framing.storedStart + LZMA_PROPERTY_BYTES;
  lzma_.unread = framing.StoredBytes() - LZMA_PROPERTY_BYTES;
  prefix_ = Prefix{true, true, 0};
  return OVERR_OK;
}

// The decoder, at the end of the cursor's block, goes on into the continued
// block at `place`.
int32_t StreamCursor::ContinueInto(BlockPlace place, const Framing &framing, bool canonical) {
  // The caller must have drained the previous block. The model and dictionary carry over in the
  // decoder; only the positions within the block start again from zero.
  if (framing.method != BLOCK_LZMA_CONTINUED ||
      !IsDecodableFraming(framing.method, framing.storedSize) || !decoder_.CanContinue()) {
    return Fail();
  }
  lzma_.canonical = canonical;
  lzma_.place = place;
  lzma_.filePosition = framing.storedStart;
  lzma_.unread = framing.StoredBytes();
  lzma_.inputAt = lzma_.inputEnd = 0;
  lzma_.outputFull = false;
  lzma_.produced = 0;
  lzma_.pieceAt = lzma_.pieceEnd = 0;
  prefix_ = Prefix{true, true, 0};
  return OVERR_OK;
}

int32_t StreamCursor::FinishBlock() {
  // The count is larger than any block can use up, so Drop runs until the block ends.
  return Drop(UINT64_MAX);
}

int32_t StreamCursor::Drop(uint64_t count) {
  while (count > 0) {
    const uint8_t *bytes = nullptr;
    uint64_t taken = 0;
    const int32_t result = LzmaRead(count, bytes, taken);
    if (result != OVERR_OK) return result;
    if (taken == 0) break;
    count -= taken;
  }
  return OVERR_OK;
}

// Decodes only when the current piece is used up: with 300 bytes left and 500 wanted, it gives
// 300, and the next call decodes more. A count of zero means the block's end.
int32_t StreamCursor::LzmaRead(uint64_t want, const uint8_t *&bytes, uint64_t &count) {
  count = 0;
  if (lzma_.pieceAt == lzma_.pieceEnd) {
    const int32_t decoded = DecodePiece();
    if (decoded != OVERR_OK) return decoded;
  }
  count = std::min<uint64_t>(want, lzma_.pieceEnd - lzma_.pieceAt);
  bytes = piece_.data() + lzma_.pieceAt;
  lzma_.pieceAt += static_cast<uint32_t>(count);
  return OVERR_OK;
}

// The next piece of the block's decoded bytes, or none at the block's end.
// A call that fills the piece may leave decoded bytes pending even when all
// input is taken: the decoder is called again until it falls short.
int32_t StreamCursor::DecodePiece() {
  lzma_.pieceAt = lzma_.pieceEnd = 0;
  for (;;) {
    if (lzma_.inputAt == lzma_.inputEnd && lzma_.unread > 0) {
      if (!input_.Reserve(LZMA_INPUT_CHUNK)) return Fail();
      const uint32_t count = std::min(lzma_.unread, input_.capacity());
      InputStream *stream = Volume(lzma_.place.volume).stream;
      // The stream is shared with stored reads and other blocks, which may have moved it since the
      // last chunk.
      stream->seek(stream, lzma_.filePosition, B1_SEEK_SET);
      if (!ReadExactly(stream, input_.data(), count)) return Fail();
      lzma_.filePosition += count;
      lzma_.unread -= count;
      lzma_.inputAt = 0;
      lzma_.inputEnd = count;
    }
    if (lzma_.inputAt == lzma_.inputEnd && !lzma_.outputFull) return OVERR_OK;
    if (!piece_.Reserve(DECODED_PIECE)) return Fail();
    size_t consumed = 0;
    size_t produced = 0;
    if (decoder_.Decode(input_.data() + lzma_.inputAt, lzma_.inputEnd - lzma_.inputAt, consumed,
                        piece_.data(), piece_.capacity(), produced) != OVERR_OK) {
      return Fail();
    }
    lzma_.inputAt += static_cast<uint32_t>(consumed);
    lzma_.outputFull = produced == piece_.capacity();
    lzma_.produced += produced;
    // The decoder can take input without yielding a byte; the loop then goes on instead of
    // reporting a false end.
    if (produced > 0) {
      lzma_.pieceEnd = static_cast<uint32_t>(produced);
      // Kept at decoding, not at reading, so dropped bytes are in the prefix too and a later Open
      // can go back to them.
      KeepPrefix(piece_.data(), produced);
      return OVERR_OK;
    }
  }
}

// --------------------------------------------------------- stored blocks

int32_t StreamCursor::StoredRead(uint64_t want, const uint8_t *&bytes, uint64_t &count) {
  const uint64_t storedBytes = walk_.framing.StoredBytes();
  const uint64_t position = walk_.position;
  // The count is still zero here, which Read takes as the block's end.
  if (position >= storedBytes) return OVERR_OK;
  const bool inWindow = stored_.valid && stored_.place == walk_.place &&
                        stored_.windowStart <= position && position < stored_.windowEnd;
  if (!inWindow) {
    // Marked invalid before the buffer is overwritten, so a failed read cannot leave a window that
    // seems to match.
    stored_.valid = false;
    if (!window_.Reserve(STORED_WINDOW)) return OVERR_BAD_INPUT;
    // A whole window: the entries that follow in the block are read with it.
    const uint64_t size = std::min(storedBytes - position, uint64_t{window_.capacity()});
    InputStream *stream = Volume(walk_.place.volume).stream;
    stream->seek(stream, walk_.framing.storedStart + static_cast<int64_t>(position), B1_SEEK_SET);
    if (!ReadExactly(stream, window_.data(), static_cast<uint32_t>(size))) return OVERR_BAD_INPUT;
    stored_ = StoredWindow{true, walk_.place, position, position + size};
  }
  // A read stops at the window's end, and the next one loads a new window. For a window starting
  // at 4096, position 5000 lies 904 bytes into the buffer.
  count = std::min(want, stored_.windowEnd - position);
  bytes = window_.data() + (position - stored_.windowStart);
  walk_.position += count;
  return OVERR_OK;
}

}  // namespace b1
