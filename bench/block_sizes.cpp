// Every entry extracted in index order, for blocks that decode to 1 MiB up to
// 1 GiB and for real trees, against one decode pass of the same data; and
// the peak memory of each case, whose extraction runs in a fresh process.
//   bench_block_sizes [--smoke] [--module FOLDER] [--timeout SECONDS] [synthetic] [real]
// --module: load libb1reader.so (and dizir) from another build's bin folder.
// synthetic, real: only those cases (default: both).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <thread>

#include "data.h"
#include "harness.h"
#include "raw_lzma.h"
#include "session.h"
#include "system_files.h"

using namespace b1bench;

namespace {

// Plans a list of archive cases, writes every archive, then measures each case twice: a direct
// pass over its blocks in this process, and a walk over its files in a child process of the same
// program. A Case gathers its results in stages (options, archive, block figures and reference
// time, walk), and the print functions at the end only read them. Archives must be written before
// the reference pass, and that pass must run before the layouts and ratios are printed, since it
// fills in the block counts and the divisor. The child hands its figures back as key and number
// reports, which the parent turns into a Walk.
constexpr double LINEAR_GOAL = 1.25;
// Shared by the solid archives and by the sample compression that predicts their ratio, so the two
// stay comparable. It is also part of the memory goal: 4 MiB + 16 MiB gives 20 MiB.
constexpr uint32_t DICTIONARY = 4u << 20;
constexpr uint64_t MEMORY_GOAL = DICTIONARY + (16u << 20);  // over the smallest case
constexpr int LEVEL = 1;
constexpr double DEFAULT_TIMEOUT = 120;
constexpr unsigned MOST_WRITERS = 8;      // archives written at once
constexpr double SHORT_REFERENCE = 2.0;   // shorter passes are taken at their best of three
constexpr double PROGRESS_PERIOD = 0.25;  // seconds between a child's reports
constexpr uint64_t TEXT_STREAMS = 8;      // synthetic files are starts of these streams
constexpr uint64_t TEXT_SEED = 700;

// ------------------------------------------------------------- file sets

// Files to archive: writer entries made afresh for every archive, since a
// source can be read once.
struct FileSet {
  std::string name;
  uint64_t files = 0, bytes = 0;
  // Each call builds a new list with unread sources, so two archives can be written from one set
  // without sharing a read position.
  std::function<std::vector<b1writer::InputEntry>()> entries;
};

struct SyntheticFile {
  uint64_t size, stream;
};

// Text-like files, each the start of one of TEXT_STREAMS text streams, so
// that they repeat one another: highly compressible, the same bytes however
// an archive cuts them into blocks. A smaller total gives a prefix of the
// files of a larger one.
FileSet syntheticSet(uint64_t total, uint64_t smallest, uint64_t largest) {
  // The lambda below holds its own share of this list, so the list lives on after this function
  // returns and while the set is moved into the plan.
  auto files = std::make_shared<std::vector<SyntheticFile>>();
  // The fixed seed makes each run draw the same files. With the same size limits, a different
  // total changes only where the sequence stops.
  Prng prng(12);
  FileSet set;
  set.name = "synthetic";
  // Stops at the first file that reaches the total, so the set ends at or above `total` but by
  // less than one largest file. syntheticOf relies on that range to recognise a set it can reuse.
  while (set.bytes < total) {
    // Braced initializers are evaluated left to right, so the size is drawn before the stream.
    // Swapping the draws would change every file of the set.
    files->push_back({prng.between(smallest, largest), prng.below(TEXT_STREAMS)});
    set.bytes += files->back().size;
  }
  set.files = files->size();
  set.entries = [files] {
    std::vector<b1writer::InputEntry> entries;
    for (size_t i = 0; i < files->size(); ++i) {
      char path[48];
      // Puts 256 files in a folder: file 300 becomes d001/f000300.txt. The file number runs on
      // across folders, so no path comes up twice.
      std::snprintf(path, sizeof path, "d%03zu/f%06zu.txt", i / 256, i);
      const SyntheticFile &file = (*files)[i];
      b1writer::InputEntry entry;
      entry.path = path;
      entry.size = file.size;
      entry.source = streamingSource(DataKind::TextLike, TEXT_SEED + file.stream, file.size);
      entries.push_back(std::move(entry));
    }
    return entries;
  };
  return set;
}

FileSet systemSet(const std::string &name, std::vector<SystemFile> list) {
  auto files = std::make_shared<std::vector<SystemFile>>(std::move(list));
  FileSet set;
  set.name = name;
  set.files = files->size();
  set.bytes = totalSize(*files);
  // The lambda shares ownership of the list, as in syntheticSet, so the set can be moved freely.
  set.entries = [files] { return entriesOf(*files); };
  return set;
}

// The first `size` bytes of the set's files, one after the other.
std::string sampleOf(const FileSet &set, uint64_t size) {
  std::string sample;
  for (b1writer::InputEntry &entry : set.entries()) {
    // Asks for the whole file in one read and appends only what came back, so a short read leaves
    // no zero bytes in the sample to distort the ratio.
    std::string bytes(entry.size, '\0');
    size_t got = entry.source(reinterpret_cast<uint8_t *>(bytes.data()), bytes.size());
    sample.append(bytes, 0, got);
    if (sample.size() >= size) break;
  }
  // The last file usually runs past the wanted size and is cut here. A set smaller than `size`
  // gives a shorter sample, with no padding.
  sample.resize(std::min<uint64_t>(sample.size(), size));
  return sample;
}

// ----------------------------------------------------------------- cases

// What one fresh process measured: every file in index order.
struct Walk {
  bool ran = false;  // the child reported at all
  bool finished = false;
  std::string problem;  // why no figures, when not ran
  // `done` counts every attempted file, including failed ones and those of the wrong size, so
  // errors and wrongSizes are subsets of it that do not overlap.
  uint64_t files = 0, done = 0, errors = 0, wrongSizes = 0;
  double seconds = 0;
  uint64_t allocatorPeak = 0, rssPeak = 0, rssAfterOpen = 0;
  uint64_t hostLog = 0;  // the stand-in host's record of its openStream calls
  // Scales the time by the share of files done: 30 s for 1,000 of 4,000 files gives 120 s. A
  // finished walk has done equal to files and gets its own time back; with nothing done the result
  // is 0.
  double estimatedAll() const {
    return done ? seconds / static_cast<double>(done) * static_cast<double>(files) : 0;
  }
};

struct Case {
  std::string label;
  const FileSet *files = nullptr;
  b1writer::Options options;
  ArchiveOnDisk archive;
  size_t blocks = 0;
  // Filled by noteBlocks during the reference pass; both are 0 until then.
  uint64_t meanDecoded = 0, largestDecoded = 0;
  double referenceSeconds = 0;
  Walk walk;
  // Decides which reference pass a case gets and how heavy writeAll takes it to be.
  bool stored() const { return options.compression == b1writer::Compression::Stored; }
};

Case makeCase(std::string label, const FileSet *files, b1writer::Options options) {
  Case c;
  c.label = std::move(label);
  c.files = files;
  c.options = options;
  return c;
}

b1writer::Options solidOptions(uint32_t blockSize) {
  b1writer::Options options;
  options.compression = b1writer::Compression::Lzma;
  options.streams = b1writer::LzmaStreams::Solid;
  // Counts stored bytes, after compression, which is why planSynthetic divides the decoded size it
  // wants by the measured ratio.
  options.blockSize = blockSize;
  options.dictSize = DICTIONARY;
  options.level = LEVEL;
  return options;
}

b1writer::Options storedOptions(uint32_t blockSize) {
  b1writer::Options options;
  options.compression = b1writer::Compression::Stored;
  options.blockSize = blockSize;
  return options;
}

// setupFor fills this by position, so the order of the fields matters: swapping two of the same
// type would still compile and silently exchange their values.
struct Setup {
  uint64_t smallestFile, largestFile;
  // Must not be empty, and the last pair should have the largest total: planSynthetic takes its
  // ratio sample from that set.
  std::vector<std::pair<uint64_t, uint64_t>> solid;   // decoded per block, total bytes
  std::vector<std::pair<uint32_t, uint64_t>> stored;  // block size, total bytes
  uint64_t headersLimit, librariesLimit, largestLibrary;
  uint32_t defaultBlock;
  std::vector<uint32_t> largeBlocks;
  uint64_t ratioSample;
};

// Both variants give each synthetic case at least twice its block size in data, so that a walk
// crosses a block boundary; in the full run the 1 GiB blocks come with 2 GiB of files.
Setup setupFor(bool smoke) {
  if (smoke) {
    return {64,
            2048,
            {{16u << 10, 256u << 10},
             {64u << 10, 256u << 10},
             {256u << 10, 512u << 10},
             {1u << 20, 2u << 20}},
            {{16u << 10, 256u << 10}, {64u << 10, 512u << 10}, {256u << 10, 1u << 20}},
            2u << 20,
            2u << 20,
            512u << 10,
            64u << 10,
            {256u << 10, 1u << 20},
            256u << 10};
  }
  return {1u << 10,
          64u << 10,
          {{1u << 20, 128u << 20},
           {40u << 20, 160u << 20},
           {120u << 20, 360u << 20},
           {1u << 30, 2ull << 30}},
          {{1u << 20, 128u << 20}, {64u << 20, 256u << 20}, {256u << 20, 768u << 20}},
          std::numeric_limits<uint64_t>::max(),
          256u << 20,
          32u << 20,
          1u << 20,
          {16u << 20, 64u << 20},
          256u << 20};
}

// The file sets live in a list that does not move, since cases point to them.
struct Plan {
  std::vector<std::unique_ptr<FileSet>> sets;
  std::vector<Case> cases;
  // Takes ownership of the set and returns an address that stays good when the vector grows,
  // because only the unique_ptr moves.
  const FileSet *add(FileSet set) {
    sets.push_back(std::make_unique<FileSet>(std::move(set)));
    return sets.back().get();
  }
};

// Reuses a set whose size lies in the range where syntheticSet stops for this total. In the full
// run, the solid and the stored cases of 128 MiB therefore archive the very same files.
const FileSet *syntheticOf(Plan &plan, const Setup &setup, uint64_t total) {
  for (const auto &set : plan.sets)
    if (set->name == "synthetic" && set->bytes >= total && set->bytes < total + setup.largestFile)
      return set.get();
  return plan.add(syntheticSet(total, setup.smallestFile, setup.largestFile));
}

void planSynthetic(Plan &plan, const Setup &setup) {
  // Smaller sets are prefixes of this largest one, so a sample from its start speaks for the other
  // synthetic cases too.
  const FileSet *sample = syntheticOf(plan, setup, setup.solid.back().second);
  std::string bytes = sampleOf(*sample, setup.ratioSample);
  // Decoded bytes per compressed byte, measured with the same dictionary and level as the solid
  // cases.
  double ratio = static_cast<double>(bytes.size()) /
                 b1writer::lzmaCompress(bytes, DICTIONARY, false, LEVEL).size();
  std::printf(
      "synthetic: the first %s of the files pack %s:1 at level %d: stored block sizes\n"
      "  for the solid cases are the decoded sizes wanted over that ratio\n",
      sizeText(bytes.size()).c_str(), fixed(ratio, 1).c_str(), LEVEL);
  for (auto [decoded, total] : setup.solid) {
    // At a ratio of 8, wanted blocks of 40 MiB give a stored size of 5 MiB, while 16 KiB would
    // give 2,048 bytes and is raised to 4,096. The upper limit of 256 MiB also keeps the value
    // within the 32-bit cast below.
    double stored = std::clamp(static_cast<double>(decoded) / ratio, 4096.0, 256.0 * (1 << 20));
    // The label carries the size aimed at, hence the tilde; the sizes reached are counted later
    // from the archive and shown by printLayouts.
    plan.cases.push_back(makeCase("solid, ~" + sizeText(decoded) + " blocks",
                                  syntheticOf(plan, setup, total),
                                  solidOptions(static_cast<uint32_t>(stored))));
  }
  for (auto [blockSize, total] : setup.stored) {
    plan.cases.push_back(makeCase("stored, " + sizeText(blockSize) + " blocks",
                                  syntheticOf(plan, setup, total), storedOptions(blockSize)));
  }
}

// Adds one solid case per block size, but a stored case at the default size only. An empty set
// adds no cases but stays in the plan, so describeSets still lists it with zero files.
void planReal(Plan &plan, const FileSet *set, const Setup &setup) {
  if (set->files == 0) {
    std::printf("%s: no files found on this machine; its cases are left out\n", set->name.c_str());
    return;
  }
  plan.cases.push_back(
      makeCase(set->name + ", solid, " + sizeText(setup.defaultBlock) + " (default)", set,
               solidOptions(setup.defaultBlock)));
  for (uint32_t blockSize : setup.largeBlocks)
    plan.cases.push_back(
        makeCase(set->name + ", solid, " + sizeText(blockSize), set, solidOptions(blockSize)));
  plan.cases.push_back(
      makeCase(set->name + ", stored, " + sizeText(setup.defaultBlock) + " (default)", set,
               storedOptions(setup.defaultBlock)));
}

// ---------------------------------------------------------------- writing

// Longest first: LZMA costs far more per byte than storing.
double writingCost(const Case &c) {
  // The factor of 20 only has to order the work: 128 MiB of solid data weighs like 2,560 MiB
  // stored and so starts before a stored case of 768 MiB.
  return static_cast<double>(c.files->bytes) * (c.stored() ? 1 : 20);
}

void writeAll(Plan &plan, const TempFolder &temp) {
  // Sorts indices and not the cases themselves, so the tables keep the planned order and each
  // archive is named after its case's place in the plan.
  std::vector<size_t> order(plan.cases.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return writingCost(plan.cases[a]) > writingCost(plan.cases[b]);
  });
  std::atomic<size_t> next{0};
  auto writer = [&] {
    // The atomic increment gives each index to one thread, so no two threads write the same Case
    // and no lock is needed. This holds only while nothing adds to plan.cases. A thread ends when
    // the index it draws is past the end.
    for (size_t i; (i = next++) < order.size();) {
      Case &c = plan.cases[order[i]];
      c.archive = writeArchiveFiles(c.files->entries(), c.options,
                                    temp.file("case" + std::to_string(order[i]) + ".b1"));
    }
  };
  // hardware_concurrency may return 0 when the number is unknown; the lower limit then still gives
  // one writer.
  unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, MOST_WRITERS);
  double start = now();
  std::vector<std::thread> writers;
  for (unsigned i = 0; i < count; ++i) writers.emplace_back(writer);
  // All writers must be done before the plan is read again, and before any timing starts that they
  // would disturb.
  for (std::thread &w : writers) w.join();
  std::printf("wrote %zu archives in %s s (%u at a time)\n\n", plan.cases.size(),
              fixed(now() - start, 1).c_str(), count);
}

