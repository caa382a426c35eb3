// Extraction through the built module: archives from the writer in every
// layout, and hand-laid archives for the placements and faults the writer
// does not make.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "b1reader.h"
#include "b1writer.h"
#include "layout.h"
#include "module_fixture.h"
#include "scratch_stream.h"
#include "stand_in_host.h"

namespace {

using layout::Block;
using layout::Item;

std::string filePathFor(const std::vector<std::string> &volumes) {
  return volumes.size() > 1 ? "x.part0001.b1" : "";
}

// Equal bytes; on a difference, says where instead of printing them.
testing::AssertionResult sameBytes(const std::string &got, const std::string &want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                     << ", first difference at " << at;
}

// Checks one extraction's writes: each carries 1 to OUTPUT_WRITE_MAX bytes.
void expectWriteSizes(const b1test::Extraction &out) {
  if (out.stats.writeCalls == 0) return;
  EXPECT_GE(out.stats.smallestWrite, 1);
  EXPECT_LE(out.stats.largestWrite, OUTPUT_WRITE_MAX);
}

// ------------------------------------------------------- writer archives

struct SourceFile {
  std::string path;  // '/'-separated
  std::string data;
};

std::vector<SourceFile> mixedFiles() {
  std::vector<SourceFile> files = {
      {"empty", ""},
      {"docs/readme.txt", layout::text(3000, 1)},
      {"docs/deep/nested/noise.bin", layout::noise(70000, 2)},
      {"docs/empty-too", ""},
      {"big.txt", layout::text(300000, 3)},
  };
  for (uint32_t k = 0; k < 40; ++k) {
    files.push_back({"small/s" + std::to_string(k), layout::text(10 + 37 * k % 300, 10 + k)});
  }
  files.push_back({"last.bin", layout::noise(100000, 4)});
  return files;
}

// Files spanning a few blocks each, between small ones: skipping one leaves
// whole blocks of the stream undecoded.
std::vector<SourceFile> spanningFiles() {
  std::vector<SourceFile> files;
  for (uint32_t k = 0; k < 24; ++k) {
    files.push_back({"span/f" + std::to_string(k), layout::noise(9000, 100 + k)});
    files.push_back({"span/s" + std::to_string(k), layout::text(200, 200 + k)});
  }
  return files;
}

std::vector<b1writer::InputEntry> inputsOf(const std::vector<SourceFile> &files) {
  std::vector<b1writer::InputEntry> inputs;
  for (const SourceFile &file : files) {
    b1writer::InputEntry input;
    input.path = file.path;
    input.data = file.data;
    input.size = file.data.size();
    inputs.push_back(input);
  }
  return inputs;
}

std::string hostName(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// An archive from the writer, opened; `files` maps each file's host index
// to its source bytes.
struct WrittenArchive {
  std::vector<std::string> volumes;
  b1test::OpenedArchive opened;
  std::map<int32_t, std::string> files;
};

void openWritten(b1test::ModuleFixture &m, const std::vector<SourceFile> &sources,
                 const b1writer::Options &options, WrittenArchive &archive) {
  archive.volumes = b1writer::writeArchiveToMemory(inputsOf(sources), options);
  ASSERT_FALSE(archive.volumes.empty()) << "the writer failed";
  archive.opened = m.openArchive(archive.volumes, filePathFor(archive.volumes));
  ASSERT_EQ(archive.opened.error, OVERR_OK);
  std::map<std::string, std::string> byName;
  for (const SourceFile &file : sources) byName[hostName(file.path)] = file.data;
  const auto listing = m.listEntries(archive.opened.context);
  for (size_t k = 0; k < listing.size(); ++k) {
    if (listing[k].kind != INFO_KIND_FILE) continue;
    ASSERT_EQ(byName.count(listing[k].name), 1u) << listing[k].name;
    EXPECT_EQ(listing[k].size, byName[listing[k].name].size());
    archive.files[static_cast<int32_t>(k)] = byName[listing[k].name];
  }
  ASSERT_EQ(archive.files.size(), sources.size());
}

struct WriterCase {
  const char *label;
  b1writer::Compression compression;
  b1writer::LzmaStreams streams;
  uint32_t blockSize;
  uint64_t volumeSize;
  bool endMarker;
  bool endRunWithNull = true;
};

void PrintTo(const WriterCase &c, std::ostream *os) {
  *os << c.label;
}

class WriterArchive : public testing::TestWithParam<WriterCase> {
 protected:
  b1writer::Options options() const {
    const WriterCase &c = GetParam();
    b1writer::Options options;
    options.compression = c.compression;
    options.streams = c.streams;
    options.blockSize = c.blockSize;
    options.volumeSize = c.volumeSize;
    options.endMarker = c.endMarker;
    options.endRunWithNull = c.endRunWithNull;
    options.dictSize = 1u << 16;
    return options;
  }
};

// Every file gives exactly its source bytes in index order, in reverse, in
// a shuffled order, and when extracted twice in a row.
TEST_P(WriterArchive, GivesTheSourceBytesInAnyOrder) {
  b1test::ModuleFixture m;
  ASSERT_TRUE(m.ready()) << m.error();
  WrittenArchive archive;
  openWritten(m, mixedFiles(), options(), archive);
  if (HasFatalFailure()) return;
  if (GetParam().volumeSize != 0) {
    EXPECT_GE(archive.volumes.size(), 3u);
  }

  std::vector<int32_t> forward;
  for (const auto &file : archive.files) forward.push_back(file.first);
  std::vector<int32_t> reverse(forward.rbegin(), forward.rend());
  std::vector<int32_t> shuffled = forward;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<int32_t> twice;
  for (int32_t index : shuffled) twice.insert(twice.end(), {index, index});
  for (const auto *order : {&forward, &reverse, &shuffled, &twice}) {
    for (int32_t index : *order) {
      const auto out = m.extractToString(archive.opened.context, index);
      ASSERT_EQ(out.code, OVERR_OK) << "index " << index;
      ASSERT_TRUE(sameBytes(out.bytes, archive.files[index])) << "index " << index;
      expectWriteSizes(out);
    }
  }
  m.closeArchive(archive.opened.context);
  EXPECT_EQ(m.leftovers(), "");
}

// In index order every block is decoded about once, also when files are
// skipped: the volume is read little more than once in all.
TEST_P(WriterArchive, ReadsASingleVolumeAboutOnceInIndexOrder) {
  if (GetParam().volumeSize != 0) GTEST_SKIP() << "only the first volume's stream is counted";
  for (size_t step : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "every " << step << " file");
    b1test::ModuleFixture m;
    ASSERT_TRUE(m.ready()) << m.error();
    WrittenArchive archive;
    openWritten(m, step == 1 ? mixedFiles() : spanningFiles(), options(), archive);
    if (HasFatalFailure()) return;
    const uint64_t before = b1host::statsOf(archive.opened.input)->bytesRead;
    size_t k = 0;
    for (const auto &file : archive.files) {
      if (k++ % step != 0) continue;
      const auto out = m.extractToString(archive.opened.context, file.first);
      EXPECT_TRUE(sameBytes(out.bytes, file.second));
    }
    const uint64_t read = b1host::statsOf(archive.opened.input)->bytesRead - before;
    EXPECT_LE(read, archive.volumes[0].size() * 5 / 4);
  }
}

// Blocks larger than any buffer of the reader, shared by thousands of files:
// in index order the volume is still read about once and the reader's
// memory stays at the dictionary and its fixed buffers, whatever the block
// decodes to.
TEST(LargeBlocks, AreReadAboutOnceInIndexOrderWithBoundedMemory) {
  const struct {
    const char *label;
    b1writer::Compression compression;
    uint32_t files;
    uint32_t fileSize;
  } cases[] = {
      {"stored block of 48 MiB", b1writer::Compression::Stored, 3072, 16u << 10},
      // Text that packs about 100:1: one LZMA block decodes to 36 MiB.
      {"LZMA block decoding to 36 MiB", b1writer::Compression::Lzma, 2304, 16u << 10},
  };
  constexpr uint32_t DICTIONARY = 1u << 16;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string pattern = layout::text(4096, 5);
    std::vector<SourceFile> files;
    for (uint32_t k = 0; k < c.files; ++k) {
      std::string data;
      while (data.size() < c.fileSize) data += pattern;
      data.resize(c.fileSize);
      data.replace(0, 8, std::to_string(10000000 + k));
      files.push_back({"f/" + std::to_string(k), data});
    }
    b1writer::Options options;
    options.compression = c.compression;
    options.streams = b1writer::LzmaStreams::Solid;
    options.blockSize = 64u << 20;
    options.dictSize = DICTIONARY;
    options.level = 1;
    b1test::ModuleFixture m;
    ASSERT_TRUE(m.ready()) << m.error();
    WrittenArchive archive;
    openWritten(m, files, options, archive);
    if (HasFatalFailure()) return;
    ASSERT_EQ(archive.volumes.size(), 1u);
    m.host.allocator().resetCounts();
    const uint64_t before = b1host::statsOf(archive.opened.input)->bytesRead;
    for (const auto &file : archive.files) {
      const auto out = m.extractToString(archive.opened.context, file.first);
      ASSERT_EQ(out.code, OVERR_OK);
      ASSERT_TRUE(sameBytes(out.bytes, file.second));
    }
    const uint64_t read = b1host::statsOf(archive.opened.input)->bytesRead - before;
    EXPECT_LE(read, archive.volumes[0].size() * 5 / 4);
    // The dictionary and model, three fixed buffers of 256 KiB and at most
    // 8 MiB of the decoded block kept as its prefix.
    EXPECT_LE(m.host.allocator().stats().peakBytes, DICTIONARY + (10u << 20));
  }
}

