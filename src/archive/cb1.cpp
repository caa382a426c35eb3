// CB1: opening an archive volume by volume, and its destruction.
#include "archive/cb1.h"

#include <cstring>

namespace b1 {

namespace {

constexpr char VOLUME_EXTENSION[] = "b1";

// Appends a volume over `stream`; the null slot taken first keeps the
// vector consistent should the volume object itself not be created.
CSegmentFile *AppendVolume(CB1 &archive, InputStream *stream) {
  archive.volumes.push_back(nullptr);
  archive.volumes.back() = new CSegmentFile(archive.context, stream, &archive.lzmaDecoder);
  return archive.volumes.back();
}

// As AppendVolume, for a stream the archive opened itself: until a volume
// object owns it, the stream is closed and destroyed here on failure.
CSegmentFile *AdoptVolume(CB1 &archive, InputStream *stream) {
  try {
    return AppendVolume(archive, stream);
  } catch (...) {
    stream->close(stream);
    stream->destroy(stream);
    throw;
  }
}

// The host's file path; its buffer is not trusted to hold a terminator.
std::string HostFilePath(const HostContext &host) {
  return std::string(host.filePath, strnlen(host.filePath, HOST_FILE_PATH_SIZE));
}

}  // namespace

CB1::CB1(ReaderContext *context) : context(context), lzmaDecoder(context->host), dataBlocks(this) {}

CB1::~CB1() {
  for (size_t k = 0; k < volumes.size(); ++k) delete volumes[k];
  std::vector<Entry>().swap(entries);
  // lzmaDecoder, then the storage of volumes, go with the members.
}

int32_t CB1::Open() {
  InputStream *input = context->input;
  if (input == nullptr) return OVERR_BAD_INPUT;
  CSegmentFile *volume = AppendVolume(*this, input);
  int32_t result = volume->Open(1, catalogLocation, entries);
  if (result != OVERR_OK) return result;
  if (volume->endsArchive) return OVERR_OK;

  HostContext *host = context->host;
  std::string name = HostFilePath(*host);
  if (name.empty()) return OVERR_OK;
  if (getExtension(name) != VOLUME_EXTENSION) return OVERR_BAD_INPUT;

  for (;;) {
    result = nextVolumeName(name);
    if (result != OVERR_OK) return result;
    InputStream *stream = host->openStream(host, name.c_str(), "r");
    if (stream == nullptr) return OVERR_BAD_INPUT;
    if (stream->open(stream) == 0) {
      stream->destroy(stream);
      return OVERR_BAD_INPUT;
    }
    volume = AdoptVolume(*this, stream);
    result = volume->Open(static_cast<int32_t>(volumes.size()), catalogLocation, entries);
    if (result != OVERR_OK) return result;
    if (volume->endsArchive) return OVERR_OK;
  }
}

int32_t CB1::entryCount() const {
  return static_cast<int32_t>(entries.size());
}

std::string getExtension(const std::string &path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string();
  return path.substr(dot + 1);
}

}  // namespace b1
