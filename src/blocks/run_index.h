// RunIndex: the LZMA blocks of each volume's run, in order.
//
// A volume's run is its sequence of blocks from VOLUME_HEAD_SIZE on, up to
// the first NULL_NUMBER method, the catalog block, a block that cannot be
// decoded or whose stored bytes pass the end of the volume, or the end of
// the volume. The runs of all volumes, one after another, are the order in
// which an LZMA stream's blocks are decoded: a BLOCK_LZMA_CONTINUED block on
// a run continues the LZMA block before it there, across volumes. Only
// LZMA blocks are listed, as stored and empty blocks do not touch the
// decoder. A volume's run is read (framing only) the first time it is asked
// about, and takes 8 bytes per LZMA block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/framing.h"
#include "format/records.h"
#include "volume/segment_file.h"

namespace b1 {

// An LZMA block on a run: its volume and its position among the volume's
// listed blocks.
struct RunSpot {
  int32_t volume = 0;
  size_t index = 0;
  bool operator==(const RunSpot &) const = default;
  bool operator<(const RunSpot &other) const {
    return volume != other.volume ? volume < other.volume : index < other.index;
  }
};

class RunIndex {
 public:
  RunIndex(const std::vector<CSegmentFile *> &volumes, const RecordPointer &catalogLocation)
      : volumes_(volumes), catalogLocation_(catalogLocation) {}

  // The spot of the LZMA block at `place`, when it lies on its volume's run.
  bool Find(BlockPlace place, RunSpot &spot);
  // The run's LZMA block after `spot`, in this volume or a later one.
  bool Next(const RunSpot &spot, RunSpot &next);
  // The nearest BLOCK_LZMA before `spot`: where its stream starts.
  bool StreamStart(const RunSpot &spot, RunSpot &start);
  BlockPlace PlaceOf(const RunSpot &spot);

 private:
  // Each element is offset << 1 | (1 for BLOCK_LZMA).
  struct VolumeRun {
    bool built = false;
    std::vector<uint64_t> lzmaBlocks;
  };

  const std::vector<uint64_t> &Blocks(int32_t volume);
  void Build(CSegmentFile &volume, VolumeRun &run) const;

  const std::vector<CSegmentFile *> &volumes_;
  const RecordPointer &catalogLocation_;
  std::vector<VolumeRun> runs_;
};

}  // namespace b1
