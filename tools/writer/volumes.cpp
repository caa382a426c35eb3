// Volume layout: head, run of data blocks, run end, catalog, trailer.
#include <algorithm>
#include <climits>

#include "internal.h"

namespace b1writer::detail {

namespace {

// The reader refers to blocks by signed 32-bit offsets.
constexpr uint64_t LAST_REACHABLE_OFFSET = INT32_MAX;
constexpr char FIELD_MARK = '\xFC';

}  // namespace

VolumeWriter::VolumeWriter(VolumeOutput &output, const Options &options, int32_t recordCount)
    : output_(output), options_(options), recordCount_(recordCount) {}

bool VolumeWriter::fail(const std::string &message) {
  if (error_.empty()) error_ = message;
  return false;
}

bool VolumeWriter::put(const std::string &bytes) {
  if (!output_.write(bytes.data(), bytes.size())) {
    return fail("cannot write volume " + std::to_string(volume_));
  }
  position_ += bytes.size();
  layout_.back().bytes = position_;
  if (bytes.size() >= TRAILER_WINDOW) {
    tail_.assign(bytes, bytes.size() - TRAILER_WINDOW, TRAILER_WINDOW);
  } else {
    tail_ += bytes;
    if (tail_.size() > TRAILER_WINDOW) tail_.erase(0, tail_.size() - TRAILER_WINDOW);
  }
  return true;
}

bool VolumeWriter::openVolume() {
  ++volume_;
  if (!output_.beginVolume(volume_)) {
    return fail("cannot start volume " + std::to_string(volume_));
  }
  open_ = true;
  position_ = 0;
  blocksInVolume_ = 0;
  tail_.clear();
  layout_.emplace_back();
  return put(head(volume_ == 1, volume_, recordCount_));
}

bool VolumeWriter::runNeedsMark() const {
  // A bare end marker leaves the reader taking the last 0xFC of the final
  // 1024 bytes as the start of trailer fields; block bytes must not be read
  // as fields, so such a volume gets a field mark with no fields.
  size_t closing = (options_.endRunWithNull ? 1 : 0) + 5;
  size_t keep = std::min(tail_.size(), TRAILER_WINDOW - closing);
  return tail_.find(FIELD_MARK, tail_.size() - keep) != std::string::npos;
}

bool VolumeWriter::closeVolume(const std::string &closing) {
  if (!put(closing)) return false;
  open_ = false;
  if (!output_.endVolume()) return fail("cannot finish volume " + std::to_string(volume_));
  return true;
}

bool VolumeWriter::closeRun() {
  std::string end = options_.endRunWithNull ? nullNumber() : "";
  if (runNeedsMark()) end += FIELD_MARK;
  return closeVolume(end + trailer(false));
}

bool VolumeWriter::putBlock(const std::string &framed) {
  ++blocksInVolume_;
  layout_.back().largestBlock = std::max<uint64_t>(layout_.back().largestBlock, framed.size());
  return put(framed);
}

bool VolumeWriter::writeDataBlock(const std::string &framed, int32_t &volume, int32_t &offset) {
  if (!open_ && !openVolume()) return false;
  if (blocksInVolume_ > 0) {
    // Run end, a possible field mark and the end marker follow the block.
    bool tooBig =
        options_.volumeSize > 0 && position_ + framed.size() + VOLUME_CLOSING > options_.volumeSize;
    if ((tooBig || position_ > LAST_REACHABLE_OFFSET) && (!closeRun() || !openVolume())) {
      return false;
    }
  }
  volume = volume_;
  offset = static_cast<int32_t>(position_);
  return putBlock(framed);
}

bool VolumeWriter::finish(const std::string &catalogFramed) {
  if (!open_ && !openVolume()) return false;
  std::string runEnd = options_.endRunWithNull ? nullNumber() : "";
  // The catalog goes into a volume of its own when it would start beyond
  // the reach of a record pointer, or make the volume outgrow its size.
  std::string longestTrailer =
      trailer(true, "c:" + std::to_string(INT32_MAX) + "/" + std::to_string(INT32_MAX) + "/0");
  bool tooBig = options_.volumeSize > 0 && options_.catalogInBounds && blocksInVolume_ > 0 &&
                position_ + runEnd.size() + catalogFramed.size() + longestTrailer.size() >
                    options_.volumeSize;
  if ((tooBig || position_ + runEnd.size() > LAST_REACHABLE_OFFSET) &&
      (!closeRun() || !openVolume())) {
    return false;
  }
  if (!put(runEnd)) return false;
  int32_t catalogOffset = static_cast<int32_t>(position_);
  if (!putBlock(catalogFramed)) return false;
  std::string location =
      "c:" + std::to_string(volume_) + "/" + std::to_string(catalogOffset) + "/0";
  return closeVolume(trailer(true, location));
}

}  // namespace b1writer::detail

namespace b1writer {

uint32_t largestBlockFor(uint64_t volumeSize) {
  using namespace detail;
  uint64_t overhead = HEAD_SIZE + BLOCK_FRAMING + VOLUME_CLOSING;
  if (volumeSize <= overhead) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(volumeSize - overhead, LARGEST_BLOCK));
}

}  // namespace b1writer
