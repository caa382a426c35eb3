// StreamCursor: the one reader of an archive's data blocks, and the one
// owner of where the archive's shared LZMA decoder stands.
//
// An extraction reads blocks in a walk: Open starts it at the entry's first
// block, from a given decoded byte on; Read hands out the block's decoded
// bytes in order; OpenNext moves on to the block after the one read to its
// end (past a volume's run end, to the next volume's first block). Replays
// and continuations happen inside: no caller reports back what it read.
//
// Invariant (lzma_). When `known`, the decoder holds exactly the state that
// decoding the LZMA block at `place` from its start reaches once `produced`
// decoded bytes have come out. Of those, the last `pieceEnd - pieceAt` wait
// in `piece_` and have not been handed out, so the cursor stands at decoded
// byte `produced - (pieceEnd - pieceAt)` of that block. `input_` holds the
// block's stored bytes read from the volume but not yet decoded, from
// `inputAt` to `inputEnd`, and `unread` stored bytes remain in the volume
// file from `filePosition` on. `canonical`: the state was reached along the
// run (from the BLOCK_LZMA that starts the stream, through the run's LZMA
// blocks in order), so the bytes it gives are those of every order of
// extraction. When not `known`, no one may continue the decoder's state;
// the cursor starts so, since the catalog is decoded with the same decoder
// while the archive opens.
//
// How an LZMA block at place P is reached, decoded byte S of it wanted:
// - the cursor stands in P at or before S, and P's state is canonical or P
//   is a BLOCK_LZMA: decode forward, the bytes before S thrown away;
// - a BLOCK_LZMA: a fresh stream from its properties;
// - a continued block right after the cursor's block on the run, the
//   cursor canonical: the cursor's block is decoded to its end, then P;
// - in a walk, a continued block that follows the walk's last LZMA block
//   with only stored or empty blocks and volume ends between: continued as
//   it stands (canonical only along the run);
// - a continued block on a run: its stream is replayed from its BLOCK_LZMA
//   (or from the cursor, when that stands between) with the output thrown
//   away;
// - any other continued block gives OVERR_BAD_INPUT: it has no state an
//   entry's bytes could be decoded from in every order.
// An entry that starts in the cursor's block before the cursor is served
// from the block's decoded prefix when that is kept (blocks that decode to
// at most PREFIX_LIMIT bytes): entries of one block extracted in any order
// then cost one decoding of the block. A stored block is read at its place
// in the volume, through a window of at most STORED_WINDOW bytes; an empty
// block gives nothing.
//
// Memory: the decoder's model and dictionary, three fixed buffers from the
// host's allocator (LZMA input, decoded piece, stored window) and the
// prefix, at most PREFIX_LIMIT bytes; taken on first use and kept until the
// archive closes.
#pragma once

#include <cstdint>
#include <vector>

#include "blocks/block_decoder.h"
#include "blocks/run_index.h"
#include "format/framing.h"
#include "format/host_buffer.h"
#include "volume/segment_file.h"

namespace b1 {

// Capacity of each of the cursor's buffers.
inline constexpr uint32_t LZMA_INPUT_CHUNK = 256u << 10;
inline constexpr uint32_t DECODED_PIECE = 256u << 10;
inline constexpr uint32_t STORED_WINDOW = 256u << 10;
// Most decoded bytes of the cursor's block kept as its prefix, in chunks
// taken as the prefix grows.
inline constexpr uint32_t PREFIX_LIMIT = 8u << 20;
inline constexpr uint32_t PREFIX_CHUNK = 1u << 20;

class StreamCursor {
 public:
  StreamCursor(const std::vector<CSegmentFile *> &volumes, const RecordPointer &catalogLocation,
               BlockDecoder &decoder);

