// CB1: opening an archive volume by volume, its catalog, its destruction,
// and the extraction loop over its volumes.
#include "archive/cb1.h"

#include <cstring>

#include "archive/extraction.h"

namespace b1 {

namespace {

constexpr char VOLUME_EXTENSION[] = "b1";

// Appends a volume over `stream`; the null slot taken first keeps the
// vector consistent should the volume object itself not be created.
CSegmentFile *AppendVolume(CB1 &archive, InputStream *stream) {
  archive.volumes.push_back(nullptr);
  archive.volumes.back() = new CSegmentFile(archive.host, stream);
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

CB1::CB1(HostContext *host, InputStream *input)
    : host(host),
      input(input),
      lzmaDecoder(host),
      dataStream(volumes, catalogLocation, lzmaDecoder) {}

CB1::~CB1() {
  for (size_t k = 0; k < volumes.size(); ++k) delete volumes[k];
  std::vector<Entry>().swap(entries);
  // The cursor's buffers, lzmaDecoder, then the storage of volumes, go with
  // the members.
}

int32_t CB1::Open() {
  if (input == nullptr) return OVERR_BAD_INPUT;
  CSegmentFile *volume = AppendVolume(*this, input);
  int32_t result = OpenVolume(*volume, 1, catalogLocation, lzmaDecoder, entries);
  if (result != OVERR_OK) return result;
  if (volume->endsArchive) return OVERR_OK;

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
    result = OpenVolume(*volume, static_cast<int32_t>(volumes.size()), catalogLocation, lzmaDecoder,
                        entries);
    if (result != OVERR_OK) return result;
    if (volume->endsArchive) return OVERR_OK;
  }
}

int32_t CB1::entryCount() const {
  return static_cast<int32_t>(entries.size());
}

// Asks the volumes, from the one that holds the entry's first block on, for
// their part of the data until the decoded count reaches the entry's size.
int32_t CB1::ExtractEntry(int32_t index, InputStream *output) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(entryCount())) return OVERR_OK;
  const Entry &entry = entries[static_cast<size_t>(index)];
  if (entry.kind != ENTRY_FILE) return OVERR_OK;
  EntryExtraction extraction(dataStream, host, entry, output);
  for (int64_t volume = entry.recordPointer.volume;; ++volume) {
    if (volume < 1 || volume > static_cast<int64_t>(volumes.size())) return OVERR_OK;
    const int32_t result = extraction.ReadEntryData(static_cast<int32_t>(volume));
    if (result != OVERR_OK) return result;
    if (extraction.decodedCount >= entry.size) return OVERR_OK;
  }
}

int32_t OpenVolume(CSegmentFile &volume, int32_t number, RecordPointer &catalogLocation,
                   BlockDecoder &decoder, std::vector<Entry> &entries) {
  const int32_t result = volume.Open(number, catalogLocation);
  // The location as this volume's own header left it, whatever its result.
  if (catalogLocation.volume == number) ReadCatalog(volume, decoder, catalogLocation, entries);
  return result;
}

int32_t ReadCatalog(CSegmentFile &volume, BlockDecoder &decoder,
                    const RecordPointer &catalogLocation, std::vector<Entry> &entries) {
  const Framing framing = volume.FramingAt(catalogLocation.blockOffset);
  HostBuffer decoded(volume.allocator());
  uint32_t decodedSize = 0;
  const int32_t result = decoder.ReadBlockToMemory(framing.method, framing.storedSize,
                                                   volume.stream, decoded, decodedSize);
  if (result == OVERR_OK && decoded.data() != nullptr) {
    volume.ParseRecords(decoded.data(), decoded.data() + decodedSize, entries);
  }
  return OVERR_OK;
}

std::string getExtension(const std::string &path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string();
  return path.substr(dot + 1);
}

}  // namespace b1
