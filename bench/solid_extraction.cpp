// The cost of extracting every entry of archives whose entries share blocks
// and streams, against one pass that decodes every block once.
//   bench_solid_extraction [--smoke] [a] [b] [c] [d]   (default: all four cases)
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

// The most that extracting all entries in index order may take, as a multiple of the one-pass
// time.
constexpr double LINEAR_GOAL = 1.25;

struct Sizes {
  uint64_t files, smallest, largest;
};

// Holds no file contents. File i is described by the text-like kind, seed + i and its size, and
// both methods build it from these same three values, so they must be changed together.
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
    // The sum is later the yardstick for the bytes that a reference pass has to deliver.
    set.total += set.sizes.back();
  }
  return set;
}

// For example, 123 gives "set03/file00123.txt": the folder is the remainder by 20, so neighbouring
// numbers land in different folders.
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
  // Sorting by path puts files 0, 20, 40, ... of set00 first, so the archive's order differs from
  // the numbering. Each entry keeps the source made for its number, while concatenated joins the
  // files in number order.
  std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
  return list;
}

std::string FileSet::concatenated(size_t upTo) const {
  std::string bytes;
  // Generates whole files until the wanted length is reached, then cuts off the surplus of the
  // last one.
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
  // If a sample of 8 MiB packs to 2 MiB, a set of 640 MiB is estimated at 160 MiB. For three
  // volumes that gives 160 * 1.05 / 3 = 56 MiB plus one block. The margin leans towards larger
  // volumes, so that a low estimate does not easily spill into one more. The sample must not be
  // empty, as its size is the divisor.
  double estimate = static_cast<double>(set.total) * packed.size() / sample.size();
  return static_cast<uint64_t>(estimate * 1.05 / volumes) + options.blockSize;
}

// dataBytes is the total before compression. directPass takes it as a minimum, spanningPass as the
// exact size.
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

// Index and expected size are collected ahead of the timed loops, so that the getEntryInfo calls
// are not part of the extraction time.
std::vector<FileEntry> fileEntries(OpenArchive &archive) {
  std::vector<FileEntry> files;
  int32_t count = archive.entryCount();
  for (int32_t i = 0; i < count; ++i) {
    EntryFacts facts = archive.entry(i);
    if (facts.file) files.push_back({i, facts.size});
  }
  return files;
}

// Turns a run that was cut short into an estimate: 500 of 20,000 files in 30 s are 0.06 s per
// entry and 1,200 s for all. Failed files count as done, so complete() says only that each file
// was tried.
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
    // The fixed seed repeats the same order in every run. The loop swaps each position, from the
    // last down to the second, with one drawn from the positions up to it.
    Prng prng(99);
    for (size_t i = files.size(); i > 1; --i) std::swap(files[i - 1], files[prng.below(i)]);
  }
  Extraction run;
  run.total = files.size();
  // Opening, listing and shuffling are finished by now; the clock covers the extractions and their
  // null outputs.
  double start = now();
  for (const FileEntry &file : files) {
    // Made anew for each file so that its byte count starts at zero and can be compared with that
    // file's size.
    NullOutput output;
    int32_t result = archive.extract(file.index, output.stream());
    // A file is counted under errors or under wrong sizes, not both: the size is compared only
    // after a successful call.
    if (result != OVERR_OK)
      ++run.errors;
    else if (output.bytes() != file.size)
      ++run.wrongSizes;
    ++run.done;
    // Tested after a file, so at least one is extracted whatever the budget, and a slow file can
    // overrun it.
    if (now() - start > budget) break;
  }
  run.seconds = now() - start;
  return run;
}

// The reference: LzmaDec over every data block of every volume, once.
RawPass directPass(const Archive &a) {
  std::vector<std::string> images;
  // All images are loaded before views are taken: the blocks point into these strings, which must
  // neither move nor go away until the decoding is done.
  for (const auto &volume : a.disk.volumes) images.push_back(readWholeFile(volume));
  std::vector<StoredBlock> blocks;
  for (const auto &image : images) {
    std::vector<StoredBlock> more = dataBlocksOf(image);
    // Appended in the order of the volumes, because a solid stream goes on from one volume into
    // the next and its continued blocks need the earlier ones.
    blocks.insert(blocks.end(), more.begin(), more.end());
  }
  RawPass pass = decodeBlocksDirectly(blocks);
  if (!pass.ok) fail(a.label + ": " + pass.error);
  // A pass that missed data would yield too short a reference time and make the module look slower
  // than it is.
  if (pass.decodedBytes < a.dataBytes) fail(a.label + ": the direct pass decoded too few bytes");
  return pass;
}

