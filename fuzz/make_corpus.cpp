// Writes the seed corpus of every harness, made with the archive writer:
// archives with every block method, continued and restarted LZMA streams,
// several volumes, folder trees, cut-off catalogs; volume files for the
// header reader; catalogs; numbers and strings; block runs.
// usage: make_corpus CORPUS_FOLDER   (the committed one is fuzz/corpus)
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "b1writer.h"
#include "fuzz_support.h"

namespace {

namespace w = b1writer;
using Volumes = std::vector<std::string>;

std::string corpusRoot;
int written = 0;

void save(const std::string &harness, const std::string &name, const std::string &bytes) {
  const std::string folder = corpusRoot + "/" + harness;
  mkdir(corpusRoot.c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/" + name;
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(file);
  ++written;
}

// Compressible text of `size` bytes.
std::string text(size_t size, unsigned seed) {
  static const char *const words[] = {"volume ", "block ", "entry ", "data ", "b1 ", "catalog\n"};
  std::string out;
  while (out.size() < size) {
    seed = seed * 1103515245u + 12345u;
    out += words[(seed >> 16) % 6];
  }
  out.resize(size);
  return out;
}

w::InputEntry file(const std::string &path, std::string data) {
  return w::fileEntry(path, std::move(data));
}

w::InputEntry folder(const std::string &path) {
  return w::folderEntry(path);
}

std::vector<w::InputEntry> tree() {
  return {file("top.txt", text(300, 1)), file("docs/a.txt", text(500, 2)),
          file("docs/deep/b.bin", text(200, 3)), file("docs/deep/empty.dat", ""),
          folder("empty-folder")};
}

// The tree and a file whose data needs several writes of the largest size.
std::vector<w::InputEntry> treeWithLargeFile() {
  std::vector<w::InputEntry> entries = tree();
  entries.push_back(file("docs/large.txt", text(20000, 10)));
  return entries;
}

w::Options options(w::Compression compression, w::LzmaStreams streams, uint32_t blockSize) {
  w::Options o;
  o.compression = compression;
  o.streams = streams;
  o.blockSize = blockSize;
  o.dictSize = 4096;
  o.level = 1;
  return o;
}

// Empty, with a warning, when the writer cannot make this kind of archive.
Volumes archive(const std::vector<w::InputEntry> &entries, const w::Options &o) {
  std::vector<std::string> volumes;
  std::unique_ptr<w::VolumeOutput> output = w::memoryOutput(&volumes);
  w::Result result = w::writeArchive(entries, o, *output);
  if (!result.ok) {
    std::fprintf(stderr, "make_corpus: skipped an archive: %s\n", result.error.c_str());
    return {};
  }
  return volumes;
}

// The smallest volume size (from `start` on) that keeps the archive within
// the harness's four volumes while still giving more than one.
Volumes multiVolume(const std::vector<w::InputEntry> &entries, w::Options o, uint64_t start) {
  for (o.volumeSize = start;; o.volumeSize += 64) {
    Volumes volumes = archive(entries, o);
    if (volumes.size() <= b1fuzz::MAX_VOLUMES) return volumes;  // empty when skipped
  }
}

void saveArchive(const std::string &name, const Volumes &volumes) {
  if (volumes.empty()) return;
  save("archive", name, b1fuzz::joinVolumes(volumes));
  // The header reader gets each volume with its own number.
  for (size_t i = 0; i < volumes.size(); ++i)
    save("header", name + "-volume" + std::to_string(i + 1),
         std::string(1, static_cast<char>(i)) + volumes[i]);
}

// ------------------------------------------------ archives made by hand

const std::string NULL_NUMBER = w::nullNumber();

// One volume: a data block at 256 holding `data` behind its data record,
// then a catalog block built by `catalog` (given the data block's offset),
// then the trailer naming the catalog.
std::string singleVolume(const std::string &dataBlock, const std::string &catalogBytes,
                         int32_t records, int32_t catalogMethod = 1) {
  std::string volume = w::head(true, 1, records) + dataBlock;
  const size_t catalogAt = volume.size();
  volume += w::catalogBlock(catalogMethod, catalogBytes);
  volume += w::trailer(true, "c:1/" + std::to_string(catalogAt) + "/0");
  return volume;
}

void handMadeArchives() {
  // One stored file: the smallest complete archive.
  const std::string hello = w::dataBlock(1, w::fileDataRecord(1, w::NULL_NUMBER, "a", 5) + "hello");
  const std::string helloCatalog =
      w::fileRecord(1, 256, 0, 1, w::NULL_NUMBER, "a", 5) + NULL_NUMBER;
  saveArchive("hand-one-stored-file", {singleVolume(hello, helloCatalog, 1)});

  // The same with its catalog cut off at every few bytes, without its end.
  const std::string treeCatalog =
      w::folderRecord(1, w::NULL_NUMBER, "docs") + w::folderRecord(2, 1, "deep") +
      w::fileRecord(1, 256, 0, 3, 2, "a", 5, w::encodeNumber(0) + w::encodeNumber(77)) +
      w::fileRecord(1, 256, 0, 4, 1, "b", 5) + NULL_NUMBER;
  for (size_t cut :
       {size_t{1}, treeCatalog.size() / 3, treeCatalog.size() / 2, treeCatalog.size() - 1})
    saveArchive("hand-cut-catalog-" + std::to_string(cut),
                {singleVolume(hello, treeCatalog.substr(0, cut), 4)});

  // A file that claims more bytes than the archive holds (5 GiB: its low
  // 32 bits say 1 GiB), and one that claims 100.
  for (int64_t claimed : {int64_t{5} << 30, int64_t{100}})
    saveArchive(
        "hand-claims-" + std::to_string(claimed),
        {singleVolume(hello,
                      w::fileRecord(1, 256, 0, 1, w::NULL_NUMBER, "a", claimed) + NULL_NUMBER, 1)});

  // Folders that name each other as parent, a file below them.
  const std::string loop = w::folderRecord(1, 2, "x") + w::folderRecord(2, 1, "y") +
                           w::fileRecord(1, 256, 0, 3, 1, "a", 5) + NULL_NUMBER;
  saveArchive("hand-parent-loop", {singleVolume(hello, loop, 3)});

  // Tagged fields of every kind, and record types the catalog skips.
  const std::string tags = w::encodeNumber(0) + w::encodeNumber(-5) + w::encodeNumber(1) +
                           w::encodeNumber(1) + w::encodeNumber(2) + w::encodeNumber(2) +
                           w::encodeNumber(3) + w::encodeNumber(4) + w::encodeNumber(5);
  const std::string odd = w::encodeNumber(2) + w::encodeNumber(4) +
                          w::fileRecord(1, 256, 0, 1, w::NULL_NUMBER, "a", 5, tags) + NULL_NUMBER;
  saveArchive("hand-tags-and-odd-types", {singleVolume(hello, odd, 2)});

  // LZMA: a block of property bytes alone, the stream in a continued block,
  // an empty block between; and a catalog compressed the same way.
  const std::string payload = w::fileDataRecord(1, w::NULL_NUMBER, "z", 600) + text(600, 9);
  const std::string packed = w::lzmaCompress(payload, 4096, false, 1);
  const std::string split = w::dataBlock(2, packed.substr(0, 5)) + w::dataBlock(5, "") +
                            w::dataBlock(3, packed.substr(5, 7)) +
                            w::dataBlock(3, packed.substr(12));
  const std::string splitCatalog =
      w::fileRecord(1, 256, 0, 1, w::NULL_NUMBER, "z", 600) + NULL_NUMBER;
  saveArchive("hand-lzma-split", {singleVolume(split + NULL_NUMBER, splitCatalog, 1)});
  saveArchive("hand-lzma-catalog",
              {singleVolume(hello, w::lzmaCompress(helloCatalog, 4096, true, 1), 1, 2)});

  // Two streams in one block: the first ends with its end marker.
  const std::string first = w::fileDataRecord(1, w::NULL_NUMBER, "p", 200) + text(200, 4);
  const std::string second = w::fileDataRecord(2, w::NULL_NUMBER, "q", 300) + text(300, 5);
  const std::string twoStreams = w::dataBlock(
      2, w::lzmaCompress(first, 4096, true, 1) + w::lzmaCompress(second, 4096, false, 1).substr(5));
  const std::string twoCatalog =
      w::fileRecord(1, 256, 0, 1, w::NULL_NUMBER, "p", 200) +
      w::fileRecord(1, 256, static_cast<int32_t>(first.size()), 2, w::NULL_NUMBER, "q", 300) +
      NULL_NUMBER;
  saveArchive("hand-two-streams-one-block", {singleVolume(twoStreams, twoCatalog, 2)});

  // A file whose data runs from volume 1 into volume 2, the catalog in 2.
  std::string one = w::head(true, 1, 1) +
                    w::dataBlock(1, w::fileDataRecord(1, w::NULL_NUMBER, "f", 11) + "hello ") +
                    NULL_NUMBER + w::trailer(false);
  std::string two = w::head(false, 2, 1) + w::dataBlock(1, "world") + NULL_NUMBER;
  const size_t catalogAt = two.size();
  two += w::catalogBlock(1, w::fileRecord(1, 256, 0, 1, w::NULL_NUMBER, "f", 11) + NULL_NUMBER);
  two += w::trailer(true, "c:2/" + std::to_string(catalogAt) + "/0");
  saveArchive("hand-spanning-two-volumes", {one, two});

  // The first volume has no block at the entry's offset: its record is
  // the first block of volume 2.
  std::string early = w::head(true, 1, 1) + NULL_NUMBER + w::trailer(false);
  std::string late = w::head(false, 2, 1) +
                     w::dataBlock(1, w::fileDataRecord(1, w::NULL_NUMBER, "g", 4) + "late") +
                     NULL_NUMBER;
  const size_t lateCatalogAt = late.size();
  late += w::catalogBlock(1, w::fileRecord(1, 256, 0, 1, w::NULL_NUMBER, "g", 4) + NULL_NUMBER);
  late += w::trailer(true, "c:2/" + std::to_string(lateCatalogAt) + "/0");
  saveArchive("hand-record-in-next-volume", {early, late});
}

// --------------------------------------------------- archives by options

void writerArchives() {
  using C = w::Compression;
  using S = w::LzmaStreams;
  saveArchive("stored-tree", archive(tree(), options(C::Stored, S::PerFile, 1u << 20)));
  saveArchive("stored-small-blocks", archive(tree(), options(C::Stored, S::PerFile, 64)));
  saveArchive("lzma-per-file", archive(tree(), options(C::Lzma, S::PerFile, 128)));
  saveArchive("lzma-large-file",
              archive(treeWithLargeFile(), options(C::Lzma, S::PerFile, 1u << 20)));
  saveArchive("lzma-solid-large-file",
              archive(treeWithLargeFile(), options(C::Lzma, S::Solid, 300)));
  saveArchive("lzma-solid", archive(tree(), options(C::Lzma, S::Solid, 96)));
  saveArchive("lzma-per-block", archive(tree(), options(C::Lzma, S::PerBlock, 256)));
  w::Options marked = options(C::Lzma, S::PerFile, 1u << 20);
  marked.endMarker = true;
  saveArchive("lzma-end-markers", archive(tree(), marked));
  w::Options packedCatalog = options(C::Lzma, S::PerFile, 1u << 20);
  packedCatalog.catalogCompression = C::Lzma;
  saveArchive("lzma-packed-catalog", archive(tree(), packedCatalog));
  saveArchive("empty-archive", archive({}, options(C::Stored, S::PerFile, 1u << 20)));
  saveArchive("empty-files", archive({file("zero", ""), folder("f"), file("f/zero-too", "")},
                                     options(C::Lzma, S::PerFile, 1u << 20)));

  saveArchive("stored-volumes", multiVolume(tree(), options(C::Stored, S::PerFile, 100), 500));
  saveArchive("lzma-solid-volumes", multiVolume(tree(), options(C::Lzma, S::Solid, 80), 400));
  saveArchive("lzma-per-file-volumes", multiVolume(tree(), options(C::Lzma, S::PerFile, 80), 400));
  w::Options noNull = options(C::Stored, S::PerFile, 100);
  noNull.endRunWithNull = false;
  saveArchive("stored-volumes-no-run-end", multiVolume(tree(), noNull, 500));
}

// ------------------------------------------ header, catalog, numbers, blocks

void headerSeeds() {
  const std::string tail = w::dataBlock(1, "x") + w::trailer(true, "c:1/256/0 t:9");
  auto seed = [&](const std::string &name, uint8_t number, const std::string &volume) {
    save("header", name, std::string(1, static_cast<char>(number)) + volume);
  };
  seed("head-e-field", 0, w::head(true, 1, 1, "e:1") + tail);
  seed("head-repeated-n", 0, w::head(true, 1, 1, "n:2 n:1") + tail);
  seed("head-tab-separated", 0, std::string("b1:as v:1 n:1\tt:2") + std::string(239, '\0') + tail);
  seed("head-catalog-in-head", 0, w::head(true, 1, 1, "c:1/300/7/9") + w::trailer(false));
  seed("head-short-file", 0, "b1:as v");
  seed("head-only-marker", 0, "b1:ae");
  seed("head-wrong-number", 1, w::head(true, 1, 1) + w::trailer(true));
  seed("trailer-mark-in-data", 0,
       w::head(true, 1, 1) + w::dataBlock(1, "\xFC n:3 c:1/2") + "b1:ve");
}

void catalogSeeds() {
  auto seed = [&](const std::string &name, uint8_t limit, const std::string &records) {
    save("catalog", name, std::string(1, static_cast<char>(limit)) + records);
  };
  const std::string records =
      w::folderRecord(1, w::NULL_NUMBER, "docs") +
      w::fileRecord(1, 300, 0, 2, 1, "a.txt", 5, w::encodeNumber(0) + w::encodeNumber(123456789)) +
      w::fileRecord(2, 256, 17, 3, w::NULL_NUMBER, "big", int64_t{5} << 30) + NULL_NUMBER;
  seed("tree-limit-1000", 6, records);
  seed("tree-limit-1", 2, records);
  seed("tree-limit-0", 1, records);
  seed("tree-cut", 6, records.substr(0, records.size() / 2));
  seed("odd-types-and-tags", 6,
       w::encodeNumber(0) + w::encodeNumber(2) + w::encodeNumber(-3) +
           w::fileRecord(
               1, 1, 1, 1, 1, "t", 1,
               w::encodeNumber(1) + w::encodeNumber(7) + w::encodeNumber(8) + w::encodeNumber(9)) +
           NULL_NUMBER);
  seed("name-past-end", 6,
       w::encodeNumber(3) + std::string(3, '\0') + w::encodeNumber(1) + NULL_NUMBER +
           "\x7E"
           "ab");
}

void numberSeeds() {
  std::string numbers;
  for (int64_t value : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{63}, int64_t{-64},
                        int64_t{300}, int64_t{1} << 31, int64_t{2147483647}, INT64_MAX, INT64_MIN})
    numbers += w::encodeNumber(value);
  save("numbers", "values", numbers + NULL_NUMBER);
  save("numbers", "strings",
       w::encodeString("docs") + w::encodeString("") + w::encodeString(text(70, 6)));
  save("numbers", "long-forms", std::string("\x80\x00\x81\x00\xFE\xFF\xFF\xFF\x0F", 9));
  save("numbers", "ten-byte-limits",
       std::string("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x03"
                   "\xFE\x80\x80\x80\x80\x80\x80\x80\x80\x02"
                   "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x00",
                   31));
  save("numbers", "string-past-end", w::encodeNumber(40) + "short");
  save("numbers", "string-null-length", NULL_NUMBER + "abc");
}

// Control bytes of the block harness: method index, stored size (16 bits).
std::string blockSeed(uint8_t methodIndex, const std::string &stored) {
  std::string control(1, static_cast<char>(methodIndex));
  control += static_cast<char>(stored.size() & 0xFF);
  control += static_cast<char>(stored.size() >> 8);
  return control + stored;
}

void blockSeeds() {
  enum : uint8_t { STORED = 0, LZMA = 1, CONTINUED = 2, EMPTY = 3 };
  const std::string data = text(2000, 7);
  const std::string packed = w::lzmaCompress(data, 4096, false, 1);
  save("block", "stored", blockSeed(STORED, text(100, 8)));
  save("block", "lzma", blockSeed(LZMA, packed));
  save("block", "lzma-split",
       blockSeed(LZMA, packed.substr(0, 5)) + blockSeed(EMPTY, "") +
           blockSeed(CONTINUED, packed.substr(5, 3)) + blockSeed(CONTINUED, packed.substr(8)));
  save("block", "lzma-two-streams",
       blockSeed(LZMA, w::lzmaCompress(data.substr(0, 500), 4096, true, 1) +
                           w::lzmaCompress(data.substr(500, 500), 4096, false, 1).substr(5)));
  save("block", "continued-first", blockSeed(CONTINUED, packed.substr(5)));
  save("block", "zeros-expand",
       blockSeed(LZMA, w::lzmaCompress(std::string(200000, '\0'), 65536, false, 1)));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  corpusRoot = argv[1];
  handMadeArchives();
  writerArchives();
  headerSeeds();
  catalogSeeds();
  numberSeeds();
  blockSeeds();
  std::printf("make_corpus: %d seeds written under %s\n", written, corpusRoot.c_str());
  return 0;
}
