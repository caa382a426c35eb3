// Extraction throughput of one large entry, stored and LZMA, against the
// SDK's LzmaDec on the same stream, xz, and a plain copy through the host's
// streams.
#include <cstdio>
#include <thread>

#include "data.h"
#include "harness.h"
#include "raw_lzma.h"
#include "session.h"

using namespace b1bench;

namespace {

constexpr double LZMA_GOAL = 0.95;    // of raw LzmaDec
constexpr double STORED_GOAL = 0.50;  // of a plain copy through the host's streams

struct Case {
  std::string label;
  DataKind kind;
  b1writer::Options options;
  int repeats;
  ArchiveOnDisk archive;
};

// Holds the fastest pass of each reader. referenceBytes is kept apart from the entry size because
// the reference may handle a different number of bytes, and its rate must use its own count. A
// negative xzSeconds means that xz was not timed.
struct Measured {
  double moduleSeconds = 0;
  double referenceSeconds = 0;  // raw LzmaDec or the plain copy
  uint64_t referenceBytes = 0;
  double xzSeconds = -1;
};

b1writer::Options lzmaOptions(uint32_t dictSize) {
  b1writer::Options options;
  options.compression = b1writer::Compression::Lzma;
  options.streams = b1writer::LzmaStreams::PerFile;
  options.level = 1;  // fast to write; the decoders read the same stream either way
  options.dictSize = dictSize;
  return options;
}

// writeCases picks the cases by position and expects the slowest to write at index 2, so the order
// here matters.
std::vector<Case> makeCases() {
  b1writer::Options stored;
  stored.compression = b1writer::Compression::Stored;
  return {
      {"stored", DataKind::Incompressible, stored, 3, {}},
      {"LZMA text-like", DataKind::TextLike, lzmaOptions(4u << 20), 2, {}},
      // A dictionary does nothing for random bytes; a small one writes faster.
      {"LZMA incompressible", DataKind::Incompressible, lzmaOptions(64u << 10), 1, {}},
  };
}

void writeCases(std::vector<Case> &cases, uint64_t size, const TempFolder &temp) {
  // The slowest archive on a thread of its own: two cores at most.
  auto write = [&](Case &c, int number) {
    // The number sets both the seed and the file name: case 2 uses seed 1002 and case2.b1. Each
    // case therefore has its own data and file, and the two writing threads share neither.
    c.archive = writeSingleEntryArchive(c.kind, 1000 + number, size, c.options,
                                        temp.file("case" + std::to_string(number) + ".b1"));
  };
  std::thread slow([&] { write(cases[2], 2); });
  write(cases[0], 0);
  write(cases[1], 1);
  // The loop below reads the results of all three cases, so the thread has to be finished first.
  slow.join();
  for (const Case &c : cases) {
    std::printf("wrote %-20s %s in %zu volume(s), %s, in %s s\n", c.label.c_str(),
                mib(c.archive.totalBytes).c_str(), c.archive.volumes.size(),
                c.options.compression == b1writer::Compression::Stored ? "1 MiB blocks"
                                                                       : "1 MiB blocks, level 1",
                fixed(c.archive.writeSeconds, 1).c_str());
  }
  std::printf("\n");
}

// One extraction of the archive's only entry into a host null output.
double extractOnce(const Module &module, const Case &c, uint64_t size) {
  // Each pass opens the archive anew, before the clock starts, so opening is not part of the
  // measured time.
  OpenArchive archive(module, c.archive.first());
  if (!archive.ok()) fail(c.label + ": open failed, " + errorName(archive.openError()));
  EntryFacts facts = archive.entry(0);
  // The sizes are compared as 32-bit values. The largest entry here, 256 MiB or 268,435,456 bytes,
  // fits; the check after the extraction compares the full byte count.
  if (!facts.file || facts.size != static_cast<uint32_t>(size)) {
    fail(c.label + ": entry 0 is not the expected file");
  }
  NullOutput output;
  double start = now();
  int32_t result = archive.extract(0, output.stream());
  double seconds = now() - start;
  if (result != OVERR_OK) fail(c.label + ": extraction gave " + errorName(result));
  if (output.bytes() != size) {
    fail(c.label + ": extraction wrote " + withCommas(output.bytes()) + " bytes, expected " +
         withCommas(size));
  }
  return seconds;
}

double plainCopyOnce(const Case &c, uint64_t &bytes) {
  NullOutput output;
  double start = now();
  // This copies the archive file itself, so `bytes` is what plainCopy returned and not the size of
  // the entry.
  bytes = plainCopy(c.archive.first(), output.stream());
  return now() - start;
}

Measured measureStored(const Module &module, const Case &c, uint64_t size) {
  Measured m;
  // Larger than any real time, so the first pass replaces it. The cases need at least one repeat
  // for the result to mean anything.
  m.moduleSeconds = m.referenceSeconds = 1e30;
  for (int i = 0; i < c.repeats; ++i) {
    // Module and reference take turns within each repeat, so a slow spell of the machine is more
    // likely to touch both than only one.
    m.moduleSeconds = std::min(m.moduleSeconds, extractOnce(module, c, size));
    m.referenceSeconds = std::min(m.referenceSeconds, plainCopyOnce(c, m.referenceBytes));
  }
  return m;
}

Measured measureLzma(const Module &module, const Case &c, uint64_t size, const TempFolder &temp) {
  Measured m;
  m.moduleSeconds = m.referenceSeconds = 1e30;
  // The archive is read and split into blocks once, before the loop, and the raw passes all decode
  // that copy in memory.
  std::string image = readWholeFile(c.archive.first());
  std::vector<StoredBlock> blocks = dataBlocksOf(image);
  for (int i = 0; i < c.repeats; ++i) {
    m.moduleSeconds = std::min(m.moduleSeconds, extractOnce(module, c, size));
    RawPass pass = decodeBlocksDirectly(blocks);
    if (!pass.ok) fail(c.label + ": " + pass.error);
    // Decoding more than the entry's size is accepted, which is why the reference rate is worked
    // out from decodedBytes.
    if (pass.decodedBytes < size) fail(c.label + ": the raw pass decoded too few bytes");
    m.referenceSeconds = std::min(m.referenceSeconds, pass.seconds);
    m.referenceBytes = pass.decodedBytes;
  }
  if (xzInstalled()) {
    std::string lzmaFile = temp.file("stream.lzma");
    // Needs the loop above to have run, since referenceBytes is set there and passed on as the
    // length of the decoded stream.
    writeLzmaAloneFile(blocks, m.referenceBytes, lzmaFile);
    m.xzSeconds = timeXzDecode(lzmaFile, 600);
    // Nothing reads the copy after the timing, so its disk space is given back before the next
    // case.
    std::remove(lzmaFile.c_str());
  }
  return m;
}

}  // namespace

