#include "blocks/run_index.h"

#include <algorithm>

namespace b1 {
namespace {

constexpr uint64_t STREAM_START_BIT = 1;
// The smallest suffix: a one-byte number and the four suffix bytes.
constexpr int64_t SMALLEST_SUFFIX = 1 + SUFFIX_BYTES;

uint64_t RunKey(int64_t offset) {
  return static_cast<uint64_t>(offset) << 1;
}

int64_t RunOffset(uint64_t element) {
  return static_cast<int64_t>(element >> 1);
}

}  // namespace

const std::vector<uint64_t> &RunIndex::Blocks(int32_t volume) {
  if (runs_.size() < volumes_.size()) runs_.resize(volumes_.size());
  VolumeRun &run = runs_[static_cast<size_t>(volume - 1)];
  if (!run.built) Build(*volumes_[static_cast<size_t>(volume - 1)], run);
  return run.lzmaBlocks;
}

// Walks the framing of the volume's blocks from VOLUME_HEAD_SIZE on, seeking
// over the stored bytes, and lists the LZMA blocks.
void RunIndex::Build(CSegmentFile &volume, VolumeRun &run) const {
  const int64_t catalogOffset =
      catalogLocation_.volume == volume.volumeNumber ? catalogLocation_.blockOffset : -1;
  const int64_t volumeEnd = volume.volumeSize;
  std::vector<uint64_t> blocks;
  for (int64_t offset = VOLUME_HEAD_SIZE; offset != catalogOffset && offset < volumeEnd;) {
    const Framing framing = volume.FramingAt(offset);
    if (!IsDecodableFraming(framing.method, framing.storedSize)) break;
    // A block whose stored bytes are all there decodes when it is read in
    // sequence, so it belongs to the run even when its suffix is cut off by
    // the end of the volume; that ends the run.
    if (framing.StoredEnd() > volumeEnd) break;
    if (IsLzmaMethod(framing.method)) {
      blocks.push_back(RunKey(offset) | (framing.method == BLOCK_LZMA ? STREAM_START_BIT : 0));
    }
    const int64_t next = volume.BlockEnd(framing);
    if (next <= offset || framing.StoredEnd() + SMALLEST_SUFFIX > volumeEnd) break;
    offset = next;
  }
  run.lzmaBlocks.swap(blocks);
  run.built = true;
}

bool RunIndex::Find(BlockPlace place, RunSpot &spot) {
  if (place.volume < 1 || static_cast<size_t>(place.volume) > volumes_.size() || place.offset < 0) {
    return false;
  }
  const std::vector<uint64_t> &blocks = Blocks(place.volume);
  const auto found = std::lower_bound(blocks.begin(), blocks.end(), RunKey(place.offset));
  if (found == blocks.end() || RunOffset(*found) != place.offset) return false;
  spot.volume = place.volume;
  spot.index = static_cast<size_t>(found - blocks.begin());
  return true;
}

bool RunIndex::Next(const RunSpot &spot, RunSpot &next) {
  next = spot;
  ++next.index;
  while (next.index >= Blocks(next.volume).size()) {
    if (static_cast<size_t>(next.volume) >= volumes_.size()) return false;
    ++next.volume;
    next.index = 0;
  }
  return true;
}

bool RunIndex::StreamStart(const RunSpot &spot, RunSpot &start) {
  int32_t volume = spot.volume;
  size_t index = spot.index;
  for (;;) {
    while (index == 0) {
      if (--volume < 1) return false;
      index = Blocks(volume).size();
    }
    --index;
    if ((Blocks(volume)[index] & STREAM_START_BIT) != 0) {
      start.volume = volume;
      start.index = index;
      return true;
    }
  }
}

BlockPlace RunIndex::PlaceOf(const RunSpot &spot) {
  return BlockPlace{spot.volume, RunOffset(Blocks(spot.volume)[spot.index])};
}

}  // namespace b1
