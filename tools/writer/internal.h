// The writer's internal pieces: catalog planning, the decoded content stream,
// volume placement and the LZMA helpers.
#pragma once

#include <LzmaDec.h>
#include <LzmaEnc.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "b1writer.h"

namespace b1writer::detail {

inline constexpr size_t HEAD_SIZE = 256;
// The reader sizes its output buffer as 8x a block's stored size in 32 bits.
inline constexpr uint32_t LARGEST_BLOCK = 1u << 28;
inline constexpr size_t TRAILER_WINDOW = 1024;
inline constexpr size_t LZMA_PROPS = 5;
inline constexpr int32_t RECORD_FILE = 1;
inline constexpr int32_t RECORD_FILE_DATA = 2;
inline constexpr int32_t RECORD_FOLDER = 3;
inline constexpr int32_t BLOCK_STORED = 1;
inline constexpr int32_t BLOCK_LZMA = 2;
inline constexpr int32_t BLOCK_LZMA_CONTINUED = 3;

// A 32-bit record field: NULL_NUMBER as 01, anything else as its number.
std::string encodeField32(int32_t value);
// The suffix number 0 and four zero bytes after a data block.
std::string blockSuffix();

struct Pointer {
  int32_t volume = 0;
  int32_t blockOffset = 0;
  int32_t recordOffset = 0;
};

struct CatalogItem {
  bool folder = false;
  int32_t id = 0;
  int32_t parentId = NULL_NUMBER;
  std::string name;
  uint64_t size = 0;
  const InputEntry *entry = nullptr;  // files only
  Pointer pointer;                    // files only
};

// The catalog's records in order (ids 1..), and the files in content order.
struct Catalog {
  std::vector<CatalogItem> items;
  std::vector<size_t> files;
};

// Creates the folders of every parent path and one item per entry. False,
// with a message, for a path with an empty component.
bool buildCatalog(const std::vector<InputEntry> &entries, Catalog &catalog, std::string &error);
// The catalog's record stream: every record, then 01.
std::string encodeCatalog(const Catalog &catalog);

// Where a file data record lies in the decoded content: [start, end).
struct RecordSpan {
  size_t item = 0;
  uint64_t start = 0;
  uint64_t end = 0;
};

// The archive's decoded content, produced on demand: for each file its data
// record, then its bytes. Every record it hands out is logged in `spans`.
class ContentStream {
 public:
  explicit ContentStream(Catalog &catalog);

  // Up to `capacity` bytes; 0 at the end, on a source failure, or (with
  // withinFile) at the end of the current file.
  size_t read(uint8_t *buffer, size_t capacity, bool withinFile = false);
  // Moves to the next file after a withinFile read returned 0.
  void nextFile();
  bool finished() const { return file_ >= catalog_.files.size(); }
  bool failed() const { return !error_.empty(); }
  const std::string &error() const { return error_; }
  uint64_t position() const { return position_; }
  // Bytes before the next record starts (0: at its start); UINT64_MAX when
  // no record follows.
  uint64_t bytesToNextRecord() const;
  // Length of the record that starts next.
  size_t nextRecordLength() const { return record_.size(); }
  // Size of the current file's record and data together.
  uint64_t currentFileLength() const;

  std::deque<RecordSpan> spans;

 private:
  void beginFile();
  bool currentDone() const;
  size_t readData(uint8_t *buffer, size_t capacity);

  Catalog &catalog_;
  size_t file_ = 0;
  std::string record_;
  size_t recordDone_ = 0;
  uint64_t dataDone_ = 0;
  uint64_t position_ = 0;
  std::string error_;
};

// Gives each record whose first byte lies in the block's decoded range
// [start, end) its pointer. False when an offset does not fit 32 bits.
bool assignPointers(Catalog &catalog, std::deque<RecordSpan> &spans, uint64_t start, uint64_t end,
                    int32_t volume, int32_t blockOffset);

// Lays out volumes: heads, runs of data blocks, the catalog and trailers.
class VolumeWriter {
 public:
  VolumeWriter(VolumeOutput &output, const Options &options, int32_t recordCount);

  // Writes one framed data block, starting a new volume first when the
  // current one would outgrow its size. Gives the block's place.
  bool writeDataBlock(const std::string &framed, int32_t &volume, int32_t &offset);
  // Ends the last run, writes the catalog block and the last trailer.
  bool finish(const std::string &catalogFramed);
  int32_t volumes() const { return volume_; }
  const std::vector<VolumeLayout> &layout() const { return layout_; }
  const std::string &error() const { return error_; }