using b1writer::Compression;
using b1writer::LzmaStreams;

INSTANTIATE_TEST_SUITE_P(
    Layouts, WriterArchive,
    testing::Values(
        WriterCase{"stored", Compression::Stored, LzmaStreams::PerFile, 16384, 0, false},
        WriterCase{"storedVolumes", Compression::Stored, LzmaStreams::PerFile, 16384, 65536, false},
        WriterCase{"lzmaPerFile", Compression::Lzma, LzmaStreams::PerFile, 16384, 0, false},
        WriterCase{"lzmaPerFileVolumes", Compression::Lzma, LzmaStreams::PerFile, 8192, 40000,
                   false},
        WriterCase{"lzmaPerBlock", Compression::Lzma, LzmaStreams::PerBlock, 16384, 0, false},
        WriterCase{"solid", Compression::Lzma, LzmaStreams::Solid, 4096, 0, false},
        WriterCase{"solidEndMarker", Compression::Lzma, LzmaStreams::Solid, 4096, 0, true},
        WriterCase{"solidVolumes", Compression::Lzma, LzmaStreams::Solid, 4096, 40000, false},
        WriterCase{"solidCatalogEndsRun", Compression::Lzma, LzmaStreams::Solid, 4096, 0, false,
                   false}),
    [](const testing::TestParamInfo<WriterCase> &info) { return info.param.label; });

// A stored block of several read pieces is read in windows, also from a
// stream that delivers fewer bytes than asked; a volume cut inside such a
// block gives 4, and the entries before the cut still give their bytes
// afterwards.
TEST(LargeStoredBlock, IsReadInWindowsOfPieces) {
  std::vector<SourceFile> files = {{"first.bin", layout::noise(1500000, 1)}};
  for (uint32_t k = 0; k < 60; ++k) {
    files.push_back(
        {std::to_string(100 + k) + ".txt", layout::text(1000 + 997 * k % 20000, 2 + k)});
  }
  b1writer::Options options;
  options.compression = Compression::Stored;
  options.blockSize = 3u << 20;
  for (int32_t shortReads : {0, 65537, 4093}) {
    SCOPED_TRACE(testing::Message() << "reads of at most " << shortReads);
    b1test::ModuleFixture m;
    ASSERT_TRUE(m.ready()) << m.error();
    WrittenArchive archive;
    openWritten(m, files, options, archive);
    if (HasFatalFailure()) return;
    if (shortReads > 0) {
      b1host::faultsOf(archive.opened.input)->shortReadFrom = 1;
      b1host::faultsOf(archive.opened.input)->shortReadCount = shortReads;
    }
    std::vector<int32_t> order;
    for (const auto &file : archive.files) order.push_back(file.first);
    order.insert(order.end(), order.rbegin(), order.rend());
    for (int32_t index : order) {
      const auto out = m.extractToString(archive.opened.context, index);
      ASSERT_EQ(out.code, OVERR_OK) << "index " << index;
      ASSERT_TRUE(sameBytes(out.bytes, archive.files[index])) << "index " << index;
    }
    m.closeArchive(archive.opened.context);
    EXPECT_EQ(m.leftovers(), "");
  }

  // The volume ends after the k-th read of the extraction: in the framing,
  // or after one, two or all of the block's pieces.
  for (uint64_t k = 1; k <= 9; ++k) {
    SCOPED_TRACE(testing::Message() << "reads end after " << k);
    b1test::ModuleFixture m;
    ASSERT_TRUE(m.ready()) << m.error();
    WrittenArchive archive;
    openWritten(m, files, options, archive);
    if (HasFatalFailure()) return;
    const int32_t firstIndex = archive.files.begin()->first;
    b1host::faultsOf(archive.opened.input)->emptyReadFrom =
        b1host::statsOf(archive.opened.input)->readCalls + k + 1;
    const auto cut = m.extractToString(archive.opened.context, firstIndex);
    if (cut.code == OVERR_OK) {
      EXPECT_TRUE(sameBytes(cut.bytes, archive.files[firstIndex]));
    } else {
      EXPECT_EQ(cut.code, OVERR_BAD_INPUT);
    }
    b1host::faultsOf(archive.opened.input)->emptyReadFrom = 0;
    for (const auto &[index, bytes] : archive.files) {
      const auto out = m.extractToString(archive.opened.context, index);
      ASSERT_EQ(out.code, OVERR_OK) << "index " << index;
      ASSERT_TRUE(sameBytes(out.bytes, bytes)) << "index " << index;
    }
    m.closeArchive(archive.opened.context);
    EXPECT_EQ(m.leftovers(), "");
  }
}