// -------------------------------------------------------- the reference

std::vector<StoredBlock> blocksOf(const std::vector<std::string> &images) {
  // Appends volume by volume, keeping the blocks in archive order, which a solid stream running
  // across them depends on.
  std::vector<StoredBlock> blocks;
  for (const std::string &image : images) {
    std::vector<StoredBlock> more = dataBlocksOf(image);
    blocks.insert(blocks.end(), more.begin(), more.end());
  }
  return blocks;
}

void noteBlocks(Case &c, const std::vector<uint64_t> &decoded) {
  c.blocks = decoded.size();
  // The 64-bit start value sets the type of the sum; a plain 0 would add up in int and overflow on
  // large archives. The mean drops its fraction, and an archive without blocks gives 0 for both
  // figures.
  uint64_t total = std::accumulate(decoded.begin(), decoded.end(), uint64_t{0});
  c.meanDecoded = c.blocks ? total / c.blocks : 0;
  c.largestDecoded = decoded.empty() ? 0 : *std::max_element(decoded.begin(), decoded.end());
}

// Best of three for a short pass, else one.
double timed(const std::function<double()> &pass) {
  double best = pass();
  // `best` can only fall, so the first pass decides: 1.9 s leads to three passes, 2.5 s to just
  // one.
  for (int i = 1; i < 3 && best < SHORT_REFERENCE; ++i) best = std::min(best, pass());
  return best;
}