 private:
  bool openVolume();
  bool closeVolume(const std::string &closing);
  bool put(const std::string &bytes);
  bool fail(const std::string &message);
  bool runNeedsMark() const;
  // Ends the run of blocks and the volume, with "b1:ve".
  bool closeRun();
  bool putBlock(const std::string &framed);

  VolumeOutput &output_;
  const Options &options_;
  int32_t recordCount_;
  int32_t volume_ = 0;
  bool open_ = false;
  uint64_t position_ = 0;
  int32_t blocksInVolume_ = 0;
  std::string tail_;  // the volume's last TRAILER_WINDOW bytes
  std::vector<VolumeLayout> layout_;
  std::string error_;
};

// Bytes a volume spends besides its blocks: the head, and after the last
// block the run end, a possible field mark and the end marker.
inline constexpr uint64_t VOLUME_CLOSING = 1 + 1 + 5;
// The most that a data block's framing adds to its stored bytes: the
// method, a size of up to 256 MiB and the suffix.
inline constexpr uint64_t BLOCK_FRAMING = 1 + 5 + 5;

// ------------------------------------------------------------------- LZMA

ISzAlloc *heapAllocator();

// The encoder's five property bytes for these settings.
struct EncoderSettings {
  uint32_t dictSize = 1u << 22;
  int level = 5;
  bool endMarker = false;
  uint64_t expectedSize = UINT64_MAX;  // lets the encoder shrink its dictionary
};

CLzmaEncProps encoderProps(const EncoderSettings &settings);
// Property bytes and stream in one buffer; empty on failure.
std::string compressWith(const std::string &data, const EncoderSettings &settings);

// One block's worth of LZMA decoding exactly as the reader runs it.
struct BlockDecode {
  bool ok = false;
  uint64_t produced = 0;
  int calls = 0;  // decoder calls the reader makes for the block
  // Decoded bytes still to come without more input (held back for the
  // next block), and whether getting them fails.
  uint64_t held = 0;
  bool drainFails = false;
  bool deferred() const { return held > 0 || drainFails; }
};

// A decoder state that can be copied, so that a cut can be tried and
// undone.
class DecoderState {
 public:
  DecoderState();
  ~DecoderState();
  DecoderState(const DecoderState &) = delete;
  DecoderState &operator=(const DecoderState &) = delete;

  // Starts afresh from property bytes (a BLOCK_LZMA block).
  bool reset(const uint8_t *props);
  void copyFrom(const DecoderState &other);
  bool ready() const { return ready_; }
  // Decodes a block's LZMA bytes (after the properties) in the reader's
  // loop: an output buffer of 8x the stored size, calls until the input is
  // used up, a fresh stream after an end marker.
  // Then it drains the decoder: see BlockDecode::held. A block run is used
  // further only when nothing was held.
  BlockDecode run(const uint8_t *data, size_t size, size_t storedSize);

 private:
  void drain(BlockDecode &result, size_t capacity);

  CLzmaDec state_;
  uint8_t props_[LZMA_PROPS] = {};
  bool ready_ = false;
  std::vector<uint8_t> out_;
};

// ------------------------------------------------------- one archive

// Shared state of one archive being written.
struct Writing {
  Writing(const std::vector<InputEntry> &entries, const Options &options, VolumeOutput &output)
      : entries(entries), options(options), output(output) {}

  const std::vector<InputEntry> &entries;
  const Options &options;
  VolumeOutput &output;
  Catalog catalog;
  std::unique_ptr<ContentStream> content;
  std::unique_ptr<VolumeWriter> volumes;
  uint64_t decoded = 0;  // decoded bytes of all blocks written so far
  std::string error;

  bool fail(const std::string &message);
  // Writes a data block whose decoded bytes cover [decoded, decoded + size)
  // and gives the records starting there their pointers.
  bool emitBlock(int32_t method, const std::string &stored, uint64_t size);
};

// The next run of decoded content, at most blockSize bytes, never cutting a
// file data record. Empty at the end.
bool nextChunk(Writing &w, std::string &chunk);
// Lzma, PerBlock: every chunk a complete stream in one block.
bool writePerBlock(Writing &w);
// Lzma, Solid or PerFile: streams cut into blocks of blockSize stored bytes.
bool writeStreams(Writing &w);

}  // namespace b1writer::detail
