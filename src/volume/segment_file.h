// CSegmentFile: one volume file of a B1 archive - its stream, the values of
// its head and trailer, and its access to the archive's block decoder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "b1reader.h"
#include "data/block_decoder.h"
#include "interface/reader_context.h"

namespace b1 {

// Size of a volume's text head; a continuing volume's first block starts here.
inline constexpr int64_t VOLUME_HEAD_SIZE = 256;
// The trailer's field text lies within this many bytes at the end of a volume.
inline constexpr int32_t TRAILER_WINDOW_SIZE = 1024;
// Byte that opens the trailer's field text.
inline constexpr uint8_t TRAILER_TEXT_MARK = 0xFC;

// Record types.
inline constexpr int32_t RECORD_FILE = 1;
inline constexpr int32_t RECORD_FILE_DATA = 2;
inline constexpr int32_t RECORD_FOLDER = 3;

// Entry kinds.
inline constexpr int32_t ENTRY_FILE = 0;
inline constexpr int32_t ENTRY_FOLDER = 1;

// Where one extraction stands between volumes.
inline constexpr int32_t PHASE_AT_RECORD = 0;
inline constexpr int32_t PHASE_RECORD_IN_NEXT_VOLUME = 1;
inline constexpr int32_t PHASE_DATA_BLOCKS = 2;

// A place inside a volume: the volume (1-based), the offset of a block's
// framing in that volume file, and an offset in the block's decoded bytes.
struct RecordPointer {
  int32_t volume = 0;
  int32_t blockOffset = 0;
  int32_t recordOffset = 0;
};

// One folder or file of the catalog.
struct Entry {
  int32_t kind = ENTRY_FILE;
  int32_t id = 0;
  std::string name;
  // A file's size: the low 32 bits of its size number, unsigned (0 to 4 GiB - 1).
  int64_t size = 0;
  int32_t parentId = 0;
  int64_t tag0Value = 0;
  RecordPointer recordPointer;
};

class CSegmentFile {
 public:
  CSegmentFile(ReaderContext *context, InputStream *stream, BlockDecoder *decoder);
  virtual ~CSegmentFile();
  CSegmentFile(const CSegmentFile &) = delete;
  CSegmentFile &operator=(const CSegmentFile &) = delete;

  // Stream readers over `stream`, or over this volume's own stream when null.
  int64_t ReadNumber(InputStream *stream = nullptr);
  int32_t ReadNumber32(InputStream *stream = nullptr);
  std::string ReadString(InputStream *stream = nullptr);

  // Head and trailer: signature, fields, volume number, end marker, "c".
  int32_t ReadHeader(RecordPointer &catalogLocation);
  int32_t ParseHeaderFields(std::string text);

  // Reads the head and trailer and, when this volume holds it, the catalog.
  int32_t Open(int32_t volumeNumber, RecordPointer &catalogLocation, std::vector<Entry> &entries);
  int32_t ReadCatalog(const RecordPointer &catalogLocation, std::vector<Entry> &entries);
  int32_t ParseRecords(const uint8_t *begin, const uint8_t *end, std::vector<Entry> &entries);
  int32_t ParseFileRecord(const uint8_t *&position, const uint8_t *end, Entry &entry);
  int32_t ParseFolderRecord(const uint8_t *&position, const uint8_t *end, Entry &entry);
  int32_t ParseRecordPointer(const uint8_t *&position, const uint8_t *end, RecordPointer &pointer);

  // Delivers the part of `entry`'s data that this volume holds to `output`.
  int32_t ReadEntryData(int32_t &phase, const Entry &entry, int64_t &decodedCount,
                        InputStream *output);

  HostAllocator *allocator() const;

  ReaderContext *context;
  InputStream *stream;
  BlockDecoder *decoder;
  int32_t volumeNumber = -1;
  int32_t endsArchive = 0;
  int64_t volumeSize = 0;
  int32_t recordLimit = 0;
  std::map<std::string, std::string> headerFields;
};

// The C library's atoi, saturating at the limits of int32 instead of
// overflowing: leading white space, an optional sign, decimal digits.
int32_t Atoi32(const char *text);

}  // namespace b1