TEST(WriterArchiveListing, FolderTreesGiveBackslashPaths) {
  b1test::ModuleFixture m;
  ASSERT_TRUE(m.ready()) << m.error();
  std::vector<b1writer::InputEntry> inputs(2);
  inputs[0].path = "x/y/name";
  inputs[0].data = "deep";
  inputs[0].size = 4;
  inputs[1].path = "x/top";
  inputs[1].data = "t";
  inputs[1].size = 1;
  b1writer::Options options;
  options.compression = Compression::Stored;
  const auto volumes = b1writer::writeArchiveToMemory(inputs, options);
  ASSERT_FALSE(volumes.empty());
  for (uint32_t flags : {0u, ROOT_ENTRY_FLAG}) {
    const auto opened = m.openArchive(volumes, "", flags);
    ASSERT_EQ(opened.error, OVERR_OK);
    const std::string prefix = flags != 0 ? "root/" : "";
    std::map<std::string, b1test::EntryListing> byName;
    for (const auto &entry : m.listEntries(opened.context)) byName[entry.name] = entry;
    ASSERT_EQ(byName.size(), flags != 0 ? 5u : 4u);
    EXPECT_EQ(byName[prefix + "x"].kind, INFO_KIND_FOLDER);
    EXPECT_EQ(byName[prefix + "x\\y"].kind, INFO_KIND_FOLDER);
    EXPECT_EQ(byName[prefix + "x\\y"].flags, 0u);
    EXPECT_EQ(byName[prefix + "x\\y\\name"].kind, INFO_KIND_FILE);
    EXPECT_EQ(byName[prefix + "x\\y\\name"].size, 4u);
    EXPECT_EQ(byName[prefix + "x\\top"].kind, INFO_KIND_FILE);
    for (const auto &named : byName) {
      const int32_t parent = named.first == "root/" || flags == 0 ? -1 : 0;
      EXPECT_EQ(named.second.parent, parent) << named.first;
    }
    if (flags != 0) {
      EXPECT_EQ(byName["root/"].children, (std::vector<int32_t>{1, 2, 3, 4}));
    }
    m.closeArchive(opened.context);
  }
  EXPECT_EQ(m.leftovers(), "");
}

// ------------------------------------------------------ hand-laid archives

// A file data record with its bytes.
std::string entryBytes(int32_t id, const std::string &name, const std::string &data) {
  return b1writer::fileDataRecord(id, layout::NO_PARENT, name, static_cast<int64_t>(data.size())) +
         data;
}

// Laid-out blocks and the decoded bytes each one yields, so that a file's
// expected bytes are cut from the concatenation of all decoded bytes.
struct Laid {
  std::vector<std::vector<Block>> volumes;
  std::vector<std::vector<std::string>> decoded;

  void add(size_t volume, const Block &block, const std::string &decodedBytes) {
    if (volumes.size() <= volume) {
      volumes.resize(volume + 1);
      decoded.resize(volume + 1);
    }
    volumes[volume].push_back(block);
    decoded[volume].push_back(decodedBytes);
  }
  void addStored(size_t volume, const std::string &bytes) {
    add(volume, {layout::STORED, bytes}, bytes);
  }

  // The file whose data record is at `offset` of block `block` of volume
  // `volume` (0-based here), with `size` bytes following its record.
  Item file(const std::string &name, size_t volume, size_t block, int32_t offset, int64_t size,
            int32_t id) const {
    Item item;
    item.name = name;
    item.size = size;
    item.id = id;
    item.volume = static_cast<int32_t>(volume + 1);
    item.block = block;
    item.recordOffset = offset;
    return item;
  }

  // What the reader should deliver for `item`, whose record is
  // `recordLength` bytes long.
  std::string expected(const Item &item, size_t recordLength) const {
    std::string all;
    size_t start = 0;
    for (size_t v = 0; v < decoded.size(); ++v) {
      for (size_t k = 0; k < decoded[v].size(); ++k) {
        if (v + 1 == static_cast<size_t>(item.volume) && k == item.block) {
          start = all.size() + static_cast<size_t>(item.recordOffset) + recordLength;
        }
        all += decoded[v][k];
      }
    }
    return all.substr(start, static_cast<size_t>(item.size));
  }
};

// Files whose records and bytes lie in one LZMA stream, cut into blocks
// spread over volumes as `volumeOfBlock` says.
struct StreamFiles {
  Laid laid;
  std::vector<Item> items;
  std::vector<std::string> expected;
};

StreamFiles streamFiles(const std::vector<std::string> &datas, bool endMarkerAfterFirst,
                        const std::vector<size_t> &cutsPerMille,
                        const std::vector<size_t> &volumeOfBlock) {
  StreamFiles result;
  std::string content;
  std::vector<uint64_t> positions;
  std::vector<size_t> recordLengths;
  std::string first;
  for (size_t k = 0; k < datas.size(); ++k) {
    const std::string name = "f" + std::to_string(k);
    positions.push_back(content.size());
    const std::string bytes = entryBytes(static_cast<int32_t>(k + 1), name, datas[k]);
    recordLengths.push_back(bytes.size() - datas[k].size());
    content += bytes;
    if (k == 0) first = content;
  }
  std::string compressed;
  if (endMarkerAfterFirst) {
    // The first file's stream ends with an end marker; the others follow
    // it in the same blocks as a second stream.
    compressed = b1writer::lzmaCompress(first, 1u << 16, true) +
                 b1writer::lzmaCompress(content.substr(first.size()), 1u << 16).substr(5);
  } else {
    compressed = b1writer::lzmaCompress(content, 1u << 16);
  }
  std::vector<size_t> cuts;
  for (size_t perMille : cutsPerMille) cuts.push_back((compressed.size() - 5) * perMille / 1000);
  const layout::LzmaStream stream = layout::cutLzmaStream(compressed, cuts);
  std::vector<std::pair<size_t, size_t>> placeOfBlock;  // (volume, index in volume)
  uint64_t at = 0;
  for (size_t k = 0; k < stream.blocks.size(); ++k) {
    const size_t volume = volumeOfBlock.at(k);
    const size_t index =
        result.laid.volumes.size() > volume ? result.laid.volumes[volume].size() : 0;
    placeOfBlock.push_back({volume, index});
    result.laid.add(volume, stream.blocks[k], content.substr(at, stream.decodedSizes[k]));
    at += stream.decodedSizes[k];
  }
  EXPECT_EQ(at, content.size());
  for (size_t k = 0; k < datas.size(); ++k) {
    const layout::Place place = layout::placeOf(stream, positions[k]);
    const auto [volume, index] = placeOfBlock[place.block];
    result.items.push_back(result.laid.file("f" + std::to_string(k), volume, index, place.offset,
                                            static_cast<int64_t>(datas[k].size()),
                                            static_cast<int32_t>(k + 1)));
    result.expected.push_back(datas[k]);
  }
  return result;
}

std::vector<std::string> streamDatas() {
  return {layout::text(3000, 21),  layout::noise(20000, 22), layout::text(500, 23), "",
          layout::noise(9000, 24), layout::text(12000, 25)};
}

struct StreamCase {
  const char *label;
  bool endMarker;
  std::vector<size_t> cutsPerMille;
  std::vector<size_t> volumeOfBlock;
};

void PrintTo(const StreamCase &c, std::ostream *os) {
  *os << c.label;
}

class SharedStream : public testing::TestWithParam<StreamCase> {};

