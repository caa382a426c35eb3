// The cost of extracting every entry of archives whose entries share blocks
// and streams, against one pass that decodes every block once.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <thread>

#include "data.h"
#include "harness.h"
#include "raw_lzma.h"
#include "session.h"

using namespace b1bench;

namespace {

constexpr double LINEAR_GOAL = 1.25;

struct Sizes {
  uint64_t files, smallest, largest;
};

struct FileSet {
  std::vector<uint64_t> sizes;
  uint64_t seed = 0;
  uint64_t total = 0;
  std::vector<b1writer::InputEntry> entries() const;  // streamed, text-like
  std::string concatenated(size_t upTo) const;        // the first upTo bytes of all files
};

FileSet makeFileSet(const Sizes &sizes, uint64_t seed) {
  FileSet set;
  set.seed = seed;
  Prng prng(seed);
  for (uint64_t i = 0; i < sizes.files; ++i) {
    set.sizes.push_back(prng.between(sizes.smallest, sizes.largest));
    set.total += set.sizes.back();
  }
  return set;
}

std::string filePath(size_t i) {
  char text[48];
  std::snprintf(text, sizeof text, "set%02zu/file%05zu.txt", i % 20, i);
  return text;
}

std::vector<b1writer::InputEntry> FileSet::entries() const {
  std::vector<b1writer::InputEntry> list;
  for (size_t i = 0; i < sizes.size(); ++i) {
    b1writer::InputEntry entry;
    entry.path = filePath(i);
    entry.size = sizes[i];
    entry.source = streamingSource(DataKind::TextLike, seed + i, sizes[i]);
    list.push_back(std::move(entry));
  }
  std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
  return list;
}

std::string FileSet::concatenated(size_t upTo) const {
  std::string bytes;
  for (size_t i = 0; i < sizes.size() && bytes.size() < upTo; ++i) {
    bytes += makeData(DataKind::TextLike, seed + i, sizes[i]);
  }
  return bytes.substr(0, std::min(upTo, bytes.size()));
}

// Volume size that cuts the solid archive into about `volumes` parts, from the
// compression ratio of a sample.
uint64_t volumeSizeFor(const FileSet &set, const b1writer::Options &options, int volumes,
                       size_t sampleSize) {
  std::string sample = set.concatenated(sampleSize);
  std::string packed = b1writer::lzmaCompress(sample, options.dictSize, false, options.level);
  double estimate = static_cast<double>(set.total) * packed.size() / sample.size();
  return static_cast<uint64_t>(estimate * 1.05 / volumes) + options.blockSize;
}

struct Archive {
  std::string label;
  std::string layout;
  ArchiveOnDisk disk;
  uint64_t dataBytes = 0;
};

struct FileEntry {
  int32_t index;
  uint32_t size;
};

std::vector<FileEntry> fileEntries(OpenArchive &archive) {
  std::vector<FileEntry> files;
  int32_t count = archive.entryCount();
  for (int32_t i = 0; i < count; ++i) {
    EntryFacts facts = archive.entry(i);
    if (facts.file) files.push_back({i, facts.size});
  }
  return files;
}

struct Extraction {
  size_t done = 0, total = 0, errors = 0, wrongSizes = 0;
  double seconds = 0;
  bool complete() const { return done == total; }
  double perEntry() const { return done ? seconds / static_cast<double>(done) : 0; }
  double estimatedAll() const { return perEntry() * static_cast<double>(total); }
};

// Extracts the files in the given order until all are done or the budget is
// spent; each into a fresh host null output.
Extraction extractInOrder(const Module &module, const Archive &a, bool shuffled, double budget) {
  OpenArchive archive(module, a.disk.first());
  if (!archive.ok()) fail(a.label + ": open failed, " + errorName(archive.openError()));
  std::vector<FileEntry> files = fileEntries(archive);
  if (shuffled) {
    Prng prng(99);
    for (size_t i = files.size(); i > 1; --i) std::swap(files[i - 1], files[prng.below(i)]);
  }
  Extraction run;
  run.total = files.size();
  double start = now();
  for (const FileEntry &file : files) {
    NullOutput output;
    int32_t result = archive.extract(file.index, output.stream());
    if (result != OVERR_OK)
      ++run.errors;
    else if (output.bytes() != file.size)
      ++run.wrongSizes;
    ++run.done;
    if (now() - start > budget) break;
  }
  run.seconds = now() - start;
  return run;
}

// The reference: LzmaDec over every data block of every volume, once.
RawPass directPass(const Archive &a) {
  std::vector<std::string> images;
  for (const auto &volume : a.disk.volumes) images.push_back(readWholeFile(volume));
  std::vector<StoredBlock> blocks;
  for (const auto &image : images) {
    std::vector<StoredBlock> more = dataBlocksOf(image);
    blocks.insert(blocks.end(), more.begin(), more.end());
  }
  RawPass best;
  for (int i = 0; i < 2; ++i) {
    RawPass pass = decodeBlocksDirectly(blocks);
    if (!pass.ok) fail(a.label + ": " + pass.error);
    if (!best.ok || pass.seconds < best.seconds) best = pass;
  }
  if (best.decodedBytes < a.dataBytes) fail(a.label + ": the direct pass decoded too few bytes");
  return best;
}

size_t blockCount(const Archive &a) {
  size_t count = 0;
  for (const auto &volume : a.disk.volumes) count += dataBlocksOf(readWholeFile(volume)).size();
  return count;
}

// The stored reference: one entry holding all the bytes, extracted once.
double spanningPass(const Module &module, const ArchiveOnDisk &spanning, uint64_t size) {
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < 3; ++i) {
    OpenArchive archive(module, spanning.first());
    if (!archive.ok()) fail("spanning archive: open failed");
    NullOutput output;
    double start = now();
    int32_t result = archive.extract(0, output.stream());
    best = std::min(best, now() - start);
    if (result != OVERR_OK || output.bytes() != size) fail("spanning archive: bad extraction");
  }
  return best;
}

