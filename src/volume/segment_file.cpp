// CSegmentFile: construction, destruction and the stream readers that fall
// back to the volume's own stream.
#include "volume/segment_file.h"

#include "volume/numbers.h"

namespace b1 {

CSegmentFile::CSegmentFile(ReaderContext *context, InputStream *stream, BlockDecoder *decoder)
    : context(context), stream(stream), decoder(decoder) {}

// Volumes after the first own the stream the archive opened for them; the
// first volume's stream is the host's input, and an unopened volume
// (volumeNumber -1) has taken nothing over.
CSegmentFile::~CSegmentFile() {
  if (volumeNumber > 1 && stream != nullptr) {
    stream->close(stream);
    stream->destroy(stream);
  }
}

int64_t CSegmentFile::ReadNumber(InputStream *from) {
  return StreamReadNumber(from != nullptr ? from : stream);
}

int32_t CSegmentFile::ReadNumber32(InputStream *from) {
  return StreamReadNumber32(from != nullptr ? from : stream);
}

std::string CSegmentFile::ReadString(InputStream *from) {
  return StreamReadString(from != nullptr ? from : stream, allocator());
}

HostAllocator *CSegmentFile::allocator() const {
  return &context->host->allocator;
}

}  // namespace b1