// Files starting inside continued blocks give their bytes in any order,
// also when the stream crosses volumes or an end marker lies inside it.
TEST_P(SharedStream, GivesEachFileInAnyOrder) {
  const StreamCase &c = GetParam();
  const StreamFiles files =
      streamFiles(streamDatas(), c.endMarker, c.cutsPerMille, c.volumeOfBlock);
  const auto volumes = layout::assemble(files.laid.volumes, files.items);
  b1test::ModuleFixture m;
  ASSERT_TRUE(m.ready()) << m.error();
  const auto opened = m.openArchive(volumes, filePathFor(volumes));
  ASSERT_EQ(opened.error, OVERR_OK);
  ASSERT_EQ(m.entryCount(opened.context), static_cast<int32_t>(files.items.size()));
  const int32_t n = static_cast<int32_t>(files.items.size());
  std::vector<int32_t> orders;
  for (int32_t k = n - 1; k >= 0; --k) orders.push_back(k);
  for (int32_t k = 0; k < n; ++k) orders.insert(orders.end(), {k, k});
  for (int32_t k : {3, 0, 5, 1, 4, 2, 2, 5, 0}) orders.push_back(k);
  for (int32_t index : orders) {
    const auto out = m.extractToString(opened.context, index);
    ASSERT_EQ(out.code, OVERR_OK) << "index " << index;
    ASSERT_TRUE(sameBytes(out.bytes, files.expected[static_cast<size_t>(index)]))
        << "index " << index;
    expectWriteSizes(out);
  }
  m.closeArchive(opened.context);
  EXPECT_EQ(m.leftovers(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Placements, SharedStream,
    testing::Values(StreamCase{"oneVolume", false, {150, 300, 450, 600, 800}, {0, 0, 0, 0, 0, 0}},
                    StreamCase{"crossingVolumes", false, {200, 400, 600, 800}, {0, 0, 1, 1, 2}},
                    StreamCase{"endMarkerInside", true, {50, 100, 400, 700}, {0, 0, 0, 0, 0}},
                    StreamCase{"endMarkerAcrossVolumes", true, {100, 500}, {0, 1, 1}},
                    StreamCase{"emptyVolumeBetween", false, {300, 600}, {0, 2, 2}}),
    [](const testing::TestParamInfo<StreamCase> &info) { return info.param.label; });

b1test::Extraction extractOne(const std::vector<std::string> &volumes, int32_t index) {
  b1test::ModuleFixture m;
  b1test::Extraction out;
  if (!m.ready()) return out;
  const auto opened = m.openArchive(volumes, filePathFor(volumes));
  if (opened.error != OVERR_OK) return out;
  out = m.extractToString(opened.context, index);
  m.closeArchive(opened.context);
  EXPECT_EQ(m.leftovers(), "");
  return out;
}

TEST(ContinuedBlock, WithNoStreamStartBeforeItGives4) {
  const std::string compressed = b1writer::lzmaCompress(entryBytes(1, "c", "data"), 1u << 16);
  const Block continued{layout::LZMA_CONTINUED, compressed.substr(5)};
  struct Case {
    const char *label;
    std::vector<std::vector<Block>> volumes;
    size_t volume;
    size_t block;
  };
  for (const Case &c :
       {Case{"first block", {{continued}}, 0, 0},
        Case{"after stored", {{{layout::STORED, "xyz"}, continued}}, 0, 1},
        Case{"after a stored volume", {{{layout::STORED, "xyz"}}, {continued}}, 1, 0}}) {
    SCOPED_TRACE(c.label);
    Item item;
    item.name = "c";
    item.size = 4;
    item.volume = static_cast<int32_t>(c.volume + 1);
    item.block = c.block;
    const auto out = extractOne(layout::assemble(c.volumes, {item}), 0);
    EXPECT_EQ(out.code, OVERR_BAD_INPUT);
    EXPECT_EQ(out.stats.closeCalls, 1u);
  }
}

TEST(ContinuedBlock, OfAnotherStreamIsNeverDecodedWithTheWrongState) {
  // Two streams, each a BLOCK_LZMA and a continued block; files start in the
  // continued blocks. Reading one stream's blocks between must not matter.
  Laid laid;
  std::vector<Item> items;
  std::vector<std::string> expected;
  for (int s = 0; s < 2; ++s) {
    const std::string head = layout::noise(4000, 30 + s);
    const std::string data = layout::text(6000, 40 + s);
    const std::string content = head + entryBytes(s + 1, "s", data);
    const std::string compressed = b1writer::lzmaCompress(content, 1u << 16);
    const auto stream = layout::cutLzmaStream(compressed, {(compressed.size() - 5) / 2});
    const size_t base = laid.volumes.empty() ? 0 : laid.volumes[0].size();
    laid.add(0, stream.blocks[0], content.substr(0, stream.decodedSizes[0]));
    laid.add(0, stream.blocks[1], content.substr(stream.decodedSizes[0]));
    const layout::Place place = layout::placeOf(stream, head.size());
    ASSERT_EQ(place.block, 1u) << "the record should lie in the continued block";
    items.push_back(laid.file("s", 0, base + 1, place.offset, 6000, s + 1));
    expected.push_back(data);
  }
  b1test::ModuleFixture m;
  ASSERT_TRUE(m.ready());
  const auto opened = m.openArchive(layout::assemble(laid.volumes, items));
  ASSERT_EQ(opened.error, OVERR_OK);
  for (int32_t index : {1, 0, 1, 1, 0, 0}) {
    const auto out = m.extractToString(opened.context, index);
    EXPECT_EQ(out.code, OVERR_OK);
    EXPECT_TRUE(sameBytes(out.bytes, expected[static_cast<size_t>(index)])) << "index " << index;
  }
}

// A file whose data record and bytes form one LZMA stream, cut into a
// BLOCK_LZMA block and a continued block (both framed); `expected` is what
// the file gives when `betweenDecoded` (the decoded bytes of blocks laid
// between the two) is part of its data.
struct SplitFile {
  std::string lzma;
  std::string continued;
  std::string expected;
};

SplitFile splitFile(const std::string &betweenDecoded) {
  const std::string data = layout::text(20000, 80);
  const int64_t size = static_cast<int64_t>(data.size() + betweenDecoded.size());
  const std::string record = b1writer::fileDataRecord(1, layout::NO_PARENT, "f", size);
  const std::string content = record + data;
  const std::string compressed = b1writer::lzmaCompress(content, 1u << 16);
  const auto stream = layout::cutLzmaStream(compressed, {(compressed.size() - 5) / 2});
  const size_t firstDecoded = static_cast<size_t>(stream.decodedSizes[0]);
  SplitFile file;
  file.lzma = b1writer::dataBlock(layout::LZMA, stream.blocks[0].stored);
  file.continued = b1writer::dataBlock(layout::LZMA_CONTINUED, stream.blocks[1].stored);
  file.expected = content.substr(record.size(), firstDecoded - record.size()) + betweenDecoded +
                  content.substr(firstDecoded);
  return file;
}

// The catalog of one file "f" whose first block is at `offset` of `volume`.
std::string oneFileCatalog(int32_t volume, int64_t offset, size_t size) {
  return b1writer::fileRecord(volume, static_cast<int32_t>(offset), 0, 1, layout::NO_PARENT, "f",
                              static_cast<int64_t>(size)) +
         b1writer::nullNumber();
}

// A volume whose catalog block, of `method`, stands at 256 (named by "c" in
// the head) right before `blocks`, which hold the file's first block.
std::string catalogFirstVolume(int32_t method, const std::string &blocks, size_t size) {
  const auto catalogAt = [&](int64_t offset) {
    std::string records = oneFileCatalog(1, offset, size);
    return b1writer::catalogBlock(
        method, method == layout::LZMA ? b1writer::lzmaCompress(records, 1u << 16) : records);
  };
  int64_t offset = 256;
  for (int round = 0; round < 8; ++round) offset = 256 + catalogAt(offset).size();
  EXPECT_EQ(offset, static_cast<int64_t>(256 + catalogAt(offset).size()));
  return b1writer::head(true, 1, 1, "c:1/256/0") + catalogAt(offset) + blocks +
         b1writer::nullNumber() + b1writer::trailer(true);
}

// A volume that starts with `lead` (a framed block that ends the volume's
// run index), then `blocks`; `catalogAt` gives the catalog's `recordCount`
// records when `blocks` begin at the offset it is given.
template <typename CatalogAt>
std::string leadVolume(const std::string &lead, const std::string &blocks, int32_t recordCount,
                       const CatalogAt &catalogAt) {
  const std::string front = b1writer::head(true, 1, recordCount) + lead;
  const std::string body = front + blocks + b1writer::nullNumber();
  return body +
         b1writer::catalogBlock(layout::STORED, catalogAt(static_cast<int64_t>(front.size()))) +
         b1writer::trailer(true, "c:1/" + std::to_string(body.size()) + "/0");
}

// The same with one file "f" of `size` bytes, whose first block begins `blocks`.
std::string leadVolume(const std::string &lead, const std::string &blocks, size_t size) {
  return leadVolume(lead, blocks, 1, [size](int64_t at) { return oneFileCatalog(1, at, size); });
}

// An empty block whose framing claims a negative size: it has no stored
// bytes, so it decodes as any empty block.
std::string emptyBlockWithANegativeSize() {
  return b1writer::encodeNumber(layout::EMPTY) + b1writer::encodeNumber(-48) + std::string(5, '\0');
}

// A continued block whose stored bytes reach to just before the end of its
// volume, so that its suffix is cut off: it decodes when read in sequence,
// and so it must when its stream is replayed to reach it.
TEST(ContinuedBlock, WithItsSuffixCutOffByTheVolumeEndDecodesInAnyOrder) {
  const std::string first = layout::text(3000, 51);
  const std::string second = layout::text(800, 52);
  const std::string content = entryBytes(1, "a", first) + entryBytes(2, "b", second);
  const std::string compressed = b1writer::lzmaCompress(content, 1u << 16);
  const auto stream = layout::cutLzmaStream(compressed, {(compressed.size() - 5) / 2});
  ASSERT_LT(stream.decodedSizes[0], entryBytes(1, "a", first).size()) << "a must run into block 1";
  Laid laid;
  laid.add(0, stream.blocks[0], content.substr(0, stream.decodedSizes[0]));
  laid.add(1, stream.blocks[1], content.substr(stream.decodedSizes[0]));
  laid.addStored(2, "catalog volume");
  const layout::Place place = layout::placeOf(stream, entryBytes(1, "a", first).size());
  ASSERT_EQ(place.block, 1u);
  std::vector<std::string> volumes = layout::assemble(
      laid.volumes, {laid.file("a", 0, 0, 0, 3000, 1), laid.file("b", 1, 0, place.offset, 800, 2)});
  // Volume 2's block takes in all but the last two bytes of the volume.
  std::string &volume = volumes[1];
  const std::string method = b1writer::encodeNumber(layout::LZMA_CONTINUED);
  const std::string size =
      b1writer::encodeNumber(static_cast<int64_t>(stream.blocks[1].stored.size()));
  const size_t storedAt = 256 + method.size() + size.size();
  ASSERT_EQ(volume.substr(256, method.size() + size.size()), method + size);
  const std::string rest = volume.substr(storedAt + stream.blocks[1].stored.size());
  const std::string grown = b1writer::encodeNumber(
      static_cast<int64_t>(stream.blocks[1].stored.size() + rest.size() - 2));
  volume = volume.substr(0, 256) + method + grown + stream.blocks[1].stored + rest;

  struct Order {
    const char *label;
    std::vector<int32_t> indexes;  // the last one is compared
  };
  for (const Order &order : {Order{"in sequence", {0, 1}}, Order{"alone", {1}},
                             Order{"after itself", {1, 1}}, Order{"reverse", {1, 0}}}) {
    SCOPED_TRACE(order.label);
    b1test::ModuleFixture m;
    ASSERT_TRUE(m.ready());
    const auto opened = m.openArchive(volumes, filePathFor(volumes));
    ASSERT_EQ(opened.error, OVERR_OK);
    b1test::Extraction out;
    for (int32_t index : order.indexes) out = m.extractToString(opened.context, index);
    const int32_t last = order.indexes.back();
    EXPECT_EQ(out.code, OVERR_OK);
    EXPECT_TRUE(sameBytes(out.bytes, last == 0 ? first : second));
    m.closeArchive(opened.context);
    EXPECT_EQ(m.leftovers(), "");
  }
}

// A continued block that the volume's run index does not list (it stops at
// the catalog block, an unknown method or odd framing) still continues the
// stream of the block decoded right before it in the same extraction, also
// across a volume end. Extracted again, the entry gives the same bytes, also
// when it claims far more than its blocks hold.
TEST(ContinuedBlock, OutsideTheRunContinuesTheBlockJustDecoded) {
  const std::string unknownMethod = b1writer::dataBlock(4, "xx");
  // A stored block claiming more bytes than the volume holds.
  const std::string truncated = b1writer::encodeNumber(1) + b1writer::encodeNumber(1 << 30);
  const std::string oddEmpty = emptyBlockWithANegativeSize();
  const std::string between = "stored between";
  const SplitFile plain = splitFile("");
  const SplitFile spanning = splitFile(between);
  const std::string storedBetween = b1writer::dataBlock(layout::STORED, between);
  const size_t size = plain.expected.size();
  const size_t claimed = size + (64u << 20);
  std::string crossingFirst = b1writer::head(true, 1, 0) + unknownMethod;
  const int64_t crossingAt = static_cast<int64_t>(crossingFirst.size());
  crossingFirst += plain.lzma + b1writer::nullNumber() + b1writer::trailer(false);
  const std::string crossingBody =
      b1writer::head(false, 2, 1) + plain.continued + b1writer::nullNumber();
  const std::string crossingSecond =
      crossingBody + b1writer::catalogBlock(layout::STORED, oneFileCatalog(1, crossingAt, size)) +
      b1writer::trailer(true, "c:2/" + std::to_string(crossingBody.size()) + "/0");
  struct Case {
    const char *label;
    std::vector<std::string> volumes;
    std::string expected;
  };
  for (const Case &c : {
           Case{"catalog block first",
                {catalogFirstVolume(layout::STORED, plain.lzma + plain.continued, size)},
                plain.expected},
           Case{"unknown method first",
                {leadVolume(unknownMethod, plain.lzma + plain.continued, size)},
                plain.expected},
           Case{"truncated block first",
                {leadVolume(truncated, plain.lzma + plain.continued, size)},
                plain.expected},
           Case{"stored block between",
                {leadVolume(unknownMethod, spanning.lzma + storedBetween + spanning.continued,
                            spanning.expected.size())},
                spanning.expected},
           Case{"across a volume end", {crossingFirst, crossingSecond}, plain.expected},
           Case{"empty block inside the stream, more claimed than there is",
                {leadVolume("", plain.lzma + oddEmpty + plain.continued, claimed)},
                plain.expected},
           Case{"unknown method first, more claimed than there is",
                {leadVolume(unknownMethod, plain.lzma + plain.continued, claimed)},
                plain.expected},
       }) {
    SCOPED_TRACE(c.label);
    b1test::ModuleFixture m;
    ASSERT_TRUE(m.ready()) << m.error();
    const auto opened = m.openArchive(c.volumes, filePathFor(c.volumes));
    ASSERT_EQ(opened.error, OVERR_OK);
    for (int pass = 0; pass < 3; ++pass) {
      const auto out = m.extractToString(opened.context, 0);
      EXPECT_EQ(out.code, OVERR_OK) << "pass " << pass;
      EXPECT_TRUE(sameBytes(out.bytes, c.expected)) << "pass " << pass;
    }
    m.closeArchive(opened.context);
    EXPECT_EQ(m.leftovers(), "");
  }
}

// Two files of one stream: "a" starts in the BLOCK_LZMA block and runs into
// the continued block, where "b" starts. After an unknown method the blocks
// are outside every run and "b" gives 4 whatever was decoded before it; an
// empty block with a negative size between the two (it has no stored bytes)
// stays on the run, so "b" is replayed. In any order, each gives the same.
TEST(ContinuedBlock, WhereAnEntryStartsAfterOddFramingGivesTheSameInAnyOrder) {
  const std::string first = layout::text(3000, 61);
  const std::string second = layout::text(900, 62);
  const std::string content = entryBytes(1, "a", first) + entryBytes(2, "b", second);
  const std::string compressed = b1writer::lzmaCompress(content, 1u << 16);
  const auto stream = layout::cutLzmaStream(compressed, {(compressed.size() - 5) / 2});
  const layout::Place place = layout::placeOf(stream, entryBytes(1, "a", first).size());
  ASSERT_EQ(place.block, 1u);
  const std::string lzmaBlock = b1writer::dataBlock(layout::LZMA, stream.blocks[0].stored);
  const std::string continued =
      b1writer::dataBlock(layout::LZMA_CONTINUED, stream.blocks[1].stored);
  const std::string oddEmpty = emptyBlockWithANegativeSize();
  struct Case {
    const char *label;
    std::string lead, between;
    bool secondGives4;
  };
  for (const Case &c : {Case{"after an unknown method", b1writer::dataBlock(4, "xx"), "", true},
                        Case{"after an empty block with a negative size", "", oddEmpty, false}}) {
    SCOPED_TRACE(c.label);
    const std::string blocks = lzmaBlock + c.between + continued;
    const std::string volume = leadVolume(c.lead, blocks, 2, [&](int64_t at) {
      const auto continuedAt =
          static_cast<int32_t>(at + static_cast<int64_t>(lzmaBlock.size() + c.between.size()));
      return b1writer::fileRecord(1, static_cast<int32_t>(at), 0, 1, layout::NO_PARENT, "a",
                                  static_cast<int64_t>(first.size())) +
             b1writer::fileRecord(1, continuedAt, place.offset, 2, layout::NO_PARENT, "b",
                                  static_cast<int64_t>(second.size())) +
             b1writer::nullNumber();
    });
    for (const std::vector<int32_t> &order :
         {std::vector<int32_t>{0, 1, 0}, std::vector<int32_t>{1, 0, 1}}) {
      b1test::ModuleFixture m;
      ASSERT_TRUE(m.ready()) << m.error();
      const auto opened = m.openArchive({volume});
      ASSERT_EQ(opened.error, OVERR_OK);
      for (int32_t index : order) {
        const auto out = m.extractToString(opened.context, index);
        if (index == 1 && c.secondGives4) {
          EXPECT_EQ(out.code, OVERR_BAD_INPUT);
          EXPECT_EQ(out.bytes, "");
        } else {
          EXPECT_EQ(out.code, OVERR_OK) << "index " << index;
          EXPECT_TRUE(sameBytes(out.bytes, index == 0 ? first : second)) << "index " << index;
        }
      }
      m.closeArchive(opened.context);
      EXPECT_EQ(m.leftovers(), "");
    }
  }
}

// The catalog block read while opening is no part of a data stream, also
// when a continued block follows it directly.
TEST(ContinuedBlock, RightAfterAnLzmaCatalogGives4) {
  const SplitFile plain = splitFile("");
  const auto out =
      extractOne({catalogFirstVolume(layout::LZMA, plain.continued, plain.expected.size())}, 0);
  EXPECT_EQ(out.code, OVERR_BAD_INPUT);
  EXPECT_EQ(out.bytes, "");
}

// A file whose data starts in volume 2 and ends in volume 3 is read without
// touching volume 1.
TEST(VolumeCrossing, DataFromVolumeTwoToThreeLeavesVolumeOneUnread) {
  const std::string data = layout::noise(6000, 50);
  const std::string bytes = entryBytes(2, "b", data);
  const size_t split = 3000;
  for (bool lzma : {false, true}) {
    SCOPED_TRACE(lzma ? "lzma" : "stored");
    Laid laid;
    laid.addStored(0, entryBytes(1, "a", "first volume"));
    laid.addStored(1, entryBytes(3, "filler", "filler"));
    if (lzma) {
      const std::string compressed = b1writer::lzmaCompress(bytes, 1u << 16);
      const auto stream = layout::cutLzmaStream(compressed, {(compressed.size() - 5) / 2});
      laid.add(1, stream.blocks[0], bytes.substr(0, stream.decodedSizes[0]));
      laid.add(2, stream.blocks[1], bytes.substr(stream.decodedSizes[0]));
    } else {
      laid.addStored(1, bytes.substr(0, split));
      laid.addStored(2, bytes.substr(split));
    }
    std::vector<Item> items = {laid.file("a", 0, 0, 0, 12, 1), laid.file("b", 1, 1, 0, 6000, 2)};
    b1test::ModuleFixture m;
    ASSERT_TRUE(m.ready());
    const auto volumes = layout::assemble(laid.volumes, items);
    const auto opened = m.openArchive(volumes, filePathFor(volumes));
    ASSERT_EQ(opened.error, OVERR_OK);
    const b1host::StreamStats before = *b1host::statsOf(opened.input);
    const auto out = m.extractToString(opened.context, 1);
    const b1host::StreamStats after = *b1host::statsOf(opened.input);
    EXPECT_EQ(out.code, OVERR_OK);
    EXPECT_TRUE(sameBytes(out.bytes, data));
    EXPECT_EQ(after.readCalls, before.readCalls);
    EXPECT_EQ(after.seekCalls, before.seekCalls);
    EXPECT_EQ(m.extractToString(opened.context, 0).bytes, "first volume");
  }
}

TEST(VolumeCrossing, RecordPointerAtTheEndOfARunContinuesInTheNextVolume) {
  Laid laid;
  laid.addStored(0, entryBytes(1, "a", "alpha"));
  const std::string bBytes = entryBytes(2, "b", "bravo!");
  laid.addStored(1, "pad" + bBytes);
  Item a = laid.file("a", 0, 0, 0, 5, 1);
  Item b = laid.file("b", 0, 0, 3, 6, 2);
  // The run of volume 1 ends right after its one block.
  b.rawOffset =
      layout::blockOffset(laid.volumes, 1, 0) +
      static_cast<int64_t>(b1writer::dataBlock(layout::STORED, laid.volumes[0][0].stored).size());
  const auto volumes = layout::assemble(laid.volumes, {a, b});
  b1test::ModuleFixture m;
  ASSERT_TRUE(m.ready());
  const auto opened = m.openArchive(volumes, filePathFor(volumes));
  ASSERT_EQ(opened.error, OVERR_OK);
  const auto out = m.extractToString(opened.context, 1);
  EXPECT_EQ(out.code, OVERR_OK);
  EXPECT_EQ(out.bytes, "bravo!");
  EXPECT_EQ(m.extractToString(opened.context, 0).bytes, "alpha");
}

// Files sharing a block, and files of size 0.
TEST(SharedBlock, EachFileGetsExactlyItsBytes) {
  const std::string block = entryBytes(1, "one", "11111") + entryBytes(2, "zero", "") +
                            entryBytes(3, "three", "333") + entryBytes(4, "end", "");
  Laid laid;
  laid.addStored(0, block);
  laid.addStored(0, "never read");
  std::vector<Item> items;
  size_t at = 0;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"one", "11111"}, {"zero", ""}, {"three", "333"}, {"end", ""}};
  for (size_t k = 0; k < files.size(); ++k) {
    items.push_back(laid.file(files[k].first, 0, 0, static_cast<int32_t>(at),
                              static_cast<int64_t>(files[k].second.size()),
                              static_cast<int32_t>(k + 1)));
    at += entryBytes(static_cast<int32_t>(k + 1), files[k].first, files[k].second).size();
  }
  b1test::ModuleFixture m;
  ASSERT_TRUE(m.ready());
  const auto opened = m.openArchive(layout::assemble(laid.volumes, items));
  ASSERT_EQ(opened.error, OVERR_OK);
  for (int32_t index : {2, 0, 3, 1, 0}) {
    const auto out = m.extractToString(opened.context, index);
    EXPECT_EQ(out.code, OVERR_OK);
    EXPECT_EQ(out.bytes, files[static_cast<size_t>(index)].second);
    EXPECT_EQ(out.stats.writeCalls, out.bytes.empty() ? 0u : 1u);
  }
}