// LzmaDec over every block's stored bytes, in order, once.
void measureLzmaReference(Case &c) {
  std::vector<std::string> images;
  // The volumes are loaded before the first pass and kept to the end of the function, so the
  // blocks taken from them can be decoded again in each repeat.
  for (const std::string &volume : c.archive.volumes) images.push_back(readWholeFile(volume));
  std::vector<StoredBlock> blocks = blocksOf(images);
  c.referenceSeconds = timed([&] {
    RawPass pass = decodeBlocksDirectly(blocks);
    if (!pass.ok) fail(c.label + ": " + pass.error);
    // Only too few bytes are an error; a pass may decode more than the files' own content.
    if (pass.decodedBytes < c.files->bytes) fail(c.label + ": the direct pass decoded too little");
    noteBlocks(c, pass.decodedPerBlock);
    // Returns the pass's own time, so the checks and the block figures above do not count towards
    // the reference.
    return pass.seconds;
  });
}

// A plain read of the volumes through host file streams into a null output.
void measureStoredReference(Case &c) {
  std::vector<uint64_t> sizes;
  for (const std::string &volume : c.archive.volumes) {
    // Only the sizes are taken from the blocks. The volume's bytes are a temporary here, which
    // before C++23 is gone by the time the loop body runs.
    for (const StoredBlock &block : dataBlocksOf(readWholeFile(volume)))
      sizes.push_back(block.size);
  }
  // Stored blocks are not compressed, so their stored sizes serve as the decoded ones.
  noteBlocks(c, sizes);
  // Copies whole volumes, with whatever they hold besides data blocks. The loop above has just
  // read them in full, so this pass can be served from the page cache.
  c.referenceSeconds = timed([&] {
    double start = now();
    for (const std::string &volume : c.archive.volumes) {
      NullOutput output;
      plainCopy(volume, output.stream());
    }
    return now() - start;
  });
}

