// Opening an archive: the first volume over the host's input, further
// volumes by name through the host, and who owns which stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/cb1.h"
#include "b1writer.h"
#include "format/numbers.h"
#include "stand_in_host.h"

namespace {

using b1::CB1;

// Folder docs and file docs/a.txt.
std::string Catalog() {
  // The folder record precedes the file record, and the tests rely on that order: entries[0] is
  // docs, entries[1] is a.txt. These two records are the 2 entries expected of a successful open.
  return b1writer::folderRecord(1, b1::NULL_NUMBER, "docs") +
         b1writer::fileRecord(1, 300, 0, 2, 1, "a.txt", 5) + b1writer::nullNumber();
}

// Volume `number` of `count`; the catalog block, when this volume holds it,
// starts at byte 256. `trailerFields` defaults to naming this volume's
// catalog.
std::string Volume(int32_t number, int32_t count, bool holdsCatalog,
                   const std::string &headFields = "", const std::string *trailerFields = nullptr) {
  // A volume without the catalog carries 40 filler bytes, so its body is never empty.
  std::string body =
      holdsCatalog ? b1writer::catalogBlock(b1::BLOCK_STORED, Catalog()) : std::string(40, '\x55');
  // Volume 3 holding the catalog gets "c:3/256/0": its own number, then the block's offset 256. A
  // volume without it names no catalog.
  std::string fields = holdsCatalog ? "c:" + std::to_string(number) + "/256/0" : "";
  // A pointer rather than an empty default, because an empty string is a meaningful override: it
  // makes a volume hold the catalog without saying so.
  if (trailerFields != nullptr) fields = *trailerFields;
  // The first flag of the head is set for volume 1 alone, that of the trailer for the last volume
  // alone. With count 1 the same volume gets both.
  return b1writer::head(number == 1, number, 2, headFields) + body +
         b1writer::trailer(number == count, fields);
}

// Volumes 1..count with the catalog in the last one.
std::vector<std::string> Archive(int32_t count) {
  std::vector<std::string> volumes;
  // Archive(3) puts filler in volumes 1 and 2 and the catalog in 3, so a reader must get through
  // the whole chain to find entries. Archive(1) holds its catalog itself.
  for (int32_t n = 1; n <= count; ++n) volumes.push_back(Volume(n, count, n == count));
  return volumes;
}

// Files x.part0002.b1 ... for volumes[1..].
std::map<std::string, std::string> LaterVolumes(const std::vector<std::string> &volumes) {
  std::map<std::string, std::string> files;
  // Starts at 1 because volumes[0] reaches the archive as its input stream, not by name.
  for (size_t k = 1; k < volumes.size(); ++k) {
    std::string name = "x.part0001.b1";
    // Advancing k times from the first name gives volumes[2] the name x.part0003.b1.
    for (size_t step = 0; step < k; ++step) b1::nextVolumeName(name);
    files[name] = volumes[k];
  }
  return files;
}

// One row of the table: what the archive is given, then what must be seen after Open().
struct OpenCase {
  const char *what;
  std::string first;  // empty: no input stream
  std::string filePath;
  std::map<std::string, std::string> files;
  bool failStreamOpen;
  int32_t result;
  // Paths requested from the host, in order, including one that could not be opened.
  std::vector<std::string> askedFor;
  // Volumes the archive holds after Open(), also when it failed.
  size_t volumes;
  size_t entries;
};

std::vector<OpenCase> OpenCases() {
  const std::vector<std::string> three = Archive(3);
  const std::string noFields;
  // Volume 1's trailer points to volume 2, whose own trailer is blank, so the location can come
  // only from the earlier volume. Volume 3 must still be opened.
  const std::string catalogInVolume2 = "c:2/256/0";
  std::vector<std::string> catalogInSecond = {Volume(1, 3, false, "", &catalogInVolume2),
                                              Volume(2, 3, true, "", &noFields),
                                              Volume(3, 3, false)};
  std::map<std::string, std::string> onlyThird = LaterVolumes(three);
  onlyThird.erase("x.part0002.b1");
  std::map<std::string, std::string> onlySecond = LaterVolumes(three);
  onlySecond.erase("x.part0003.b1");
  std::map<std::string, std::string> secondSaysThree = LaterVolumes(three);
  // The file name says 2 while the head inside says 3. The stream opens, so that case expects two
  // volumes held although the result is 4.
  secondSaysThree["x.part0002.b1"] = Volume(3, 3, false);
  const std::vector<std::string> P2 = {"x.part0002.b1"};
  const std::vector<std::string> P23 = {"x.part0002.b1", "x.part0003.b1"};
  // A failing volume ends the chain: with the third missing, both names are asked for, two volumes
  // stay and no entries are read. An empty path is no failure: the result is 0 with one volume,
  // and the catalog in volume 3 stays unread.
  return {
      {"no input stream", "", "x.part0001.b1", {}, false, 4, {}, 0, 0},
      {"single volume asks for nothing", Archive(1)[0], "x.part0001.b1", {}, false, 0, {}, 1, 2},
      {"three volumes", three[0], "x.part0001.b1", LaterVolumes(three), false, 0, P23, 3, 2},
      {"catalog placed by an earlier volume", catalogInSecond[0], "x.part0001.b1",
       LaterVolumes(catalogInSecond), false, 0, P23, 3, 2},
      {"empty file path keeps what was opened",
       three[0],
       "",
       LaterVolumes(three),
       false,
       0,
       {},
       1,
       0},
      {"upper-case extension", three[0], "x.part0001.B1", LaterVolumes(three), false, 4, {}, 1, 0},
      {"name off the volume pattern", three[0], "x.b1", LaterVolumes(three), false, 4, {}, 1, 0},
      {"second volume missing", three[0], "x.part0001.b1", onlyThird, false, 4, P2, 1, 0},
      {"second volume does not open", three[0], "x.part0001.b1", LaterVolumes(three), true, 4, P2,
       1, 0},
      {"second volume numbered 3", three[0], "x.part0001.b1", secondSaysThree, false, 4, P2, 2, 0},
      {"third volume missing", three[0], "x.part0001.b1", onlySecond, false, 4, P23, 2, 0},
      {"first volume unreadable",
       "not a volume",
       "x.part0001.b1",
       LaterVolumes(three),
       false,
       4,
       {},
       1,
       0},
      {"first volume unsupported",
       Volume(1, 3, false, "e:1"),
       "x.part0001.b1",
       LaterVolumes(three),
       false,
       8,
       {},
       1,
       0},
  };
}

TEST(ArchiveOpen, OpensVolumeAfterVolumeAndStopsAtTheFirstFailure) {
  for (const OpenCase &c : OpenCases()) {
    SCOPED_TRACE(c.what);
    b1host::HostConfig config;
    config.filePath = c.filePath;
    config.memoryFiles = c.files;
    b1host::StandInHost host(config);
    // Aimed at the streams the host opens for later volumes; the first volume comes from
    // newMemoryStream below.
    host.faults.volumeStreamFaults.failOpen = c.failStreamOpen;
    InputStream *input = c.first.empty() ? nullptr : b1host::newMemoryStream(c.first);
    // Held by pointer so the archive can be destroyed midway, while the host and the input are
    // still there to be inspected.
    auto archive = std::make_unique<CB1>(host.context(), input);
    EXPECT_EQ(archive->Open(), c.result);
    EXPECT_EQ(host.counts().openedPaths, c.askedFor);
    for (const std::string &mode : host.counts().openedModes) EXPECT_EQ(mode, "r");
    // The stream count checked below derives from this number; its condition keeps 0 volumes from
    // wrapping to a huge unsigned value.
    EXPECT_EQ(archive->volumes.size(), c.volumes);
    EXPECT_EQ(archive->entries.size(), c.entries);
    // Every volume after the first holds a stream of its own; a stream that
    // did not open is already gone.
    EXPECT_EQ(host.counts().volumeStreamsLive, c.volumes > 1 ? c.volumes - 1 : 0);

    // Destroying the archive must give back its volume streams and blocks, after failed opens as
    // well as successful ones.
    archive.reset();
    EXPECT_EQ(host.counts().volumeStreamsLive, 0u);
    EXPECT_EQ(host.allocator().stats().liveBlocks, 0u);
    if (input != nullptr) {
      EXPECT_EQ(b1host::statsOf(input)->closeCalls, 0u);  // the host's input stays open
      b1host::destroyStream(input);
    }
  }
}

TEST(ArchiveOpen, EntriesOfTheCatalogInTableOrder) {
  const std::vector<std::string> volumes = Archive(2);
  b1host::HostConfig config;
  config.filePath = "x.part0001.b1";
  config.memoryFiles = LaterVolumes(volumes);
  b1host::StandInHost host(config);
  InputStream *input = b1host::newMemoryStream(volumes[0]);
  {
    // The inner scope destroys the archive before its input stream is destroyed.
    CB1 archive(host.context(), input);
    ASSERT_EQ(archive.Open(), 0);
    ASSERT_EQ(archive.entryCount(), 2);
    EXPECT_EQ(archive.entries[0].name, "docs");
    EXPECT_EQ(archive.entries[1].name, "a.txt");
    // Volume and offset come from the last trailer, "c:2/256/0".
    EXPECT_EQ(archive.catalogLocation.volume, 2);
    EXPECT_EQ(archive.catalogLocation.blockOffset, 256);
    EXPECT_EQ(archive.volumes[0]->endsArchive, 0);
    EXPECT_EQ(archive.volumes[1]->endsArchive, 1);
    EXPECT_EQ(archive.volumes[1]->volumeNumber, 2);
  }
  b1host::destroyStream(input);
}

TEST(ArchiveOpen, WrittenMultiVolumeArchiveWithLzmaCatalog) {
  b1writer::Options options;
  // File data is stored and only the catalog is compressed, so opening has to run the LZMA
  // decoder.
  options.compression = b1writer::Compression::Stored;
  options.blockSize = 4096;
  options.volumeSize = 8192;
  options.dictSize = 1u << 16;
  options.catalogCompression = b1writer::Compression::Lzma;
  std::vector<b1writer::InputEntry> input;
  // Six files of 3000 bytes make 18000 stored bytes, more than two volumes of 8192 can hold; hence
  // the check for more than 2 volumes.
  for (int i = 0; i < 6; ++i) {
    b1writer::InputEntry file;
    file.path = "top/sub" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".bin";
    // The shift lets i change the bytes: at k = 0 file 0 starts with 0 and file 1 with 31 >> 3 =
    // 3.
    for (int k = 0; k < 3000; ++k) file.data += static_cast<char>((k * 7919 + i * 31) >> 3);
    input.push_back(file);
  }
  const std::vector<std::string> volumes = b1writer::writeArchiveToMemory(input, options);
  ASSERT_GT(volumes.size(), 2u);

  b1host::HostConfig config;
  config.filePath = "x.part0001.b1";
  config.memoryFiles = LaterVolumes(volumes);
  b1host::StandInHost host(config);
  InputStream *firstVolume = b1host::newMemoryStream(volumes[0]);
  {
    CB1 archive(host.context(), firstVolume);
    ASSERT_EQ(archive.Open(), 0);
    EXPECT_EQ(archive.volumes.size(), volumes.size());
    std::vector<std::string> files;
    for (uint32_t i = 0; i < archive.entries.size(); ++i) {
      const b1::Entry &entry = archive.entries[i];
      // Folder entries are passed over, so the list holds just the six files.
      if (entry.kind == b1::ENTRY_FILE) {
        files.push_back(archive.buildEntryPath(i));
        EXPECT_EQ(entry.size, 3000);
      }
    }
    // Sorted so the comparison does not depend on the order in which the writer lists entries. The
    // expected paths use backslashes although the input used slashes.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"top\\sub0\\f0.bin", "top\\sub0\\f2.bin",
                                               "top\\sub0\\f4.bin", "top\\sub1\\f1.bin",
                                               "top\\sub1\\f3.bin", "top\\sub1\\f5.bin"}));
  }
  // Volume streams, the catalog buffer and the decoder's model and dictionary
  // are all given back.
  EXPECT_EQ(host.counts().volumeStreamsLive, 0u);
  EXPECT_EQ(host.allocator().stats().liveBlocks, 0u);
  b1host::destroyStream(firstVolume);
}

}  // namespace