// Sizes are the low 32 bits, unsigned; amounts past 2 GiB are delivered.
TEST(LargeSizes, AreReportedAndDeliveredIn64Bits) {
  Laid laid;
  laid.addStored(0, entryBytes(1, "f", "only ten b"));
  Item fiveGiB = laid.file("five", 0, 0, 0, 5ll << 30, 1);
  Item threeGiB = laid.file("three", 0, 0, 0, 3ll << 30, 2);
  b1test::ModuleFixture m;
  ASSERT_TRUE(m.ready());
  const auto opened = m.openArchive(layout::assemble(laid.volumes, {fiveGiB, threeGiB}));
  ASSERT_EQ(opened.error, OVERR_OK);
  const auto listing = m.listEntries(opened.context);
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].size, 1u << 30);
  EXPECT_EQ(listing[0].flags, INFO_FLAG_FILE);
  EXPECT_EQ(listing[1].size, 3u << 30);
  // The archive holds ten bytes of data: all of them, nothing more.
  for (int32_t index : {0, 1}) {
    const auto out = m.extractToString(opened.context, index);
    EXPECT_EQ(out.code, OVERR_OK);
    EXPECT_EQ(out.bytes, "only ten b") << "index " << index;
  }
}

// A first block too large to keep in memory goes through the scratch stream.
TEST(LargeBlock, BeyondTheCacheGoesThroughTheScratchStream) {
  // Just over the 32 MiB the reader keeps of a block, cheap to compress.
  std::string big;
  const std::string piece = layout::noise(4096, 60);
  while (big.size() < (33u << 20)) big += piece;
  const std::string content = entryBytes(1, "big", big) + entryBytes(2, "tail", "tail bytes");
  for (bool lzma : {false, true}) {
    SCOPED_TRACE(lzma ? "lzma" : "stored");
    Laid laid;
    if (lzma) {
      laid.add(0, {layout::LZMA, b1writer::lzmaCompress(content, 1u << 20, false, 1)}, content);
    } else {
      laid.addStored(0, content);
    }
    const size_t tailAt = entryBytes(1, "big", big).size();
    const auto volumes = layout::assemble(
        laid.volumes, {laid.file("big", 0, 0, 0, static_cast<int64_t>(big.size()), 1),
                       laid.file("tail", 0, 0, static_cast<int32_t>(tailAt), 10, 2)});
    b1test::ModuleFixture m;
    ASSERT_TRUE(m.ready());
    const auto opened = m.openArchive(volumes);
    ASSERT_EQ(opened.error, OVERR_OK);
    for (int32_t index : {1, 0, 1}) {
      const auto out = m.extractToString(opened.context, index);
      EXPECT_EQ(out.code, OVERR_OK);
      EXPECT_TRUE(sameBytes(out.bytes, index == 0 ? big : "tail bytes")) << "index " << index;
      expectWriteSizes(out);
    }
    m.closeArchive(opened.context);
    EXPECT_EQ(m.leftovers(), "");
  }
}

