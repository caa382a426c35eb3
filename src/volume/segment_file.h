// CSegmentFile: one volume file of a B1 archive - its stream, the values of
// its head and trailer, the framing of the blocks at places in it, and its
// part of the catalog. It holds no decoder state and knows no archive.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "b1reader.h"
#include "format/framing.h"
#include "format/records.h"

namespace b1 {

// Size of a volume's text head; a continuing volume's first block starts here.
inline constexpr int64_t VOLUME_HEAD_SIZE = 256;
// The trailer's field text lies within this many bytes at the end of a volume.
inline constexpr int32_t TRAILER_WINDOW_SIZE = 1024;
// Byte that opens the trailer's field text.
inline constexpr uint8_t TRAILER_TEXT_MARK = 0xFC;

class CSegmentFile {
 public:
  CSegmentFile(HostContext *host, InputStream *stream);
  virtual ~CSegmentFile();
  CSegmentFile(const CSegmentFile &) = delete;
  CSegmentFile &operator=(const CSegmentFile &) = delete;

  // Stream readers over the volume's stream.
  int64_t ReadNumber();
  int32_t ReadNumber32();
  std::string ReadString();

  // Head and trailer: signature, fields, volume number, end marker, "c".
  int32_t ReadHeader(RecordPointer &catalogLocation);
  int32_t ParseHeaderFields(std::string text);

  // Stores the number and reads the head and trailer: ReadHeader's result.
  int32_t Open(int32_t volumeNumber, RecordPointer &catalogLocation);
  // The catalog's records in [begin, end), at most recordLimit of them,
  // appended to `entries`.
  int32_t ParseRecords(const uint8_t *begin, const uint8_t *end, std::vector<Entry> &entries);

  // The framing of the block at `offset`: its method and, unless that is
  // NULL_NUMBER, its stored size.
  Framing FramingAt(int64_t offset);
  // Where the block after the one framed so starts: past its stored bytes,
  // its suffix number and the four suffix bytes.
  int64_t BlockEnd(const Framing &framing);

  HostAllocator *allocator() const { return &host->allocator; }

  HostContext *host;
  InputStream *stream;
  int32_t volumeNumber = -1;
  int32_t endsArchive = 0;
  int64_t volumeSize = 0;
  int32_t recordLimit = 0;
  std::map<std::string, std::string> headerFields;
};

}  // namespace b1