size_t blockCount(const Archive &a) {
  size_t count = 0;
  // Reads every volume again just to count, which is acceptable because it happens while the
  // layouts are printed, outside the timed parts.
  for (const auto &volume : a.disk.volumes) count += dataBlocksOf(readWholeFile(volume)).size();
  return count;
}

// Runs of a few milliseconds are taken at their best of this many.
constexpr int SHORT_RUNS = 5;

// The stored reference: one entry holding all the bytes, extracted once.
double spanningPass(const Module &module, const ArchiveOnDisk &spanning, uint64_t size) {
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < SHORT_RUNS; ++i) {
    // Opened anew for each run, so that no run profits from state kept in an earlier context. The
    // opening itself is not timed.
    OpenArchive archive(module, spanning.first());
    if (!archive.ok()) fail("spanning archive: open failed");
    NullOutput output;
    double start = now();
    int32_t result = archive.extract(0, output.stream());
    best = std::min(best, now() - start);
    // Fatal rather than counted, since without a correct reference the ratios would mean nothing.
    if (result != OVERR_OK || output.bytes() != size) fail("spanning archive: bad extraction");
  }
  return best;
}

// writeArchives passes a volume size of 0 for both LZMA archives and sets the solid one's later,
// once these options have served to compress a sample.
b1writer::Options lzma(b1writer::LzmaStreams streams, uint32_t blockSize, uint64_t volumeSize) {
  b1writer::Options options;
  options.compression = b1writer::Compression::Lzma;
  options.streams = streams;
  options.blockSize = blockSize;
  options.volumeSize = volumeSize;
  options.level = 1;
  return options;
}

// What the host side of extraction costs at the least, with no module
// involved: for every file, the scratch stream the call obtains from the
// archive's host, opened and destroyed, and a fresh null output opened,
// rewound, given the file's bytes in OUTPUT_WRITE_MAX pieces and closed.
double hostProtocolFloor(const Module &module, const Archive &a) {
  OpenArchive archive(module, a.disk.first());
  if (!archive.ok()) fail(a.label + ": open failed");
  std::vector<FileEntry> files = fileEntries(archive);
  // The host belongs to the archive object, which therefore has to stay open through the loop
  // although nothing is extracted from it.
  HostContext *host = archive.host().context();
  static const uint8_t piece[OUTPUT_WRITE_MAX] = {};
  double start = now();
  for (const FileEntry &file : files) {
    InputStream *scratch = host->openStream(host, nullptr, "a+");
    if (!scratch) fail(a.label + ": the host gave no scratch stream");
    scratch->open(scratch);
    NullOutput output;
    InputStream *out = output.stream();
    out->open(out);
    out->seek(out, 0, B1_SEEK_SET);
    // A file of 0 bytes gets no write at all; otherwise the last piece is the shorter remainder.
    for (uint32_t left = file.size; left;) {
      int32_t count = static_cast<int32_t>(std::min<uint32_t>(left, OUTPUT_WRITE_MAX));
      out->write(out, piece, count);
      left -= static_cast<uint32_t>(count);
    }
    out->close(out);
    scratch->destroy(scratch);
  }
  return now() - start;
}

// Errors appear only when there are some: "2,000/2,000", or "2,000/2,000, 3 errors".
std::string countText(const Extraction &e) {
  std::string text = withCommas(e.done) + "/" + withCommas(e.total);
  if (e.errors) text += ", " + withCommas(e.errors) + " errors";
  if (e.wrongSizes) text += ", " + withCommas(e.wrongSizes) + " wrong sizes";
  return text;
}

// The two doubles are seconds: the least budget for a run in index order, and the whole budget for
// the random one.
struct Setup {
  Sizes lzmaSizes, storedSizes, tinySizes;
  uint32_t solidBlock, perBlock, storedBlock;
  double inOrderFloor, randomBudget;
};

