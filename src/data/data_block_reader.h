// DataBlockReader: decodes the data blocks of an archive for extraction.
//
// All volumes share one LZMA decoder, and a BLOCK_LZMA_CONTINUED block can
// only be decoded with the state that the blocks before it in its stream
// leave. A volume's run of blocks (from byte 256 on) says which blocks those
// are: a continued block on the run is decoded from that canonical state,
// as it stands when the decoder is right before the block, or else after a
// replay of its stream from the BLOCK_LZMA block that started it (in this
// or earlier volumes). A continued block outside every run (after a damaged
// block, say) has no canonical state: only the extraction that decoded the
// block right before it continues it; as an entry's first block it gives 4.
// So an entry's bytes never depend on what was read before it. The reader
// starts out not knowing where the decoder stands, so the catalog block read
// while the archive opens is never taken for part of a data stream. It also
// keeps the decoded bytes of the last data block it decoded, so that entries
// sharing a block do not decode it again.
//
// Memory: the cache buffer comes from the host's allocator, grows to the
// largest block kept (at most BLOCK_CACHE_LIMIT) and lives until the archive
// is closed; each volume's run index is built once, on the first LZMA block
// of that volume, and holds 8 bytes per LZMA block.
#pragma once

#include <cstdint>
#include <vector>

#include "b1reader.h"
#include "data/block_decoder.h"

namespace b1 {
class CB1;
class CSegmentFile;

// Most decoded bytes the block cache holds: 32 MiB. An LZMA block is kept
// only while it has decoded to no more than BLOCK_CACHE_EXPANSION times its
// stored size (or BLOCK_CACHE_SMALL_LIMIT, whichever is more), so that a few
// stored bytes cannot make the module take much host memory. A block that
// is not kept and is an entry's first block goes through the host's scratch
// stream instead.
inline constexpr uint64_t BLOCK_CACHE_LIMIT = 32u << 20;
inline constexpr uint64_t BLOCK_CACHE_EXPANSION = 32;
inline constexpr uint64_t BLOCK_CACHE_SMALL_LIMIT = 1u << 20;

// One data block of a volume: its place and framing, and once decoded, what
// it gave.
struct DataBlock {
  int32_t volume = 0;  // 1-based
  int64_t offset = 0;  // where its method number starts
  int32_t method = 0;
  int32_t storedSize = 0;
  int64_t nextOffset = 0;  // where the next block's method number starts
  uint64_t decodedSize = 0;
};

// The decoded bytes of one block, kept in host memory (`bytes` may be null
// when the block decoded to nothing).
struct CachedBlock {
  bool found = false;
  const uint8_t *bytes = nullptr;
  DataBlock block;
};

class DataBlockReader {
 public:
  explicit DataBlockReader(CB1 *archive) : archive_(archive) {}
  ~DataBlockReader();
  DataBlockReader(const DataBlockReader &) = delete;
  DataBlockReader &operator=(const DataBlockReader &) = delete;

  // Whether to keep a block's decoded bytes in the cache.
  enum class Caching {
    None,   // leave the cache as it is
    Tee,    // keep them when they fit; `sink` receives every byte
    Spill,  // keep them when they fit; `sink` receives nothing unless they
            // do not fit, and then every byte (those kept so far first)
  };

  // Where a continued block's LZMA state may come from.
  enum class Continuation {
    FromRun,     // only along the run: an entry's first block
    InSequence,  // also the block decoded right before it, which the same
                 // extraction decoded: the blocks after an entry's first
  };

  // The cached block at `offset` of volume `volume`, if it is the one kept.
  CachedBlock Cached(int32_t volume, int64_t offset) const;

  // Whether an extraction may take the cached `block` instead of decoding
  // it: always for a stored or empty block; for an LZMA block, when its
  // bytes were decoded from the canonical state and either the entry ends
  // inside it or the decoder still stands right after it.
  bool CacheServes(const DataBlock &block, bool entryEndsInIt) const;

