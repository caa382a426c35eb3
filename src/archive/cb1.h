// CB1: the archive as a whole - its volumes, its entry table, the catalog's
// location and the block decoder that all volumes share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "b1reader.h"
#include "data/block_decoder.h"
#include "data/data_block_reader.h"
#include "interface/reader_context.h"
#include "volume/segment_file.h"

namespace b1 {

class CB1 {
 public:
  explicit CB1(ReaderContext *context);
  virtual ~CB1();
  CB1(const CB1 &) = delete;
  CB1 &operator=(const CB1 &) = delete;

  int32_t Open();
  int32_t entryCount() const;

  // Listing.
  std::string buildEntryPath(uint32_t index);
  int32_t fillEntryInfo(uint32_t index, bool rootFlag, EntryInfo *info, HostAllocator *allocator);

  // Extraction of the entry at `index` of `entries` to `output`.
  int32_t ExtractEntry(int32_t index, InputStream *output);

  ReaderContext *context;
  std::vector<CSegmentFile *> volumes;
  BlockDecoder lzmaDecoder;
  std::vector<Entry> entries;
  RecordPointer catalogLocation;
  // Serves data blocks to extraction: bounded cache, LZMA stream replay.
  // Constructed as dataBlocks(this).
  DataBlockReader dataBlocks;

 private:
  // Parent lookup, built on first use: id -> first index in table order.
  void buildParentIndex();
  std::vector<std::pair<int32_t, uint32_t>> parentIndex_;
  bool parentIndexBuilt_ = false;
};

// Text after the last "." of `path`, or "" when there is none.
std::string getExtension(const std::string &path);

// Rewrites stem.partN.b1 to stem.partN+1.b1 in place ("%04d"); 0, or 4 when
// the name does not follow that pattern (the name is then unchanged).
int32_t nextVolumeName(std::string &name);

}  // namespace b1
