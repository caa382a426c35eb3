// A 3 GiB entry of zeros, written through a streaming source, extracted into
// a counting null output in a fresh process. Smaller entries of the same kind
// show what memory does not grow with: 16 MiB fits the module's block cache,
// 256 MiB does not, so 256 MiB is the reference for the 3 GiB entry.
#include <cstdio>
#include <thread>

#include "child_extraction.h"
#include "data.h"
#include "harness.h"
#include "session.h"

using namespace b1bench;

namespace {

// The unsigned 16 MiB is cast to signed for the comparison in main, where the measured difference
// may be negative.
constexpr uint64_t MEMORY_BOUND = 16u << 20;  // over the reference entry's peak
constexpr double CHILD_TIMEOUT_SECONDS = 900;

// The text that main prints names this compression, stream layout and level in words, so a change
// here needs the same change there.
b1writer::Options zerosLzma() {
  b1writer::Options options;
  options.compression = b1writer::Compression::Lzma;
  options.streams = b1writer::LzmaStreams::PerFile;
  options.level = 1;
  return options;
}

// Filled in three steps: main sets the size, writeCases the archive, and the measuring loop in
// main the figures.
struct Case {
  uint64_t size;
  ArchiveOnDisk archive;
  ExtractionFigures figures;
};

// The last case is written on the calling thread while a second thread writes the others one after
// another. The threads touch different elements and the vector keeps its size meanwhile, so no
// lock is needed. The list must not be empty, because back() is used.
void writeCases(std::vector<Case> &cases, const TempFolder &temp) {
  std::thread writeSmaller([&] {
    for (size_t i = 0; i + 1 < cases.size(); ++i) {
      cases[i].archive = writeSingleEntryArchive(DataKind::Zeros, 6, cases[i].size, zerosLzma(),
                                                 temp.file("zeros" + std::to_string(i) + ".b1"));
    }
  });
  Case &large = cases.back();
  large.archive =
      writeSingleEntryArchive(DataKind::Zeros, 6, large.size, zerosLzma(), temp.file("large.b1"));
  // Joined before returning, since the lambda refers to locals and parameters of this call and
  // main reads the archives next.
  writeSmaller.join();
  std::printf("wrote %s entry: %s archive in %s s\n", sizeText(large.size).c_str(),
              mib(large.archive.totalBytes).c_str(), fixed(large.archive.writeSeconds, 1).c_str());
}

void printEntryInfo(const Case &large) {
  Module module;
  OpenArchive archive(module, large.archive.first());
  if (!archive.ok()) fail(std::string("open failed: ") + errorName(archive.openError()));
  EntryFacts facts = archive.entry(0);
  // The full-size entry has 3,221,225,472 bytes, which is below 2^32 = 4,294,967,296, so the
  // 32-bit field can still hold it whole.
  std::printf("getEntryInfo: name %s, size field %s (the low 32 bits of %s)\n\n",
              facts.name.c_str(), withCommas(facts.size).c_str(), withCommas(large.size).c_str());
}

}  // namespace

int main(int argc, char **argv) {
  Args args = parseArgs(argc, argv);
  // A child runs this same executable, so it must branch off before a temp folder is made and a
  // banner printed.
  if (args.child) return runExtractionChild(args.words);
  TempFolder temp;
  printBanner("b1reader benchmark: one 3 GiB entry", args, temp.path());
  std::vector<Case> cases;
  // The order matters: writeCases takes the last size as the large one, and the goals below read
  // index 1 as the reference and index 2 as the large entry.
  for (uint64_t size : args.smoke ? std::vector<uint64_t>{256u << 10, 1u << 20, 3u << 20}
                                  : std::vector<uint64_t>{16u << 20, 256u << 20, 3ull << 30}) {
    cases.push_back({size, {}, {}});
  }
  std::printf("Entries of zeros, LZMA (one stream per file, 1 MiB blocks, level 1), written\n");
  std::printf("from a streaming source. Each extraction: a fresh process, host file stream in,\n");
  std::printf("host null stream out (it counts the bytes). Peak RSS: the process's VmHWM.\n\n");
  writeCases(cases, temp);
  printEntryInfo(cases.back());

  Table table(
      {"entry", "result", "bytes written", "seconds", "MB/s", "peak RSS", "host allocator peak"});
  bool correct = true;
  for (Case &c : cases) {
    c.figures = figuresOf(measureExtraction(c.archive.first(), 0, CHILD_TIMEOUT_SECONDS), c.size);
    const ExtractionFigures &f = c.figures;
    table.add({sizeText(c.size), f.ok ? "ok" : f.problem, withCommas(f.bytes), fixed(f.seconds, 2),
               rate(f.bytes, f.seconds), mib(f.rssPeak), mib(f.allocatorPeak)});
    correct &= f.ok;
  }
  table.print();
  std::printf("\n");
  const Case &reference = cases[1], &large = cases[2];
  const ExtractionFigures &l = large.figures;
  printGoal("bytes extracted from the " + sizeText(large.size) + " entry", withCommas(l.bytes),
            "== " + withCommas(large.size), l.bytes == large.size, args.smoke);
  // Signed, because the large entry may peak below the reference; an unsigned difference would
  // wrap to a huge number and miss the goal.
  int64_t difference =
      static_cast<int64_t>(l.rssPeak) - static_cast<int64_t>(reference.figures.rssPeak);
  // One failed extraction in the table also fails this goal, since the peak of a run that broke
  // off proves nothing.
  printGoal("peak RSS over the " + sizeText(reference.size) + " entry's",
            fixed(static_cast<double>(difference) / (1 << 20), 1) + " MiB",
            "<= " + mib(MEMORY_BOUND), correct && difference <= int64_t(MEMORY_BOUND), args.smoke);
  // The exit status tells only whether the extractions were correct; a missed goal is printed but
  // leaves it at 0.
  return correct ? 0 : 1;
}