b1writer::Options lzma(b1writer::LzmaStreams streams, uint32_t blockSize, uint64_t volumeSize) {
  b1writer::Options options;
  options.compression = b1writer::Compression::Lzma;
  options.streams = streams;
  options.blockSize = blockSize;
  options.volumeSize = volumeSize;
  options.level = 1;
  return options;
}

std::string countText(const Extraction &e) {
  std::string text = withCommas(e.done) + "/" + withCommas(e.total);
  if (e.errors) text += ", " + withCommas(e.errors) + " errors";
  if (e.wrongSizes) text += ", " + withCommas(e.wrongSizes) + " wrong sizes";
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  Args args = parseArgs(argc, argv);
  const bool smoke = args.smoke;
  TempFolder temp;
  printBanner("b1reader benchmark: extracting every entry of shared blocks", args, temp.path());
  const Sizes lzmaSizes = smoke ? Sizes{200, 1024, 4096} : Sizes{20000, 1024, 64 * 1024};
  const Sizes storedSizes = smoke ? Sizes{300, 16, 512} : Sizes{10000, 16, 512};
  const uint32_t solidBlock = smoke ? (16u << 10) : (4u << 20);
  const uint32_t perBlock = smoke ? (64u << 10) : (8u << 20);
  const uint32_t storedBlock = 8u << 20;
  const double inOrderFloor = smoke ? 60 : 30, randomBudget = smoke ? 2 : 20;

  FileSet lzmaFiles = makeFileSet(lzmaSizes, 5000);
  FileSet storedFiles = makeFileSet(storedSizes, 9000);
  Archive solid{"(a) solid", "", {}, lzmaFiles.total};
  Archive blocks{"(b) per block", "", {}, lzmaFiles.total};
  Archive shared{"(c) stored", "", {}, storedFiles.total};
  ArchiveOnDisk spanning;

  b1writer::Options solidOptions = lzma(b1writer::LzmaStreams::Solid, solidBlock, 0);
  solidOptions.volumeSize = volumeSizeFor(lzmaFiles, solidOptions, 3, smoke ? 64u << 10 : 8u << 20);
  std::thread writeSolid([&] {
    solid.disk = writeArchiveFiles(lzmaFiles.entries(), solidOptions, temp.file("solid.b1"));
  });
  blocks.disk =
      writeArchiveFiles(lzmaFiles.entries(), lzma(b1writer::LzmaStreams::PerBlock, perBlock, 0),
                        temp.file("perblock.b1"));
  b1writer::Options storedOptions;
  storedOptions.compression = b1writer::Compression::Stored;
  storedOptions.blockSize = storedBlock;
  shared.disk = writeArchiveFiles(storedFiles.entries(), storedOptions, temp.file("stored.b1"));
  {
    b1writer::InputEntry all;
    all.path = "all.bin";
    all.data = storedFiles.concatenated(storedFiles.total);
    spanning = writeArchiveFiles({all}, storedOptions, temp.file("spanning.b1"));
  }
  writeSolid.join();

  solid.layout = "one LZMA stream, " + mib(solidBlock) + " blocks";
  blocks.layout = "a stream per " + mib(perBlock) + " block";
  shared.layout = "stored, one " + mib(storedBlock) + " block at most";
  std::printf("Files: text-like; (a), (b): %s files of %s to %s bytes, %s in all;\n",
              withCommas(lzmaSizes.files).c_str(), withCommas(lzmaSizes.smallest).c_str(),
              withCommas(lzmaSizes.largest).c_str(), mib(lzmaFiles.total).c_str());
  std::printf("(c): %s files of %s to %s bytes, %s in all. LZMA level 1, 4 MiB dictionary.\n",
              withCommas(storedSizes.files).c_str(), withCommas(storedSizes.smallest).c_str(),
              withCommas(storedSizes.largest).c_str(), mib(storedFiles.total).c_str());
  std::printf("Reference pass: (a), (b) LzmaDec over every data block once, from memory;\n");
  std::printf("(c) the module extracting one entry that holds all the bytes (same layout).\n");
  std::printf("Extraction: host file stream in, a host null stream per entry out.\n\n");

  Module module;
  Table layout({"archive", "layout", "volumes", "data blocks", "archive size", "written in s"});
  for (const Archive *a : {&solid, &blocks, &shared}) {
    layout.add({a->label, a->layout, std::to_string(a->disk.volumes.size()),
                withCommas(blockCount(*a)), mib(a->disk.totalBytes),
                fixed(a->disk.writeSeconds, 1)});
  }
  layout.print();
  std::printf("\n");

  struct Row {
    const Archive *archive;
    double reference;
    Extraction inOrder;
  };
  std::vector<Row> rows;
  for (const Archive *a : {&solid, &blocks, &shared}) {
    double reference =
        a == &shared ? spanningPass(module, spanning, storedFiles.total) : directPass(*a).seconds;
    double budget = std::max(inOrderFloor, 8 * reference);
    rows.push_back({a, reference, extractInOrder(module, *a, false, budget)});
  }

  Table table({"archive", "reference s", "in index order s", "extracted", "x reference"});
  bool correct = true;
  for (const Row &row : rows) {
    const Extraction &e = row.inOrder;
    std::string ratio = fixed(e.estimatedAll() / row.reference, 2);
    if (!e.complete()) ratio = ">= " + ratio + " (est.)";
    table.add(
        {row.archive->label, fixed(row.reference, 3), fixed(e.seconds, 3), countText(e), ratio});
    correct &= e.errors == 0 && e.wrongSizes == 0;
  }
  table.print();
  std::printf("  (a run cut at its time budget is extrapolated linearly: a lower bound)\n\n");

  Extraction random = extractInOrder(module, solid, true, randomBudget);
  correct &= random.errors == 0 && random.wrongSizes == 0;
  Table randomTable({"archive", "order", "extracted", "seconds", "per entry ms", "all entries s"});
  randomTable.add({solid.label, "random", countText(random), fixed(random.seconds, 3),
                   fixed(random.perEntry() * 1000, 3),
                   (random.complete() ? "" : "est. ") + fixed(random.estimatedAll(), 1)});
  randomTable.print();
  std::printf("\n");

  for (const Row &row : rows) {
    const Extraction &e = row.inOrder;
    double ratio = e.estimatedAll() / row.reference;
    printGoal(row.archive->label + ": every entry in index order vs one pass",
              (e.complete() ? "" : ">= ") + fixed(ratio, 2) + " x",
              "<= " + fixed(LINEAR_GOAL, 2) + " x", e.complete() && ratio <= LINEAR_GOAL, smoke);
  }
  if (!correct) std::printf("some extractions failed or wrote the wrong number of bytes\n");
  return correct ? 0 : 1;
}