// The values are matched by position: three file sets, three block sizes, two times. Swapping two
// of the same type still compiles, so keep them in the order of the members.
Setup setupFor(bool smoke) {
  if (smoke) {
    return {{200, 1024, 4096},
            {100, 1024, 4096},
            {300, 16, 512},
            16u << 10,
            64u << 10,
            64u << 10,
            60,
            2};
  }
  return {{20000, 1024, 64 * 1024},
          {2000, 1024, 64 * 1024},
          {10000, 16, 512},
          4u << 20,
          8u << 20,
          8u << 20,
          30,
          20};
}

struct Case {
  Archive archive;
  bool stored = false;     // measured against one spanning entry
  ArchiveOnDisk spanning;  // a stored case's reference: one entry with all its bytes
  bool goal = true;        // false: a figure printed, not a goal
  // The reference is the one-pass time and the floor the host protocol's time; measureInOrder sets
  // both before the results are printed.
  double referenceSeconds = 0, floorSeconds = 0;
  Extraction inOrder;
};

// `selected` points at the members of this same object, so pass it by reference: the pointers in a
// copy would still lead to the original. Its order is the order of measuring and printing.
struct Cases {
  Case solid, blocks, shared, tiny;
  std::vector<Case *> selected;
};

// A stored archive of `files` with one block size, and beside it the same
// bytes as one entry.
void writeStored(Case &c, const FileSet &files, uint32_t blockSize, const TempFolder &temp,
                 const std::string &name) {
  b1writer::Options stored;
  stored.compression = b1writer::Compression::Stored;
  stored.blockSize = blockSize;
  c.archive.disk = writeArchiveFiles(files.entries(), stored, temp.file(name + ".b1"));
  b1writer::InputEntry all;
  all.path = "all.bin";
  // Asking for the full total returns every file, so all the bytes are in memory at once while the
  // entry is written.
  all.data = files.concatenated(files.total);
  c.spanning = writeArchiveFiles({all}, stored, temp.file(name + "-spanning.b1"));
}

void writeArchives(Cases &cases, const Setup &setup, const FileSet &lzmaFiles,
                   const FileSet &storedFiles, const FileSet &tinyFiles, const TempFolder &temp,
                   bool smoke) {
  // Compares addresses, so the case must come in by reference; a copy would match none of the
  // selected pointers.
  auto chosen = [&](const Case &c) {
    return std::find(cases.selected.begin(), cases.selected.end(), &c) != cases.selected.end();
  };
  b1writer::Options solid = lzma(b1writer::LzmaStreams::Solid, setup.solidBlock, 0);
  // Once started, this thread alone uses `solid` and the solid case's archive, while the calling
  // thread fills the other cases. When the case is not selected the thread ends at once, and the
  // join below still holds.
  std::thread writeSolid([&] {
    if (!chosen(cases.solid)) return;
    // The sample is compressed with the level and dictionary size of the archive itself, so its
    // ratio carries over to the whole set.
    solid.volumeSize = volumeSizeFor(lzmaFiles, solid, 3, smoke ? 64u << 10 : 8u << 20);
    cases.solid.archive.disk = writeArchiveFiles(lzmaFiles.entries(), solid, temp.file("solid.b1"));
  });
  if (chosen(cases.blocks)) {
    cases.blocks.archive.disk = writeArchiveFiles(
        lzmaFiles.entries(), lzma(b1writer::LzmaStreams::PerBlock, setup.perBlock, 0),
        temp.file("perblock.b1"));
  }
  if (chosen(cases.shared))
    writeStored(cases.shared, storedFiles, setup.storedBlock, temp, "stored");
  // The tiny files all share one block.
  if (chosen(cases.tiny)) writeStored(cases.tiny, tinyFiles, 8u << 20, temp, "tiny");
  // The solid options are a local captured by reference, and printLayouts reads the archive next,
  // so the thread has to end here.
  writeSolid.join();
}

void printLayouts(const Cases &cases) {
  Table layout({"archive", "layout", "volumes", "data blocks", "archive size", "written in s"});
  for (const Case *c : cases.selected) {
    const Archive &a = c->archive;
    layout.add({a.label, a.layout, std::to_string(a.disk.volumes.size()), withCommas(blockCount(a)),
                mib(a.disk.totalBytes), fixed(a.disk.writeSeconds, 1)});
  }
  layout.print();
  std::printf("\n");
}