// ------------------------------------------------- the child's extraction

struct FileEntry {
  int32_t index;
  uint32_t size;
};

// The child's side: words {"walk", moduleFolder, firstVolume}. Opens the
// archive and extracts every file in index order into fresh host null
// outputs, reporting its progress as it goes.
int runWalkChild(const std::vector<std::string> &words) {
  if (words.size() != 3 || words[0] != "walk") fail("unknown child case");
  Module module(words[1]);
  OpenArchive archive(module, words[2]);
  // A failed open is reported as a value with a normal exit, so the parent can name the error code
  // and not just describe a dead process.
  if (!archive.ok()) {
    report("open_error", archive.openError());
    return 0;
  }
  // Entries are looked up before the clock starts, so the listing is not timed. Folders are
  // skipped, and the sizes are kept to check each output against.
  std::vector<FileEntry> files;
  for (int32_t i = 0, count = archive.entryCount(); i < count; ++i) {
    EntryFacts facts = archive.entry(i);
    if (facts.file) files.push_back({i, facts.size});
  }
  // The parent takes this key as proof that the archive opened, so it must be sent before the
  // first extraction.
  report("files", static_cast<double>(files.size()));
  // Read after the file list is built, so that the list belongs to the baseline and not to the
  // growth during extraction.
  report("rss_open", static_cast<double>(peakResidentBytes()));
  uint64_t done = 0, errors = 0, wrong = 0;
  double start = now(), nextReport = start + PROGRESS_PERIOD;
  // Sends running totals under the same keys each time, so a child stopped at its time limit still
  // leaves figures to extrapolate from.
  auto progress = [&] {
    report("seconds", now() - start);
    report("errors", static_cast<double>(errors));
    report("wrong", static_cast<double>(wrong));
    report("allocator_peak", static_cast<double>(archive.host().allocator().stats().peakBytes));
    report("rss_peak", static_cast<double>(peakResidentBytes()));
    report("done", static_cast<double>(done));
  };
  for (const FileEntry &file : files) {
    // A new output for each file makes bytes() the count of that file alone.
    NullOutput output;
    int32_t result = archive.extract(file.index, output.stream());
    // A file that fails is counted once, as an error; its size is checked only after a successful
    // extraction.
    if (result != OVERR_OK)
      ++errors;
    else if (output.bytes() != file.size)
      ++wrong;
    ++done;
    // Checked between files, so one long extraction delays the report. The next one is due a full
    // period after this one was sent.
    if (now() >= nextReport) {
      progress();
      nextReport = now() + PROGRESS_PERIOD;
    }
  }
  // Brings the totals up to the last file; a walk shorter than one period would otherwise report
  // nothing.
  progress();
  const b1host::HostCounts &counts = archive.host().counts();
  // Uses capacity and not size, since spare slots are memory too. With strings of 32 bytes, two
  // vectors of 4,096 slots each come to 256 KiB.
  report("host_log",
         static_cast<double>((counts.openedPaths.capacity() + counts.openedModes.capacity()) *
                             sizeof(std::string)));
  // Sent last, so its presence shows that the whole walk and the final totals came through.
  report("finished", 1);
  return 0;
}