// Writes the three archives, measures them one after another and prints the goals below the table.
// A missed goal does not change the exit code; an extraction that fails or gives the wrong size
// ends the run through fail().
int main(int argc, char **argv) {
  Args args = parseArgs(argc, argv);
  TempFolder temp;
  printBanner("b1reader benchmark: extraction throughput of one entry", args, temp.path());
  const uint64_t size = args.smoke ? (256u << 10) : (256u << 20);
  Module module;
  std::printf("entry: %s; archive read through a host file stream (newFileStream);\n",
              sizeText(size).c_str());
  std::printf("output: host null stream (newNullStream: counts and discards);\n");
  std::printf("the module's scratch: host scratch streams, 8 MiB in memory, then a temp file.\n");
  std::printf("LzmaDec: LzmaDec_DecodeToBuf loop over the archive's own blocks, from memory,\n");
  std::printf("into one reused 1 MiB buffer. xz: xz --format=lzma -dc on the same stream.\n");
  std::printf("Times are the best of the repeats shown; MB/s is 10^6 bytes per second.\n\n");

  std::vector<Case> cases = makeCases();
  writeCases(cases, size, temp);

  Table table({"entry", "reader", "repeats", "seconds", "MB/s", "x reference"});
  // Goals are collected while the table is filled, so that their lines come out together after it.
  struct Goal {
    std::string what;
    double ratio, limit;
  };
  std::vector<Goal> goals;
  for (const Case &c : cases) {
    bool stored = c.options.compression == b1writer::Compression::Stored;
    Measured m = stored ? measureStored(module, c, size) : measureLzma(module, c, size, temp);
    double moduleRate = mbPerSecond(size, m.moduleSeconds);
    double referenceRate = mbPerSecond(m.referenceBytes, m.referenceSeconds);
    // Compares rates, not times, because the byte counts can differ. With equal counts of 256 MiB,
    // 2.00 s for the module is 134.2 MB/s and 1.96 s for the reference is 137.0 MB/s, a ratio of
    // 0.980.
    double ratio = moduleRate / referenceRate;
    std::string reps = std::to_string(c.repeats);
    table.add({c.label, "module extractEntry", reps, fixed(m.moduleSeconds, 3),
               fixed(moduleRate, 1), fixed(ratio, 3)});
    table.add({c.label, stored ? "plain copy (reference)" : "raw LzmaDec (reference)", reps,
               fixed(m.referenceSeconds, 3), fixed(referenceRate, 1), "1.000"});
    if (!stored) {
      if (m.xzSeconds > 0) {
        // xz decodes a file made from the same blocks as the raw pass, so the same byte count
        // applies to it.
        double xzRate = mbPerSecond(m.referenceBytes, m.xzSeconds);
        table.add({c.label, "xz --format=lzma -dc", "1", fixed(m.xzSeconds, 3), fixed(xzRate, 1),
                   fixed(xzRate / referenceRate, 3)});
      } else {
        // No positive time has two causes, told apart here by asking again whether xz is
        // installed.
        table.add({c.label, "xz --format=lzma -dc", "-", "-", "-",
                   xzInstalled() ? "failed" : "not installed"});
      }
    }
    if (stored) {
      goals.push_back(
          {"stored extraction vs plain copy through the host streams", ratio, STORED_GOAL});
    } else {
      goals.push_back({c.label + " extraction vs raw LzmaDec", ratio, LZMA_GOAL});
    }
  }
  table.print();
  std::printf("\n");
  for (const Goal &goal : goals) {
    printGoal(goal.what, fixed(goal.ratio, 3) + " x", ">= " + fixed(goal.limit, 2) + " x",
              goal.ratio >= goal.limit, args.smoke);
  }
  return 0;
}
