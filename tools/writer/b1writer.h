// The B1 archive writer: builds volumes in exactly the layout the reader
// reads. Used by the tests, the fuzz seeds, the benchmarks and `b1 create`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace b1writer {

// ------------------------------------------------ low-level encoding pieces

inline constexpr int32_t NULL_NUMBER = 0x7FFFFFFF;

// Signed variable-length number, shortest form, over the whole int64 range;
// nullNumber() is 01 (negative zero).
std::string encodeNumber(int64_t value);
std::string nullNumber();
// Length-prefixed string.
std::string encodeString(const std::string &bytes);
// 256-byte head: "b1:as v:1 n:N t:T" (or "b1:vs" when !first), then
// " " + extraFields when given, zero-filled (a longer text is cut at 256).
std::string head(bool first, int32_t volumeNumber, int32_t recordCount,
                 const std::string &extraFields = "");
// Trailer: when fields is not empty, 0xFC, " " + fields + " ", then the end
// marker "b1:ae" (last) or "b1:ve".
std::string trailer(bool last, const std::string &fields = "");
// Data block framing: method, stored size, stored bytes, suffix number 0,
// four zero suffix bytes. catalogBlock(): method, size, bytes, no suffix.
std::string dataBlock(int32_t method, const std::string &stored);
std::string catalogBlock(int32_t method, const std::string &stored);
// Records, each starting with its type number. taggedFields are raw tagged
// items; the closing 01 is appended. A parentId of NULL_NUMBER is written as
// 01. pointer = {volume, blockOffset, recordOffset}.
std::string fileRecord(int32_t volume, int32_t blockOffset, int32_t recordOffset, int32_t id,
                       int32_t parentId, const std::string &name, int64_t size,
                       const std::string &taggedFields = "");
std::string folderRecord(int32_t id, int32_t parentId, const std::string &name,
                         const std::string &taggedFields = "");
std::string fileDataRecord(int32_t id, int32_t parentId, const std::string &name, int64_t size,
                           const std::string &taggedFields = "");
// LZMA: 5 property bytes followed by the raw stream of `data`. Empty on an
// encoder failure.
std::string lzmaCompress(const std::string &data, uint32_t dictSize = 1u << 20,
                         bool endMarker = false, int level = 5);

// ---------------------------------------------------------- whole archives

enum class Compression { Stored, Lzma };
enum class LzmaStreams {
  Solid,     // one LZMA stream for the whole archive, cut into continued blocks
  PerFile,   // a new stream (BLOCK_LZMA) for each file, continued as needed
  PerBlock,  // every block is a complete stream of its own
};

// Block sizes are targets. A file data record is never split between two
// blocks, so a block ends before a record that does not fit, or grows to
// take in a record it would cut (a record longer than blockSize gets a
// block of its own). With PerFile the first block of a file's stream holds
// its whole record. An LZMA block never ends while the decoder could still
// give output without more input (readers differ in which block they count
// such output to); for data that packs more than eightfold into very small
// blocks this makes blocks longer. A stream without an end marker may end
// with a block of up to 64 KiB more than blockSize: the reader gets a
// stream's last bytes out only while the last block's output buffer (8x
// its stored size) has room. PerBlock falls back to an end marker for a
// block that would not decode exactly to its data.
struct Options {
  Compression compression = Compression::Lzma;
  LzmaStreams streams = LzmaStreams::PerFile;
  // Stored bytes per block (decoded bytes for Stored and PerBlock); at most
  // 256 MiB.
  uint32_t blockSize = 1u << 20;
  // 0: one volume (a new one only where a block would start beyond 2 GiB);
  // else the most bytes per volume, except that every volume holds at least
  // one block (a block too large for a volume gets one of its own) and the
  // last one also the catalog and trailer. See largestBlockFor for the
  // block size that keeps every volume in bounds.
  uint64_t volumeSize = 0;
  // With volumeSize: a catalog that would make the last volume outgrow it
  // gets a volume of its own instead.
  bool catalogInBounds = false;
  uint32_t dictSize = 1u << 22;  // 4 KiB to 128 MiB
  int level = 5;                 // 0 to 9
  bool endMarker = false;        // LZMA streams end with an end marker
  bool endRunWithNull = true;    // a NULL_NUMBER method ends each volume's run of blocks
  // Lzma: the catalog in a BLOCK_LZMA block, unless it packs so well that
  // the reader could not decode it in one call; then it stays stored.
  Compression catalogCompression = Compression::Stored;
};

// Supplies a file's bytes: fills up to `capacity` bytes, returns the count;
// 0 only at the end.
using Source = std::function<size_t(uint8_t *buffer, size_t capacity)>;

struct InputEntry {
  std::string path;  // '/'-separated; folders are created for every parent
  bool folder = false;
  uint64_t size = 0;  // for a file with a source
  Source source;      // null: `data` is used
  std::string data;
};

// A file whose bytes are `data`, and an empty folder.
InputEntry fileEntry(const std::string &path, std::string data);
InputEntry folderEntry(const std::string &path);

// Receives the volumes in order.
class VolumeOutput {
 public:
  virtual ~VolumeOutput() = default;
  virtual bool beginVolume(int32_t number) = 0;  // 1-based
  virtual bool write(const void *bytes, size_t count) = 0;
  virtual bool endVolume() = 0;
  // Where the volumes went, when they are files.
  virtual std::vector<std::string> volumePaths() const { return {}; }
};

// parts false: the one volume is written to archivePath. parts true:
// stem.part0001.b1, stem.part0002.b1, ... where stem is archivePath less ".b1".
std::unique_ptr<VolumeOutput> fileOutput(const std::string &archivePath, bool parts);
// Volumes kept in memory.
std::unique_ptr<VolumeOutput> memoryOutput(std::vector<std::string> *volumes);

struct VolumeLayout {
  uint64_t bytes = 0;         // the volume's length
  uint64_t largestBlock = 0;  // framed bytes of its largest block (the catalog counts)
};

struct Result {
  bool ok = false;
  std::string error;
  int32_t volumes = 0;
  std::vector<VolumeLayout> layout;      // one for each volume written
  std::vector<std::string> volumePaths;  // fileOutput only
};

// The largest stored block size (Options::blockSize) whose framed blocks
// fit, one at a time, in a volume of `volumeSize` bytes with its head and
// closing bytes; 0 when none does. LZMA blocks may still come out larger
// (see Options), and a file data record is never cut.
uint32_t largestBlockFor(uint64_t volumeSize);

// Folders are made for every parent path (once) and listed with the files in
// the catalog, ids 1.. in catalog order. The decoded content is, file by
// file, its data record and its bytes. Memory stays bounded whatever the
// sizes: sources are read in pieces and blocks written as they are cut.
Result writeArchive(const std::vector<InputEntry> &entries, const Options &options,
                    VolumeOutput &output);

// Convenience: all volumes in memory.
std::vector<std::string> writeArchiveToMemory(const std::vector<InputEntry> &entries,
                                              const Options &options);

}  // namespace b1writer