// Sorts the outcome into three kinds. A full walk has both `ran` and `finished`; one that timed
// out after opening keeps `ran` and its partial figures; a failed open or any other early end
// clears `ran` and leaves a text in `problem`.
Walk walkInChild(const std::string &moduleFolder, const Case &c, double timeout) {
  ChildRun run = runChild({"walk", moduleFolder, c.archive.first()}, timeout);
  Walk walk;
  auto whole = [&](const char *key) { return static_cast<uint64_t>(run.number(key)); };
  walk.ran = run.hasValue("files");
  walk.finished = run.ok() && run.hasValue("finished");
  walk.files = whole("files");
  walk.done = whole("done");
  walk.errors = whole("errors");
  walk.wrongSizes = whole("wrong");
  walk.seconds = run.number("seconds");
  walk.allocatorPeak = whole("allocator_peak");
  walk.rssPeak = whole("rss_peak");
  walk.rssAfterOpen = whole("rss_open");
  walk.hostLog = whole("host_log");
  if (run.hasValue("open_error")) {
    walk.problem =
        std::string("open failed: ") + errorName(static_cast<int32_t>(run.number("open_error")));
    walk.ran = false;
  } else if (!walk.ran || (!walk.finished && !run.timedOut)) {
    // Reached when the child never reported its files or ended early without a timeout. Either way
    // `ran` ends up false, so the partial times of a crashed child are not shown as an estimate.
    walk.problem = run.describe();
    walk.ran = walk.ran && run.timedOut;
  }
  return walk;
}