  // Reads the framing of the block at `block.offset` of `block.volume`
  // (whose CSegmentFile is `volume`): its method and, unless the method is
  // NULL_NUMBER, its stored size. The volume's stream then stands at the
  // stored bytes. A NULL_NUMBER method right after the block the decoder
  // decoded last ends that volume's blocks: the next volume's first block
  // then continues the stream.
  void ReadFraming(CSegmentFile &volume, DataBlock &block);

  // Decodes the block whose framing ReadFraming just read, hands the decoded
  // bytes to `sink` as `caching` says, steps over the block's suffix and
  // fills in `nextOffset` and `decodedSize`. A continued block that the
  // decoder does not stand before is preceded by a replay of its stream, or,
  // `InSequence` and outside every run, continues the block decoded right
  // before it. Returns OVERR_OK or the failure (OVERR_BAD_INPUT,
  // OVERR_NO_MEMORY).
  int32_t Decode(CSegmentFile &volume, DataBlock &block, BlockSink &sink, Caching caching,
                 Continuation continuation);

  // Whether `block` is an LZMA block that the decoder stands right before,
  // so that decoding it continues the stream as is.
  bool DecoderStandsBefore(const DataBlock &block);

  // A block whose bytes were taken from the cache instead of decoded: the
  // decoder is untouched, and a stored or empty block right after the block
  // it decoded last is stepped over.
  void NotePassed(const DataBlock &block);

 private:
  // A volume's run of blocks, from VOLUME_HEAD_SIZE to the first NULL_NUMBER
  // method, the catalog block, an invalid or truncated block, or the end of
  // the volume. Only LZMA blocks are listed: stored and empty blocks do not
  // touch the decoder. Each element is offset << 1 | (1 for BLOCK_LZMA).
  struct VolumeRun {
    bool built = false;
    int64_t end = 0;
    std::vector<uint64_t> lzmaBlocks;
  };
  // An LZMA block: a volume and its place in that volume's lzmaBlocks.
  struct RunPlace {
    int32_t volume = 0;
    size_t index = 0;
  };
  // A place in a volume: `offset` of `volume`, when known.
  struct DecoderPosition {
    bool known = false;
    int32_t volume = 0;
    int64_t offset = 0;
  };

  VolumeRun &Run(int32_t volume);
  void BuildRun(int32_t volume, VolumeRun &run);
  bool FindLzmaBlock(int32_t volume, int64_t offset, RunPlace &place);
  bool StandsBefore(const RunPlace &place);
  bool PositionPlace(RunPlace &place);
  bool FindStreamStart(const RunPlace &place, RunPlace &start);
  int32_t Replay(const RunPlace &target);
  int32_t PrepareContinued(CSegmentFile &volume, const DataBlock &block, Continuation continuation,
                           bool &canonical);
  bool FollowsLastDecoded(int32_t volume, int64_t offset) const;
  void NoteDecoded(const DataBlock &block, bool canonical);
  void StepOver(const DataBlock &block);

  // Cache.
  void BeginFill(const DataBlock &block);
  bool Append(const uint8_t *bytes, uint32_t count);
  bool Reserve(uint64_t needed);
  void Commit(const DataBlock &block, bool canonical);
  HostAllocator *Allocator() const;

  class FillingSink;

  CB1 *archive_;
  std::vector<VolumeRun> runs_;
  // The LZMA state is what decoding, in order, every LZMA block of the
  // stream before this place of a run leaves.
  DecoderPosition position_;
  // The LZMA state is what decoding the block that ends at this place left:
  // the block there, found past stored and empty blocks and a volume's end,
  // continues it. Kept for blocks outside every run as well.
  DecoderPosition afterLast_;
  // The LZMA block decoded last (where its method number starts): the
  // decoder holds the state it left.
  DecoderPosition lastLzma_;

  uint8_t *cacheBytes_ = nullptr;
  uint64_t cacheCapacity_ = 0;
  uint64_t cacheSize_ = 0;
  uint64_t fillLimit_ = 0;  // most bytes the block being decoded may keep
  bool cacheValid_ = false;
  // The cached bytes are what the block gives when its stream is decoded
  // along the run: so for every block but a continued one decoded in
  // sequence after a block outside the runs.
  bool cacheCanonical_ = false;
  DataBlock cacheBlock_;
};

}  // namespace b1
