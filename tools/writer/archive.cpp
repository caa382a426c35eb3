// writeArchive: the content cut into blocks, the blocks laid out in volumes,
// the catalog last.
#include <algorithm>
#include <climits>

#include "internal.h"

namespace b1writer {

using namespace detail;

bool detail::Writing::fail(const std::string &message) {
  if (error.empty()) error = message;
  return false;
}

bool detail::Writing::emitBlock(int32_t method, const std::string &stored, uint64_t size) {
  int32_t volume = 0;
  int32_t offset = 0;
  if (!volumes->writeDataBlock(dataBlock(method, stored), volume, offset)) {
    return fail(volumes->error());
  }
  if (!assignPointers(catalog, content->spans, decoded, decoded + size, volume, offset)) {
    return fail("a record lies more than 2 GiB into its block's decoded bytes");
  }
  decoded += size;
  return true;
}

// The next run of decoded content, at most blockSize bytes, never cutting a
// file data record: a record that does not fit ends the run before it, and
// a record longer than a whole block gets a run of its own.
bool detail::nextChunk(Writing &w, std::string &chunk) {
  chunk.clear();
  const size_t limit = std::max<uint32_t>(w.options.blockSize, 1);
  ContentStream &content = *w.content;
  while (chunk.size() < limit && !content.finished()) {
    uint64_t toRecord = content.bytesToNextRecord();
    size_t want;
    if (toRecord == 0) {
      want = content.nextRecordLength();
      if (!chunk.empty() && chunk.size() + want > limit) break;
    } else {
      want = static_cast<size_t>(std::min<uint64_t>(limit - chunk.size(), toRecord));
    }
    size_t start = chunk.size();
    chunk.resize(start + want);
    size_t got = content.read(reinterpret_cast<uint8_t *>(chunk.data()) + start, want);
    chunk.resize(start + got);
    if (content.failed()) return w.fail(content.error());
    if (got == 0) break;
  }
  return true;
}

namespace {

bool writeStored(Writing &w) {
  std::string chunk;
  for (;;) {
    if (!nextChunk(w, chunk)) return false;
    if (chunk.empty()) return true;
    if (!w.emitBlock(BLOCK_STORED, chunk, chunk.size())) return false;
  }
}

// The catalog is decoded into one buffer, which the reader fills with a
// single decoder call of 8x the stored size: a compressed catalog must come
// out whole in that call.
bool decodesInOneCall(const std::string &packed, uint64_t size) {
  DecoderState decoder;
  if (packed.size() < LZMA_PROPS ||
      !decoder.reset(reinterpret_cast<const uint8_t *>(packed.data())))
    return false;
  BlockDecode r = decoder.run(reinterpret_cast<const uint8_t *>(packed.data()) + LZMA_PROPS,
                              packed.size() - LZMA_PROPS, packed.size());
  return r.ok && r.calls == 1 && r.produced == size;
}

// A compressed catalog block, or an empty string when compressing does not
// give one that the reader decodes whole.
std::string compressedCatalog(const Options &options, const std::string &records) {
  EncoderSettings settings;
  settings.dictSize = options.dictSize;
  settings.level = options.level;
  settings.endMarker = options.endMarker;
  settings.expectedSize = records.size();
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string packed = compressWith(records, settings);
    if (!packed.empty() && decodesInOneCall(packed, records.size())) return packed;
    settings.endMarker = true;
  }
  return {};
}

bool writeCatalog(Writing &w) {
  std::string records = encodeCatalog(w.catalog);
  std::string framed = catalogBlock(BLOCK_STORED, records);
  if (w.options.catalogCompression == Compression::Lzma) {
    // A catalog that packs more than eightfold stays stored.
    std::string packed = compressedCatalog(w.options, records);
    if (!packed.empty()) framed = catalogBlock(BLOCK_LZMA, packed);
  }
  if (!w.volumes->finish(framed)) return w.fail(w.volumes->error());
  return true;
}

bool writeContent(Writing &w) {
  if (w.options.compression == Compression::Stored) return writeStored(w);
  if (w.options.streams == LzmaStreams::PerBlock) return writePerBlock(w);
  return writeStreams(w);
}

}  // namespace

namespace {

std::string checkOptions(const Options &options) {
  if (options.blockSize > LARGEST_BLOCK) return "blockSize is larger than 256 MiB";
  bool lzma =
      options.compression == Compression::Lzma || options.catalogCompression == Compression::Lzma;
  if (lzma && (options.level < 0 || options.level > 9)) return "level is not 0 to 9";
  if (lzma && (options.dictSize < (1u << 12) || options.dictSize > (1u << 27))) {
    return "dictSize is not 4 KiB to 128 MiB";
  }
  return {};
}

}  // namespace

InputEntry fileEntry(const std::string &path, std::string data) {
  InputEntry entry;
  entry.path = path;
  entry.size = data.size();
  entry.data = std::move(data);
  return entry;
}

InputEntry folderEntry(const std::string &path) {
  InputEntry entry;
  entry.path = path;
  entry.folder = true;
  return entry;
}

Result writeArchive(const std::vector<InputEntry> &entries, const Options &options,
                    VolumeOutput &output) {
  Result result;
  result.error = checkOptions(options);
  if (!result.error.empty()) return result;
  Writing w(entries, options, output);
  if (!buildCatalog(entries, w.catalog, w.error)) {
    result.error = w.error;
    return result;
  }
  if (w.catalog.items.size() > static_cast<size_t>(INT32_MAX - 1)) {
    result.error = "too many entries";
    return result;
  }
  w.content = std::make_unique<ContentStream>(w.catalog);
  w.volumes =
      std::make_unique<VolumeWriter>(output, options, static_cast<int32_t>(w.catalog.items.size()));
  result.ok = writeContent(w) && writeCatalog(w);
  result.error = w.error;
  result.volumes = w.volumes->volumes();
  result.layout = w.volumes->layout();
  result.volumePaths = output.volumePaths();
  return result;
}

std::vector<std::string> writeArchiveToMemory(const std::vector<InputEntry> &entries,
                                              const Options &options) {
  std::vector<std::string> volumes;
  auto output = memoryOutput(&volumes);
  if (!writeArchive(entries, options, *output).ok) volumes.clear();
  return volumes;
}

}  // namespace b1writer