// Best of three for a short walk, as for the reference; the peaks are the
// largest seen.
Walk bestWalk(const std::string &moduleFolder, const Case &c, double timeout) {
  // Each repeat needs its own process: the resident peak is a high-water mark that does not fall
  // again, so a second walk in the same process would inherit the first one's.
  Walk best = walkInChild(moduleFolder, c, timeout);
  for (int i = 1; i < 3 && best.finished && best.seconds < SHORT_REFERENCE; ++i) {
    Walk again = walkInChild(moduleFolder, c, timeout);
    // One repeat that does not finish replaces the good figures, so an unreliable case shows up as
    // unfinished.
    if (!again.finished) return again;
    best.seconds = std::min(best.seconds, again.seconds);
    best.allocatorPeak = std::max(best.allocatorPeak, again.allocatorPeak);
    best.rssPeak = std::max(best.rssPeak, again.rssPeak);
    best.rssAfterOpen = std::max(best.rssAfterOpen, again.rssAfterOpen);
    best.hostLog = std::max(best.hostLog, again.hostLog);
    best.errors = std::max(best.errors, again.errors);
    best.wrongSizes = std::max(best.wrongSizes, again.wrongSizes);
  }
  return best;
}

// --------------------------------------------------------------- figures

// KiB below a MiB, GiB from one on, else MiB.
std::string amount(uint64_t bytes) {
  // Examples: 1,536 bytes give 1.5 KiB, and exactly 1 MiB already counts as 1.0 MiB.
  double value = static_cast<double>(bytes);
  if (bytes < (1u << 20)) return fixed(value / (1 << 10), 1) + " KiB";
  if (bytes < (1u << 30)) return fixed(value / (1 << 20), 1) + " MiB";
  return fixed(value / (1 << 30), 2) + " GiB";
}

std::string decodedText(const Case &c) {
  return amount(c.meanDecoded) + " / " + amount(c.largestDecoded);
}

void printLayouts(const Plan &plan) {
  Table table({"case", "archive size", "files", "data blocks", "decoded per block (mean / largest)",
               "written in s"});
  for (const Case &c : plan.cases) {
    table.add({c.label, amount(c.archive.totalBytes), withCommas(c.files->files),
               withCommas(c.blocks), decodedText(c), fixed(c.archive.writeSeconds, 1)});
  }
  table.print();
  std::printf("\n");
}

struct Smallest {
  // Starts at the maximum so that the first finished case sets it. The two minima are taken
  // separately and may come from different cases.
  uint64_t allocator = std::numeric_limits<uint64_t>::max();
  uint64_t rss = std::numeric_limits<uint64_t>::max();
};

// What extraction adds to the process beyond the open archive (its entry
// table grows with the entries, not the blocks) and the host's own log.
uint64_t extractionGrowth(const Walk &w) {
  const uint64_t open = w.rssAfterOpen + w.hostLog;
  // With a peak of 90 MiB, 60 MiB after open and a 10 MiB log, the growth is 20 MiB. A peak below
  // the baseline gives 0, where the unsigned subtraction would wrap.
  return w.rssPeak > open ? w.rssPeak - open : 0;
}

// Over the cases that finished: a stopped run's peaks are only lower bounds.
Smallest smallestPeaks(const Plan &plan) {
  Smallest s;
  for (const Case &c : plan.cases) {
    if (!c.walk.finished) continue;
    s.allocator = std::min(s.allocator, c.walk.allocatorPeak);
    s.rss = std::min(s.rss, extractionGrowth(c.walk));
  }
  return s;
}

std::string over(uint64_t value, uint64_t smallest) {
  // Converts before subtracting, so a value below the base comes out negative: 3 MiB against 5 MiB
  // gives -2.0. The result is in MiB without the unit.
  return fixed((static_cast<double>(value) - static_cast<double>(smallest)) / (1 << 20), 1);
}

std::string ratioText(const Case &c) {
  const Walk &w = c.walk;
  if (!w.ran || w.done == 0) return "-";
  // For a walk stopped after 60 s with half its files done, the estimate is 120 s; over a
  // reference of 20 s it prints as ">= 6.00 (est.)".
  double ratio = w.estimatedAll() / c.referenceSeconds;
  return w.finished ? fixed(ratio, 2) : ">= " + fixed(ratio, 2) + " (est.)";
}