  // Starts a walk at the block at `place`, standing at its decoded byte
  // `skip`, or at its end when it has fewer bytes. `runEnd` when a
  // NULL_NUMBER method stands there: the volume's blocks end.
  int32_t Open(BlockPlace place, uint64_t skip, bool &runEnd);
  // The walk's next block: the one after the block read to its end, or,
  // after a run end, the next volume's first block.
  int32_t OpenNext(bool &runEnd);
  // Up to `want` next decoded bytes of the walk's block, in place; `count`
  // 0 at its end. The bytes stay valid until the next call.
  int32_t Read(uint64_t want, const uint8_t *&bytes, uint64_t &count);
  // Gives back the last `count` bytes the last Read handed out.
  void Unread(uint64_t count);
  // Where the walk stands in its block, in decoded bytes.
  uint64_t Position() const;

 private:
  struct LzmaPosition {
    bool known = false;
    bool canonical = false;
    BlockPlace place;
    int64_t filePosition = 0;
    uint32_t unread = 0;
    uint32_t inputAt = 0;
    uint32_t inputEnd = 0;
    // The last decoder call filled the piece: more output may be pending.
    bool outputFull = false;
    uint64_t produced = 0;
    uint32_t pieceAt = 0;
    uint32_t pieceEnd = 0;
  };
  // `prefixChunks_` hold the first `size` decoded bytes of the cursor's block as
  // the cursor decoded them, while `valid`; `size` equals the cursor's
  // `produced` while `keeping`.
  struct Prefix {
    bool valid = false;
    bool keeping = false;
    uint64_t size = 0;
  };
  // The framing last read, and where: a block's framing never changes, so
  // entries that share a block read it once.
  struct KnownFraming {
    bool valid = false;
    BlockPlace place;
    Framing framing;
  };
  // The stored block the window holds bytes of, [windowStart, windowEnd).
  struct StoredWindow {
    bool valid = false;
    BlockPlace place;
    uint64_t windowStart = 0;
    uint64_t windowEnd = 0;
  };
  // The block being read by the current walk.
  struct Walk {
    bool active = false;
    BlockPlace place;
    Framing framing;
    // Stored and empty blocks, and an LZMA block served from its prefix:
    // decoded bytes handed out.
    uint64_t position = 0;
    // The walk's LZMA block is served from the prefix up to the cursor.
    bool fromPrefix = false;
    bool atEnd = false;
    bool runEnded = false;  // place is a NULL_NUMBER method
    // The walk's last LZMA block read to its end: a continued block that
    // follows it may go on with the state it left.
    bool hasLastLzma = false;
    BlockPlace lastLzma;
  };

  enum class Start { FromRun, InSequence };

  int32_t OpenAt(BlockPlace place, uint64_t skip, Start start, bool &runEnd);
  Framing FramingAt(BlockPlace place);
  int32_t PositionLzma(const Framing &framing, uint64_t skip, Start start);
  bool InWalkSequence(Start start) const;
  int32_t Replay(const RunSpot &target);

  // The LZMA position's verbs.
  uint64_t LzmaPositionInBlock() const;
  bool StandsIn(BlockPlace place) const;
  int32_t StartFresh(BlockPlace place, const Framing &framing, bool canonical);
  int32_t FinishBlock();
  int32_t ContinueInto(BlockPlace place, const Framing &framing, bool canonical);
  int32_t Drop(uint64_t count);
  int32_t LzmaRead(uint64_t want, const uint8_t *&bytes, uint64_t &count);
  int32_t DecodePiece();
  void KeepPrefix(const uint8_t *bytes, uint64_t count);
  bool PrefixServes() const;
  int32_t Fail();

  int32_t StoredRead(uint64_t want, const uint8_t *&bytes, uint64_t &count);

  CSegmentFile &Volume(int32_t number) const;
  bool HasVolume(int32_t number) const;

  const std::vector<CSegmentFile *> &volumes_;
  BlockDecoder &decoder_;
  RunIndex runs_;
  LzmaPosition lzma_;
  Prefix prefix_;
  KnownFraming knownFraming_;
  StoredWindow stored_;
  Walk walk_;
  HostBuffer input_;
  HostBuffer piece_;
  HostBuffer window_;
  std::vector<HostBuffer> prefixChunks_;
  // The size of what the last Read handed out, and whether it came from the
  // prefix, for Unread.
  uint64_t lastRead_ = 0;
  bool lastReadFromPrefix_ = false;
};

}  // namespace b1
