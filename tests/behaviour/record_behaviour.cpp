// Records what the built module answers over a set of archives, one fact a
// line, so that two builds of the module can be compared with diff.
//
//   record_behaviour fixtures           archives made here with the writer
//   record_behaviour joined LABEL DIR   every file of DIR, each one to four volumes joined
//                                       as the archive fuzzer takes them
//
// For each archive: the open result, the entry count and every entry's
// listing; then every entry extracted in three orders (index, reversed,
// shuffled with a seed from the archive's name), each order on a freshly
// opened context: result code, bytes written and their FNV-1a hash. Lines
// start with the archive's name; archives come in name order within a
// group. Nothing that varies from run to run (addresses, timings) is written.
//
// The module is loaded from beside this program through its export, and
// served by the stand-in host with the volumes in memory as
// fuzz.part0001.b1, fuzz.part0002.b1, ...
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "b1reader.h"
#include "b1writer.h"
#include "fuzz_support.h"
#include "stand_in_host.h"

namespace {

namespace w = b1writer;
using Volumes = std::vector<std::string>;

// Requests above this are refused, so a claimed size cannot exhaust memory.
constexpr uint64_t ALLOCATION_CAP = 512u << 20;
// Output bytes one order may deliver; past it the order is cut short.
constexpr uint64_t OUTPUT_BUDGET = 512u << 20;
constexpr uint64_t SCRATCH_MEMORY_LIMIT = 64u << 20;

uint64_t fnv1a(uint64_t hash, const uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211u;
  return hash;
}
constexpr uint64_t FNV_OFFSET = 14695981039346656037u;

// ------------------------------------------------------------ the output

// Output bytes accepted during one order.
struct Budget {
  uint64_t accepted = 0;
  bool exceeded = false;
};

// An extraction output that counts and hashes what it is given.
struct HashingOutput {
  InputStream record{};  // first member: the module sees only this
  Budget *budget = nullptr;
  uint64_t written = 0;
  uint64_t hash = FNV_OFFSET;
};

HashingOutput *outputOf(InputStream *stream) {
  return reinterpret_cast<HashingOutput *>(stream);
}

int32_t B1_CALL outputOpen(InputStream *) {
  return 1;
}
int32_t B1_CALL outputRead(InputStream *, void *, int32_t) {
  return 0;
}
// Past the budget bytes are refused: the module goes on to the entry's end
// (it does not look at the result), but no more is hashed.
int32_t B1_CALL outputWrite(InputStream *stream, const void *bytes, int32_t count) {
  HashingOutput *output = outputOf(stream);
  if (count <= 0 || bytes == nullptr) return 0;
  Budget &budget = *output->budget;
  if (budget.exceeded || budget.accepted + static_cast<uint64_t>(count) > OUTPUT_BUDGET) {
    budget.exceeded = true;
    return 0;
  }
  budget.accepted += static_cast<uint64_t>(count);
  output->written += static_cast<uint64_t>(count);
  output->hash = fnv1a(output->hash, static_cast<const uint8_t *>(bytes), count);
  return count;
}
int32_t B1_CALL outputSeek(InputStream *, int64_t, int32_t) {
  return 1;
}
int64_t B1_CALL outputTell(InputStream *stream) {
  return static_cast<int64_t>(outputOf(stream)->written);
}
int32_t B1_CALL outputClose(InputStream *) {
  return 1;
}
void B1_CALL outputDestroy(InputStream *) {}

void initOutput(HashingOutput &output, Budget &budget) {
  output.record.open = outputOpen;
  output.record.read = outputRead;
  output.record.write = outputWrite;
  output.record.seek = outputSeek;
  output.record.tell = outputTell;
  output.record.close = outputClose;
  output.record.destroy = outputDestroy;
  output.budget = &budget;
}

// ------------------------------------------------------------ one open

b1host::HostConfig hostConfig(const Volumes &volumes) {
  b1host::HostConfig config;
  config.libraryFolder = b1host::executableFolder();
  config.filePath = b1fuzz::volumeName(1);
  config.scratchMemoryLimit = SCRATCH_MEMORY_LIMIT;
  for (size_t i = 1; i < volumes.size(); ++i)
    config.memoryFiles[b1fuzz::volumeName(i + 1)] = volumes[i];
  config.memoryFiles.emplace("never-asked-for", "");  // serve from memory only, never from files
  return config;
}

// An archive opened on a host of its own. The host outlives the input and
// the context; close() gives back everything the open took.
class Session {
 public:
  Session(const ContainerReaderInterface &api, const Volumes &volumes)
      : api_(api), host_(hostConfig(volumes)) {
    host_.allocator().faults.failAbove = ALLOCATION_CAP;
    input_ = b1host::newMemoryStream(volumes.empty() ? std::string() : volumes[0]);
    b1host::pinStream(input_);
    context_ = api_.openContainer(input_, host_.context(), 0, 0, 0, &error_);
  }
  ~Session() {
    close();
    b1host::destroyStream(input_);
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  int32_t error() const { return error_; }
  ReaderContext *context() const { return context_; }
  HostCallContext *call() { return call_.get(); }
  void release(void *block) { call_.release(block); }

  void close() {
    if (context_ != nullptr) api_.closeContainer(context_);
    context_ = nullptr;
  }

  // Empty when nothing the module took is still held.
  std::string leftovers() const {
    std::string left;
    auto note = [&left](const char *what, int64_t count) {
      if (count != 0) left += std::string(" ") + what + "=" + std::to_string(count);
    };
    const b1host::HostCounts &counts = host_.counts();
    note("host-blocks", static_cast<int64_t>(host_.allocator().stats().liveBlocks));
    note("call-blocks", static_cast<int64_t>(call_.allocator().stats().liveBlocks));
    note("libraries", counts.librariesLoaded);
    note("volume-streams", static_cast<int64_t>(counts.volumeStreamsLive));
    note("scratch-streams", static_cast<int64_t>(counts.scratchStreamsLive));
    return left;
  }

 private:
  const ContainerReaderInterface &api_;
  b1host::StandInHost host_;
  b1host::CallContext call_;
  InputStream *input_ = nullptr;
  ReaderContext *context_ = nullptr;
  int32_t error_ = -1;
};

// ------------------------------------------------------------ the record

// A name as one word: spaces, control bytes and bytes above 0x7E as \xHH.
std::string printable(const char *name) {
  std::string out;
  for (const char *p = name; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte > 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

// Writes one line: the archive's name, then the fact.
void fact(const std::string &archive, const std::string &text) {
  std::fputs((archive + " " + text + "\n").c_str(), stdout);
}

std::string format(const char *pattern, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, pattern, values...);
  return line;
}

std::string listOne(const ContainerReaderInterface &api, Session &session, int32_t index) {
  EntryInfo info{};
  const int32_t code = api.getEntryInfo(session.context(), index, &info, session.call());
  std::string line = format("list %06d code=%d kind=%d size=%" PRIu32 " flags=%" PRIu32, index,
                            code, info.kind, info.size, info.flags);
  line += info.name != nullptr ? " name=" + printable(info.name) : " no-name";
  session.release(info.name);
  session.release(info.children);
  return line;
}

enum class Order { Index, Reverse, Shuffle };
constexpr Order ORDERS[] = {Order::Index, Order::Reverse, Order::Shuffle};

const char *orderName(Order order) {
  switch (order) {
    case Order::Index:
      return "index";
    case Order::Reverse:
      return "reverse";
    default:
      return "shuffle";
  }
}

uint64_t splitmix64(uint64_t &state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// The entry indices in `order`; the shuffle is seeded by the archive's name.
std::vector<int32_t> extractionOrder(Order order, int32_t count, const std::string &archive) {
  std::vector<int32_t> indices(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) indices[static_cast<size_t>(i)] = i;
  if (order == Order::Reverse) std::reverse(indices.begin(), indices.end());
  if (order == Order::Shuffle) {
    uint64_t state =
        fnv1a(FNV_OFFSET, reinterpret_cast<const uint8_t *>(archive.data()), archive.size());
    for (size_t i = indices.size(); i > 1; --i)
      std::swap(indices[i - 1], indices[splitmix64(state) % i]);
  }
  return indices;
}

void noteLeftovers(const std::string &archive, const char *when, const Session &session) {
  const std::string left = session.leftovers();
  if (!left.empty()) fact(archive, std::string(when) + " left" + left);
}

// Every entry extracted in `order` on a context of its own.
void recordOrder(const ContainerReaderInterface &api, const std::string &archive,
                 const Volumes &volumes, Order order, int32_t count, int32_t openError) {
  const char *name = orderName(order);
  Session session(api, volumes);
  if (session.error() != openError)
    fact(archive, format("%s reopen code=%d", name, session.error()));
  if (session.context() == nullptr) return;
  Budget budget;
  const std::vector<int32_t> indices = extractionOrder(order, count, archive);
  for (size_t step = 0; step < indices.size(); ++step) {
    HashingOutput output;
    initOutput(output, budget);
    const int32_t code =
        api.extractEntry(session.context(), indices[step], &output.record, 0, session.call(), 0);
    if (budget.exceeded) {
      fact(archive, format("%s %06zu entry=%06d stopped: past the %" PRIu64
                           " MiB output budget; the rest of this order is not recorded",
                           name, step, indices[step], OUTPUT_BUDGET >> 20));
      break;
    }
    fact(archive, format("%s %06zu entry=%06d code=%d bytes=%" PRIu64 " hash=%016" PRIx64, name,
                         step, indices[step], code, output.written, output.hash));
  }
  session.close();
  noteLeftovers(archive, name, session);
}

void recordArchive(const ContainerReaderInterface &api, const std::string &archive,
                   const Volumes &volumes) {
  Session session(api, volumes);
  fact(archive, format("open code=%d", session.error()));
  if (session.context() == nullptr) {
    noteLeftovers(archive, "open", session);
    return;
  }
  ContainerInfo info{};
  const int32_t code = api.getContainerInfo(session.context(), &info, &info);
  const int32_t count = code == OVERR_OK ? std::max(info.numEntries, 0) : 0;
  fact(archive, format("count code=%d entries=%d", code, info.numEntries));
  for (int32_t i = 0; i < count; ++i) fact(archive, listOne(api, session, i));
  session.close();
  noteLeftovers(archive, "list", session);
  for (Order order : ORDERS) recordOrder(api, archive, volumes, order, count, session.error());
}

// ------------------------------------------------------ writer fixtures

// Text that packs well, and noise that does not.
std::string text(size_t size, uint32_t seed) {
  static const char *const words[] = {"volume ", "block ", "entry ", "data ", "b1 ", "catalog\n"};
  std::string out;
  while (out.size() < size) {
    seed = seed * 1103515245u + 12345u;
    out += words[(seed >> 16) % 6];
  }
  out.resize(size);
  return out;
}

std::string noise(size_t size, uint32_t seed) {
  uint64_t state = seed;
  std::string out(size, '\0');
  for (char &byte : out) byte = static_cast<char>(splitmix64(state));
  return out;
}

struct ContentSet {
  const char *name;
  std::vector<w::InputEntry> entries;
};

std::vector<ContentSet> contentSets() {
  std::vector<ContentSet> sets;
  sets.push_back(
      {"tree",
       {w::fileEntry("top.txt", text(300, 1)), w::fileEntry("docs/a.txt", text(500, 2)),
        w::fileEntry("docs/deep/b.bin", noise(3000, 3)), w::fileEntry("docs/deep/empty.dat", ""),
        w::fileEntry("docs/large.txt", text(20000, 4)), w::folderEntry("empty-folder")}});
  sets.push_back({"empty-files",
                  {w::fileEntry("zero", ""), w::folderEntry("f"), w::fileEntry("f/zero-too", "")}});
  // Hundreds of files in a few folders: some empty, some noise, most text.
  ContentSet many{"many-files", {}};
  for (uint32_t i = 0; i < 300; ++i) {
    const std::string path = "dir" + std::to_string(i % 10) + "/file" + std::to_string(i);
    const size_t size = i % 7 == 0 ? 0 : (i * 737u) % 5000;
    many.entries.push_back(w::fileEntry(path, i % 5 == 0 ? noise(size, i) : text(size, i)));
  }
  sets.push_back(std::move(many));
  // Files of several blocks of every size below, tiny files between them.
  ContentSet large{"large-files", {}};
  const size_t sizes[] = {300000, 200001, 1048577};
  for (uint32_t i = 0; i < 3; ++i) {
    large.entries.push_back(
        w::fileEntry("big" + std::to_string(i), i == 1 ? noise(sizes[i], i) : text(sizes[i], i)));
    for (uint32_t k = 0; k < 4; ++k)
      large.entries.push_back(
          w::fileEntry("small/" + std::to_string(i * 4 + k), text(k * 13, i * 4 + k)));
  }
  sets.push_back(std::move(large));
  return sets;
}

struct Layout {
  const char *name;
  w::Compression compression;
  w::LzmaStreams streams;
  uint32_t blockSize;
  bool endMarker = false;
  bool packedCatalog = false;
  bool volumes = false;  // cut into about three volumes
  bool endRunWithNull = true;
};

constexpr Layout LAYOUTS[] = {
    {"stored-64", w::Compression::Stored, w::LzmaStreams::PerFile, 64},
    {"stored-4k", w::Compression::Stored, w::LzmaStreams::PerFile, 4096},
    {"stored-1m", w::Compression::Stored, w::LzmaStreams::PerFile, 1u << 20},
    {"per-file-128", w::Compression::Lzma, w::LzmaStreams::PerFile, 128},
    {"per-file-4k", w::Compression::Lzma, w::LzmaStreams::PerFile, 4096},
    {"per-file-1m", w::Compression::Lzma, w::LzmaStreams::PerFile, 1u << 20},
    {"solid-96", w::Compression::Lzma, w::LzmaStreams::Solid, 96},
    {"solid-4k", w::Compression::Lzma, w::LzmaStreams::Solid, 4096},
    {"solid-64k", w::Compression::Lzma, w::LzmaStreams::Solid, 65536},
    {"solid-1m", w::Compression::Lzma, w::LzmaStreams::Solid, 1u << 20},
    {"per-block-256", w::Compression::Lzma, w::LzmaStreams::PerBlock, 256},
    {"per-block-64k", w::Compression::Lzma, w::LzmaStreams::PerBlock, 65536},
    {"end-markers", w::Compression::Lzma, w::LzmaStreams::PerFile, 65536, true},
    {"solid-end-markers", w::Compression::Lzma, w::LzmaStreams::Solid, 4096, true},
    {"packed-catalog", w::Compression::Lzma, w::LzmaStreams::PerFile, 65536, false, true},
    {"stored-volumes", w::Compression::Stored, w::LzmaStreams::PerFile, 4096, false, false, true},
    {"solid-volumes", w::Compression::Lzma, w::LzmaStreams::Solid, 4096, false, false, true},
    {"per-file-volumes", w::Compression::Lzma, w::LzmaStreams::PerFile, 4096, false, false, true},
    {"stored-volumes-no-run-end", w::Compression::Stored, w::LzmaStreams::PerFile, 4096, false,
     false, true, false},
};

w::Options writerOptions(const Layout &layout) {
  w::Options options;
  options.compression = layout.compression;
  options.streams = layout.streams;
  options.blockSize = layout.blockSize;
  options.dictSize = 1u << 16;
  options.level = 1;
  options.endMarker = layout.endMarker;
  options.endRunWithNull = layout.endRunWithNull;
  if (layout.packedCatalog) options.catalogCompression = w::Compression::Lzma;
  return options;
}

// The archive in one volume, or for a layout with volumes in about three.
w::Result writeFixture(const std::vector<w::InputEntry> &entries, const Layout &layout,
                       Volumes *volumes) {
  w::Options options = writerOptions(layout);
  std::unique_ptr<w::VolumeOutput> output = w::memoryOutput(volumes);
  w::Result result = w::writeArchive(entries, options, *output);
  if (!result.ok || !layout.volumes) return result;
  uint64_t bytes = 0;
  for (const std::string &volume : *volumes) bytes += volume.size();
  options.volumeSize = std::max<uint64_t>(bytes / 3, 1024);
  volumes->clear();
  output = w::memoryOutput(volumes);
  return w::writeArchive(entries, options, *output);
}

void recordFixtures(const ContainerReaderInterface &api) {
  for (const ContentSet &set : contentSets()) {
    for (const Layout &layout : LAYOUTS) {
      const std::string archive = std::string("writer/") + set.name + "/" + layout.name;
      Volumes volumes;
      const w::Result result = writeFixture(set.entries, layout, &volumes);
      if (!result.ok) {
        fact(archive, "writer refused: " + result.error);
        continue;
      }
      fact(archive, format("volumes %zu", volumes.size()));
      recordArchive(api, archive, volumes);
    }
  }
}

// ------------------------------------------------------ joined inputs

bool readFile(const std::filesystem::path &path, std::string *bytes) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  *bytes = content.str();
  return !file.bad() && file.is_open();
}

int recordJoined(const ContainerReaderInterface &api, const std::string &label,
                 const std::string &folder) {
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto &item : std::filesystem::directory_iterator(folder, error))
    if (item.is_regular_file()) files.push_back(item.path());
  if (error) {
    std::fprintf(stderr, "record_behaviour: cannot list %s: %s\n", folder.c_str(),
                 error.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end(),
            [](const auto &a, const auto &b) { return a.filename() < b.filename(); });
  for (const std::filesystem::path &file : files) {
    const std::string archive = label + "/" + file.filename().string();
    std::string bytes;
    if (!readFile(file, &bytes)) {
      std::fprintf(stderr, "record_behaviour: cannot read %s\n", file.string().c_str());
      return 1;
    }
    const Volumes volumes = b1fuzz::splitVolumes(bytes);
    fact(archive, format("volumes %zu", volumes.size()));
    recordArchive(api, archive, volumes);
  }
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: record_behaviour fixtures\n"
               "       record_behaviour joined LABEL DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  b1host::LoadedModule module;
  if (!module.load(b1host::executableFolder() + "/" + b1host::moduleFileName())) {
    std::fprintf(stderr, "record_behaviour: %s\n", module.error().c_str());
    return 1;
  }
  int status = 0;
  if (args[0] == "fixtures" && args.size() == 1) {
    recordFixtures(module.table());
  } else if (args[0] == "joined" && args.size() == 3) {
    status = recordJoined(module.table(), args[1], args[2]);
  } else {
    return usage();
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "record_behaviour: cannot write the record\n");
    return 1;
  }
  return status;
}