void measureInOrder(const Module &module, Cases &cases, const Setup &setup) {
  for (Case *c : cases.selected) {
    // Comes first because the budget depends on it. A stored case is compared with the module
    // extracting one big entry, an LZMA case with LzmaDec alone.
    c->referenceSeconds = c->stored ? spanningPass(module, c->spanning, c->archive.dataBytes)
                                    : directPass(c->archive).seconds;
    // With a floor of 30 s, a reference of 2 s gives 30 s and one of 10 s gives 80 s, far more
    // than the goal of 1.25 times allows.
    double budget = std::max(setup.inOrderFloor, 8 * c->referenceSeconds);
    const int runs = c->stored ? SHORT_RUNS : 1;
    c->floorSeconds = std::numeric_limits<double>::max();
    for (int run = 0; run < runs; ++run) {
      c->floorSeconds = std::min(c->floorSeconds, hostProtocolFloor(module, c->archive));
      Extraction e = extractInOrder(module, c->archive, false, budget);
      // The first run is always taken: the stored time starts at 0, and no real run would be
      // shorter than that.
      if (run == 0 || e.seconds < c->inOrder.seconds) {
        e.errors = std::max(e.errors, c->inOrder.errors);
        e.wrongSizes = std::max(e.wrongSizes, c->inOrder.wrongSizes);
        c->inOrder = e;
      }
    }
  }
}

bool printInOrder(const Cases &cases) {
  Table table({"archive", "one pass ms", "host protocol ms", "in index order ms", "extracted",
               "us per entry", "x one pass", "x (pass + protocol)"});
  bool correct = true;
  for (const Case *c : cases.selected) {
    const Extraction &e = c->inOrder;
    // A cut run is marked as a lower bound, for example ">= 9.50 (est.)".
    std::string estimate = e.complete() ? "" : ">= ";
    std::string suffix = e.complete() ? "" : " (est.)";
    // The last two columns divide the same time by different references. With 3 s for all entries,
    // 2 s for one pass and 0.4 s of host protocol they show 1.50 and 3 / 2.4 = 1.25.
    table.add({c->archive.label, fixed(c->referenceSeconds * 1000, 3),
               fixed(c->floorSeconds * 1000, 3), fixed(e.seconds * 1000, 3), countText(e),
               fixed(e.perEntry() * 1e6, 3),
               estimate + fixed(e.estimatedAll() / c->referenceSeconds, 2) + suffix,
               estimate + fixed(e.estimatedAll() / (c->referenceSeconds + c->floorSeconds), 2)});
    // A run cut at its budget still counts as correct; only failed calls and wrong sizes do not.
    correct &= e.errors == 0 && e.wrongSizes == 0;
  }
  table.print();
  std::printf(
      "  one pass: (a), (b) LzmaDec over every block once; (c), (d) one entry holding\n"
      "    all the bytes, in blocks of the same size, extracted once\n");
  std::printf(
      "  host protocol: per file, a scratch stream obtained, opened and destroyed and a\n"
      "    null output opened, rewound, written and closed; no module\n");
  std::printf("  a run cut at its time budget is extrapolated linearly: a lower bound\n\n");
  return correct;
}

// LZMA decodes only forwards, so reaching a file that lies before the last one may mean decoding
// from the start again. The run therefore has its own budget and is reported without a goal.
bool measureRandomOrder(const Module &module, const Case &solid, double budget) {
  Extraction random = extractInOrder(module, solid.archive, true, budget);
  Table table({"archive", "order", "extracted", "seconds", "per entry ms", "all entries s"});
  table.add({solid.archive.label, "random", countText(random), fixed(random.seconds, 3),
             fixed(random.perEntry() * 1000, 3),
             (random.complete() ? "" : "est. ") + fixed(random.estimatedAll(), 1)});
  table.print();
  std::printf("\n");
  return random.errors == 0 && random.wrongSizes == 0;
}