// Record pointers that do not find a file data record.
TEST(OddRecords, AreHandledWithoutFailing) {
  struct Case {
    const char *label;
    std::vector<Block> blocks;
    int32_t recordOffset;
    int64_t size;
    std::string expected;
  };
  // A tag list that the block's end cuts off: tags 3 (no values), no end.
  const std::string cutTags = std::string("\x04\x02\x01\x02z", 5) + std::string(6, '\x06');
  for (const Case &c : {
           // No record at the offset: the block's bytes from its start, counted
           // only with the blocks that follow.
           Case{"not a record",
                {{layout::STORED, "XYZ"}, {layout::STORED, "abcdefgh"}},
                0,
                5,
                "XYZab"},
           Case{"beyond the block",
                {{layout::STORED, "XYZ"}, {layout::STORED, "abcdefgh"}},
                9,
                5,
                "XYZab"},
           Case{"cut tag list", {{layout::STORED, cutTags}}, 0, 5, ""},
       }) {
    SCOPED_TRACE(c.label);
    Item item;
    item.name = "odd";
    item.size = c.size;
    item.recordOffset = c.recordOffset;
    const auto out = extractOne(layout::assemble({c.blocks}, {item}), 0);
    EXPECT_EQ(out.code, OVERR_OK);
    EXPECT_EQ(out.bytes, c.expected);
  }
}