std::string moduleText(const Case &c, double timeout) {
  const Walk &w = c.walk;
  if (!w.ran) return w.problem;
  if (!w.finished) return "did not finish in " + fixed(timeout, 0) + " s";
  return fixed(w.seconds, 3);
}

std::string extractedText(const Walk &w) {
  std::string text = withCommas(w.done) + "/" + withCommas(w.files);
  if (w.errors) text += ", " + withCommas(w.errors) + " errors";
  if (w.wrongSizes) text += ", " + withCommas(w.wrongSizes) + " wrong sizes";
  return text;
}

void printTimes(const Plan &plan, double timeout) {
  Table table({"case", "one pass s", "module s", "x one pass", "extracted"});
  for (const Case &c : plan.cases) {
    table.add({c.label, fixed(c.referenceSeconds, 3), moduleText(c, timeout), ratioText(c),
               extractedText(c.walk)});
  }
  table.print();
  std::printf(
      "  one pass: LzmaDec over every block's stored bytes in order (solid), or a plain\n"
      "    read of the volumes through a host file stream into a null output (stored)\n"
      "  module: every file entry in index order, each into a fresh host null output, in\n"
      "    a fresh process that loaded the module and opened the archive (not timed)\n"
      "  each the best of three when it takes under %s s; a run stopped at its time\n"
      "    limit is extrapolated linearly: a lower bound\n\n",
      fixed(SHORT_REFERENCE, 0).c_str());
}

void printMemory(const Plan &plan) {
  Smallest s = smallestPeaks(plan);
  Table table({"case", "allocator peak", "over smallest", "RSS after open", "peak RSS",
               "RSS growth in extraction", "of which host log", "the rest over smallest"});
  for (const Case &c : plan.cases) {
    const Walk &w = c.walk;
    if (!w.ran) {
      // A row needs one cell for each of the eight columns, so a case without figures is filled
      // with dashes.
      table.add({c.label, "-", "-", "-", "-", "-", "-", "-"});
      continue;
    }
    std::string at = w.finished ? "" : ">= ";
    // The host log is reported only after the last file, so a stopped run has none to show; its
    // log then counts as 0 and stays inside the remaining growth.
    table.add({c.label, at + mib(w.allocatorPeak), at + over(w.allocatorPeak, s.allocator),
               mib(w.rssAfterOpen), at + mib(w.rssPeak), at + over(w.rssPeak, w.rssAfterOpen),
               w.finished ? over(w.hostLog, 0) : "-", at + over(extractionGrowth(w), s.rss)});
  }
  table.print();
  std::printf(
      "  allocator peak: the archive host's accounted allocator, open included; RSS:\n"
      "    VmHWM of the extracting process, after open and listing and at its end;\n"
      "    growth in MiB; the rest: the growth less the host log, over the smallest\n"
      "    case's; a run stopped at its time limit gives the peaks it reached\n"
      "  host log: the stand-in host keeps the path and mode of every\n"
      "    openStream call, one scratch stream per extraction; its strings' memory\n"
      "    counts in the RSS growth, not the module's\n\n");
}

void printGoals(const Plan &plan, bool smoke) {
  for (const Case &c : plan.cases) {
    const Walk &w = c.walk;
    // The goal is judged on the unrounded ratio: 1.254 prints as 1.25 and still misses.
    double ratio = w.done ? w.estimatedAll() / c.referenceSeconds : 0;
    printGoal(c.label + ": every entry in index order vs one pass",
              w.ran && w.done ? ratioText(c) + " x" : "not measured (" + w.problem + ")",
              "<= " + fixed(LINEAR_GOAL, 2) + " x", w.finished && ratio <= LINEAR_GOAL, smoke);
  }
  Smallest s = smallestPeaks(plan);
  for (const Case &c : plan.cases) {
    const Walk &w = c.walk;
    std::string at = w.finished ? "" : ">= ";
    // `finished` is tested first for a reason: only finished cases took part in the minima, so
    // only for them is the unsigned subtraction sure not to wrap.
    bool pass = w.finished && w.allocatorPeak - s.allocator <= MEMORY_GOAL &&
                extractionGrowth(w) - s.rss <= MEMORY_GOAL;
    printGoal(c.label + ": peak over the smallest case",
              w.ran ? "allocator " + at + over(w.allocatorPeak, s.allocator) +
                          " MiB, RSS growth in extraction less the host log " + at +
                          over(extractionGrowth(w), s.rss) + " MiB"
                    : "not measured (" + w.problem + ")",
              "<= " + mib(MEMORY_GOAL) + ", the dictionary + 16 MiB", pass, smoke);
  }
}

