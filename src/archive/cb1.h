// CB1: the archive as a whole - its volumes, its entry table, the catalog's
// location, the block decoder that all volumes share and the one cursor
// that reads their data blocks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "b1reader.h"
#include "blocks/block_decoder.h"
#include "blocks/stream_cursor.h"
#include "format/records.h"
#include "volume/segment_file.h"

namespace b1 {

class CB1 {
 public:
  // `input` is the first volume's stream, which stays the host's.
  CB1(HostContext *host, InputStream *input);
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

  HostContext *host;
  InputStream *input;
  std::vector<CSegmentFile *> volumes;
  BlockDecoder lzmaDecoder;
  std::vector<Entry> entries;
  RecordPointer catalogLocation;
  // Reads the data blocks of every volume; declared after what it reads.
  StreamCursor dataStream;

 private:
  // Parent lookup, built on first use: id -> first index in table order.
  void buildParentIndex();
  std::vector<std::pair<int32_t, uint32_t>> parentIndex_;
  bool parentIndexBuilt_ = false;
};

// Opens `volume` as volume `number` and, when the catalog's location then
// names it, reads its catalog into `entries`: the volume's header result.
int32_t OpenVolume(CSegmentFile &volume, int32_t number, RecordPointer &catalogLocation,
                   BlockDecoder &decoder, std::vector<Entry> &entries);
// Decodes the catalog block at `catalogLocation` of `volume` into memory and
// appends its records to `entries`. Reports nothing: a catalog that cannot
// be read adds no entries.
int32_t ReadCatalog(CSegmentFile &volume, BlockDecoder &decoder,
                    const RecordPointer &catalogLocation, std::vector<Entry> &entries);

// Text after the last "." of `path`, or "" when there is none.
std::string getExtension(const std::string &path);

// Rewrites stem.partN.b1 to stem.partN+1.b1 in place ("%04d"); 0, or 4 when
// the name does not follow that pattern (the name is then unchanged).
int32_t nextVolumeName(std::string &name);

}  // namespace b1