// ------------------------------------------------------ scratch streams

// The entry's bytes through a scratch stream of the test's own; the fixture
// outlives the hook.
struct ScratchRun {
  b1test::Extraction out;
  scratch::Usage usage;
};

ScratchRun extractThroughScratch(const std::vector<std::string> &volumes, int32_t index,
                                 const scratch::Behaviour &behaviour) {
  ScratchRun run;
  b1test::ModuleFixture m;
  EXPECT_TRUE(m.ready()) << m.error();
  if (!m.ready()) return run;
  {
    scratch::ScratchHook hook(m.host.context(), behaviour);
    const auto opened = m.openArchive(volumes, filePathFor(volumes));
    EXPECT_EQ(opened.error, OVERR_OK);
    if (opened.error != OVERR_OK) return run;
    run.out = m.extractToString(opened.context, index);
    m.closeArchive(opened.context);
    run.usage = hook.usage();
  }
  EXPECT_EQ(run.usage.live, 0u);
  EXPECT_EQ(m.leftovers(), "");
  return run;
}

// No file data record at the entry's offset: its bytes are gathered in the
// scratch stream and copied out from there.
TEST(ThroughScratch, ReadsReportingMoreThanAskedDeliverOnlyWhatWasAsked) {
  const std::string first = layout::text(3000, 90);
  const std::string second = layout::noise(5000, 91);
  const std::string third = layout::noise(5000, 92);
  Item item;
  item.name = "odd";
  item.size = 9000;
  const auto volumes = layout::assemble(
      {{{layout::STORED, first}, {layout::STORED, second}, {layout::STORED, third}}}, {item});
  scratch::Behaviour overReporting;
  overReporting.overReport = 4096;
  const ScratchRun run = extractThroughScratch(volumes, 0, overReporting);
  EXPECT_EQ(run.out.code, OVERR_OK);
  EXPECT_TRUE(sameBytes(run.out.bytes, (first + second + third).substr(0, 9000)));
  EXPECT_LE(run.out.stats.largestWrite, OUTPUT_WRITE_MAX);
}