void printGoals(const Cases &cases, bool smoke) {
  for (const Case *c : cases.selected) {
    const Extraction &e = c->inOrder;
    if (!c->goal) {
      std::printf(
          "%s: %s us per entry, of which the host protocol alone takes %s us: a fixed\n"
          "  cost per call, the shared block itself being read once\n",
          c->archive.label.c_str(), fixed(e.perEntry() * 1e6, 3).c_str(),
          fixed(c->floorSeconds * 1e6 / static_cast<double>(e.total), 3).c_str());
      continue;
    }
    double ratio = e.estimatedAll() / c->referenceSeconds;
    printGoal(c->archive.label + ": every entry in index order vs one pass",
              (e.complete() ? "" : ">= ") + fixed(ratio, 2) + " x",
              "<= " + fixed(LINEAR_GOAL, 2) + " x", e.complete() && ratio <= LINEAR_GOAL, smoke);
  }
}

}  // namespace

int main(int argc, char **argv) {
  Args args = parseArgs(argc, argv);
  TempFolder temp;
  printBanner("b1reader benchmark: extracting every entry of shared blocks", args, temp.path());
  const Setup setup = setupFor(args.smoke);
  FileSet lzmaFiles = makeFileSet(setup.lzmaSizes, 5000);
  FileSet storedFiles = makeFileSet(setup.storedSizes, 9000);
  FileSet tinyFiles = makeFileSet(setup.tinySizes, 9000);
  // Must stay in place from here on, since `selected` stores addresses of its members.
  Cases cases;
  // Given by position as label, layout, disk and data bytes; the disk part stays empty until
  // writeArchives fills it.
  cases.solid.archive = {"(a) solid",
                         "one LZMA stream, " + sizeText(setup.solidBlock) + " blocks",
                         {},
                         lzmaFiles.total};
  cases.blocks.archive = {
      "(b) per block", "a stream per " + sizeText(setup.perBlock) + " block", {}, lzmaFiles.total};
  cases.shared.archive = {
      "(c) stored", "stored, " + sizeText(setup.storedBlock) + " blocks", {}, storedFiles.total};
  cases.shared.stored = true;
  cases.tiny.archive = {"(d) tiny files", "stored, one block", {}, tinyFiles.total};
  cases.tiny.stored = true;
  cases.tiny.goal = false;
  // Without a letter every case runs; with letters, only those named.
  bool all = !args.has("a") && !args.has("b") && !args.has("c") && !args.has("d");
  if (all || args.has("a")) cases.selected.push_back(&cases.solid);
  if (all || args.has("b")) cases.selected.push_back(&cases.blocks);
  if (all || args.has("c")) cases.selected.push_back(&cases.shared);
  if (all || args.has("d")) cases.selected.push_back(&cases.tiny);

  std::printf("Files: text-like; (a), (b): %s files of %s to %s bytes, %s in all;\n",
              withCommas(setup.lzmaSizes.files).c_str(),
              withCommas(setup.lzmaSizes.smallest).c_str(),
              withCommas(setup.lzmaSizes.largest).c_str(), mib(lzmaFiles.total).c_str());
  std::printf("(c): %s files of %s to %s bytes, %s in all;\n",
              withCommas(setup.storedSizes.files).c_str(),
              withCommas(setup.storedSizes.smallest).c_str(),
              withCommas(setup.storedSizes.largest).c_str(), mib(storedFiles.total).c_str());
  std::printf("(d): %s files of %s to %s bytes, %s in all. LZMA level 1, 4 MiB dictionary.\n",
              withCommas(setup.tinySizes.files).c_str(),
              withCommas(setup.tinySizes.smallest).c_str(),
              withCommas(setup.tinySizes.largest).c_str(), mib(tinyFiles.total).c_str());
  std::printf("Extraction: host file stream in, a host null stream per entry out.\n\n");

  writeArchives(cases, setup, lzmaFiles, storedFiles, tinyFiles, temp, args.smoke);
  Module module;
  printLayouts(cases);
  measureInOrder(module, cases, setup);
  bool correct = printInOrder(cases);
  // `&=` does not short-circuit, so the random run takes place even when the ordered one had
  // errors.
  if (all || args.has("a")) correct &= measureRandomOrder(module, cases.solid, setup.randomBudget);
  printGoals(cases, args.smoke);
  if (!correct) std::printf("some extractions failed or wrote the wrong number of bytes\n");
  // As with the large entry, missed goals do not change the exit status; only faulty extractions
  // do.
  return correct ? 0 : 1;
}
