// CSegmentFile: construction, destruction, the stream readers and the
// framing of blocks at places in the volume.
#include "volume/segment_file.h"

#include "format/numbers.h"

namespace b1 {

CSegmentFile::CSegmentFile(HostContext *host, InputStream *stream) : host(host), stream(stream) {}

// Volumes after the first own the stream the archive opened for them; the
// first volume's stream is the host's input, and an unopened volume
// (volumeNumber -1) has taken nothing over.
CSegmentFile::~CSegmentFile() {
  if (volumeNumber > 1 && stream != nullptr) {
    stream->close(stream);
    stream->destroy(stream);
  }
}

int64_t CSegmentFile::ReadNumber() {
  return StreamReadNumber(stream);
}

int32_t CSegmentFile::ReadNumber32() {
  return StreamReadNumber32(stream);
}

std::string CSegmentFile::ReadString() {
  return StreamReadString(stream, allocator());
}

Framing CSegmentFile::FramingAt(int64_t offset) {
  Framing framing;
  stream->seek(stream, offset, B1_SEEK_SET);
  framing.method = ReadNumber32();
  if (framing.method != NULL_NUMBER) framing.storedSize = ReadNumber32();
  framing.storedStart = stream->tell(stream);
  return framing;
}

int64_t CSegmentFile::BlockEnd(const Framing &framing) {
  stream->seek(stream, framing.StoredEnd(), B1_SEEK_SET);
  ReadNumber();
  stream->seek(stream, SUFFIX_BYTES, B1_SEEK_CUR);
  return stream->tell(stream);
}

}  // namespace b1