// A first block that expands far beyond its stored size, gathered in the
// scratch stream with the block after it.
TEST(ThroughScratch, WritesAtTheCurrentPositionStillAppendTheFollowingBlocks) {
  // No file data record at offset 0: the entry's bytes start with the first
  // block's, counted only with the following block's.
  const std::string first(2u << 20, 'A');
  const std::string tail(1000, 'z');
  Item item;
  item.name = "odd";
  item.size = static_cast<int64_t>(first.size() + tail.size());
  const auto volumes = layout::assemble(
      {{{layout::LZMA, b1writer::lzmaCompress(first, 1u << 16)}, {layout::STORED, tail}}}, {item});
  for (bool atPosition : {false, true}) {
    SCOPED_TRACE(atPosition ? "writes at the position" : "writes at the end");
    scratch::Behaviour behaviour;
    behaviour.writeAtPosition = atPosition;
    const ScratchRun run = extractThroughScratch(volumes, 0, behaviour);
    EXPECT_EQ(run.out.code, OVERR_OK);
    EXPECT_TRUE(sameBytes(run.out.bytes, first.substr(0, tail.size())));
  }
}

// A first block far larger than any buffer of the reader: the entry's bytes
// come straight from the decoder, which stops at the entry's end; nothing
// goes through the scratch stream.
TEST(ThroughScratch, LargeFirstBlockIsDecodedOnlyAsFarAsTheEntryGoes) {
  const std::string entry = entryBytes(1, "ten", "ten bytes!");
  std::string content = entry;
  content.resize(entry.size() + (8u << 20), '\0');  // the rest of the block: zeros
  Laid laid;
  laid.add(0, {layout::LZMA, b1writer::lzmaCompress(content, 1u << 16)}, content);
  const auto volumes = layout::assemble(laid.volumes, {laid.file("ten", 0, 0, 0, 10, 1)});
  const ScratchRun run = extractThroughScratch(volumes, 0, scratch::Behaviour{});
  EXPECT_EQ(run.out.code, OVERR_OK);
  EXPECT_EQ(run.out.bytes, "ten bytes!");
  EXPECT_EQ(run.usage.made, 1u);
  EXPECT_EQ(run.usage.bytesWritten, 0u);
  EXPECT_EQ(run.usage.bytesRead, 0u);
}

// A block that cannot be decoded inside a volume gives 4; the output is
// closed once, and the archive stays readable.
TEST(BadBlocks, Give4AndLeaveTheArchiveReadable) {
  const std::string good = layout::text(5000, 70);
  const std::string goodBytes = entryBytes(2, "after", good);
  const std::string compressed = b1writer::lzmaCompress(goodBytes, 1u << 16);
  std::string badProperties = compressed;
  badProperties[0] = static_cast<char>(0xE1);
  std::string damaged = compressed;
  damaged[5] = '\x7F';  // the range coder's first byte must be 0
  struct Case {
    const char *label;
    Block bad;
  };
  for (const Case &c :
       {Case{"method 7", {7, "xx"}}, Case{"method 0", {0, "xx"}}, Case{"method 4", {4, "xx"}},
        Case{"bad properties", {layout::LZMA, badProperties}},
        Case{"damaged data", {layout::LZMA, damaged}},
        Case{"damaged continued", {layout::LZMA_CONTINUED, damaged.substr(5)}}}) {
    SCOPED_TRACE(c.label);
    Laid laid;
    laid.addStored(0, entryBytes(1, "spans", "part one"));
    laid.add(0, c.bad, "");
    laid.add(0, {layout::LZMA, compressed}, goodBytes);
    const auto volumes = layout::assemble(
        laid.volumes, {laid.file("spans", 0, 0, 0, 100, 1),
                       laid.file("after", 0, 2, 0, static_cast<int64_t>(good.size()), 2)});
    b1test::ModuleFixture m;
    ASSERT_TRUE(m.ready());
    const auto opened = m.openArchive(volumes);
    ASSERT_EQ(opened.error, OVERR_OK);
    const auto out = m.extractToString(opened.context, 0);
    EXPECT_EQ(out.code, OVERR_BAD_INPUT);
    EXPECT_EQ(out.stats.closeCalls, 1u);
    const auto after = m.extractToString(opened.context, 1);
    EXPECT_EQ(after.code, OVERR_OK);
    EXPECT_TRUE(sameBytes(after.bytes, good));
    m.closeArchive(opened.context);
    EXPECT_EQ(m.leftovers(), "");
  }
}

// Refused allocations during extraction give 4 or the right bytes, never
// wrong bytes; afterwards every file is right again.
TEST(ExtractionFaults, RefusedAllocationsNeverGiveWrongBytes) {
  const StreamFiles files =
      streamFiles(streamDatas(), false, {150, 300, 450, 600, 800}, {0, 0, 0, 0, 0, 0});
  const auto volumes = layout::assemble(files.laid.volumes, files.items);
  b1test::ModuleFixture m;
  ASSERT_TRUE(m.ready());
  const auto opened = m.openArchive(volumes);
  ASSERT_EQ(opened.error, OVERR_OK);
  const std::vector<int32_t> order = {4, 1, 5, 0, 2};
  for (uint64_t nth = 1;; ++nth) {
    bool refused = false;
    for (int32_t index : order) {
      m.host.allocator().resetCounts();
      m.host.allocator().faults.failNth = nth;
      const auto out = m.extractToString(opened.context, index);
      refused = refused || m.host.allocator().stats().refused > 0;
      m.host.allocator().faults.failNth = 0;
      if (out.code == OVERR_OK) {
        ASSERT_TRUE(sameBytes(out.bytes, files.expected[static_cast<size_t>(index)]))
            << "allocation " << nth << ", index " << index;
      } else {
        ASSERT_EQ(out.code, OVERR_BAD_INPUT) << "allocation " << nth << ", index " << index;
      }
      ASSERT_TRUE(sameBytes(m.extractToString(opened.context, 3 - index % 2).bytes,
                            files.expected[static_cast<size_t>(3 - index % 2)]));
    }
    if (!refused) break;
  }
  m.closeArchive(opened.context);
  EXPECT_EQ(m.leftovers(), "");
}

}  // namespace