// ------------------------------------------------------------- arguments

// The value after `flag` among the words, removed with it; empty when absent.
std::string takeOption(std::vector<std::string> &words, const std::string &flag) {
  // From the words "--timeout 30 real" this returns "30" and leaves "real". Only the first
  // occurrence is taken.
  auto found = std::find(words.begin(), words.end(), flag);
  if (found == words.end()) return "";
  if (found + 1 == words.end()) fail(flag + " needs a value");
  // Copied before the erase, which invalidates the iterator.
  std::string value = *(found + 1);
  words.erase(found, found + 2);
  return value;
}

void describeSets(const Plan &plan, const Setup &setup) {
  std::printf(
      "synthetic: text-like files of %s to %s bytes, each the start of one of %llu text\n"
      "  streams, so that files repeat one another (highly compressible)\n",
      withCommas(setup.smallestFile).c_str(), withCommas(setup.largestFile).c_str(),
      static_cast<unsigned long long>(TEXT_STREAMS));
  for (const auto &set : plan.sets) {
    if (set->name == "synthetic") continue;
    std::printf("%s: %s regular files, %s\n", set->name.c_str(), withCommas(set->files).c_str(),
                mib(set->bytes).c_str());
  }
  std::printf(
      "headers: /usr/include (symbolic links not followed); libraries: the regular *.so*\n"
      "  files of /usr/lib/x86_64-linux-gnu of at most %s, in name order, up to %s\n"
      "solid: one LZMA stream for the archive, level %d, %s dictionary; block sizes are\n"
      "  stored bytes, data blocks of one volume\n\n",
      sizeText(setup.largestLibrary).c_str(), sizeText(setup.librariesLimit).c_str(), LEVEL,
      sizeText(DICTIONARY).c_str());
}

}  // namespace

int main(int argc, char **argv) {
  Args args = parseArgs(argc, argv);
  // The child branches off before any option is parsed or a banner printed, because its words are
  // a case name with arguments and not the options of the command line.
  if (args.child) return runWalkChild(args.words);
  std::string moduleFolder = takeOption(args.words, "--module");
  std::string timeoutText = takeOption(args.words, "--timeout");
  double timeout =
      timeoutText.empty() ? DEFAULT_TIMEOUT : std::strtod(timeoutText.c_str(), nullptr);
  // strtod gives 0 for text that is no number, so this test catches that as well as zero and
  // negative values.
  if (timeout <= 0) fail("--timeout needs a number of seconds");
  bool all = !args.has("synthetic") && !args.has("real");
  // Lives to the end of main, since the reference passes and the children open the archives in it.
  TempFolder temp;
  printBanner("b1reader benchmark: every entry in index order, whatever the block size", args,
              temp.path());
  if (moduleFolder.empty()) moduleFolder = b1host::executableFolder();
  std::printf("module: %s\ntime limit per case: %s s\n\n", moduleFolder.c_str(),
              fixed(timeout, 0).c_str());

  const Setup setup = setupFor(args.smoke);
  Plan plan;
  if (all || args.has("synthetic")) planSynthetic(plan, setup);
  if (all || args.has("real")) {
    planReal(
        plan,
        plan.add(systemSet("headers", filesUnder("/usr/include", "include/", setup.headersLimit))),
        setup);
    planReal(plan,
             plan.add(systemSet("libraries",
                                sharedLibrariesIn("/usr/lib/x86_64-linux-gnu", "lib/",
                                                  setup.largestLibrary, setup.librariesLimit))),
             setup);
  }
  describeSets(plan, setup);
  writeAll(plan, temp);

  // Cases run one after the other, each reference followed by its walk, so that no two
  // measurements compete for the processor or the disk.
  for (Case &c : plan.cases) {
    if (c.stored())
      measureStoredReference(c);
    else
      measureLzmaReference(c);
    c.walk = bestWalk(moduleFolder, c, timeout);
  }
  printLayouts(plan);
  printTimes(plan, timeout);
  printMemory(plan);
  printGoals(plan, args.smoke);
  bool correct = true;
  // The exit code depends on extraction errors and wrong sizes alone; a missed speed or memory
  // goal is printed but does not change it.
  for (const Case &c : plan.cases) correct &= c.walk.errors == 0 && c.walk.wrongSizes == 0;
  if (!correct) std::printf("some extractions failed or wrote the wrong number of bytes\n");
  return correct ? 0 : 1;
}
