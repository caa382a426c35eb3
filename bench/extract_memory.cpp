// Peak memory of extracting a large LZMA entry against a small one of the
// same kind; each extraction runs in a fresh process.
#include <cstdio>
#include <thread>

#include "child_extraction.h"
#include "data.h"
#include "harness.h"
#include "session.h"

using namespace b1bench;

namespace {

// 16 MiB: the most by which the large extraction's peak may exceed the small one's.
constexpr uint64_t GOAL_DIFFERENCE = 16u << 20;
constexpr double CHILD_TIMEOUT_SECONDS = 280;

struct Case {
  std::string label;
  uint64_t size;
  ArchiveOnDisk archive;
  ExtractionFigures figures;
};

// Both cases use these same options, so the entry size is what differs between the two
// measurements.
b1writer::Options textLzma() {
  b1writer::Options options;
  options.compression = b1writer::Compression::Lzma;
  options.streams = b1writer::LzmaStreams::PerFile;
  options.level = 1;
  return options;
}

}  // namespace

// Writes both archives, measures each in a child that runs this same executable, and compares the
// peaks. The exit code is 1 when an extraction could not be measured; a missed goal alone still
// gives 0.
int main(int argc, char **argv) {
  Args args = parseArgs(argc, argv);
  // Must come before the temporary folder and the banner: a child only opens the archive its
  // parent wrote and needs neither.
  if (args.child) return runExtractionChild(args.words);
  TempFolder temp;
  printBanner("b1reader benchmark: peak memory of one extraction", args, temp.path());
  std::vector<Case> cases = {
      {"small", args.smoke ? (256u << 10) : (16u << 20), {}, {}},
      {"large", args.smoke ? (4u << 20) : (1u << 30), {}, {}},
  };
  std::printf("Entries: text-like data, LZMA (one stream per file, 1 MiB blocks, 4 MiB\n");
  std::printf("dictionary, level 1). Each extraction: a fresh process that loads the module,\n");
  std::printf("opens the archive over a host file stream and extracts into a host null stream.\n");
  std::printf("Peak RSS: VmHWM that the fresh process reads in /proc/self/status after exec\n");
  std::printf("(ru_maxrss would also count the parent's pages from before exec).\n\n");

  // The two writers fill different elements of a vector that does not change size. The join comes
  // before anything reads cases[0] and before the first child is forked.
  std::thread small([&] {
    cases[0].archive = writeSingleEntryArchive(DataKind::TextLike, 4, cases[0].size, textLzma(),
                                               temp.file("small.b1"));
  });
  // The same seed as the small entry, so the small entry's text is the beginning of this one.
  cases[1].archive = writeSingleEntryArchive(DataKind::TextLike, 4, cases[1].size, textLzma(),
                                             temp.file("large.b1"));
  small.join();
  for (const Case &c : cases) {
    std::printf("wrote %s entry: %s archive in %s s\n", sizeText(c.size).c_str(),
                mib(c.archive.totalBytes).c_str(), fixed(c.archive.writeSeconds, 1).c_str());
  }
  std::printf("\n");

  Table table({"entry", "result", "seconds", "MB/s", "peak RSS after open", "peak RSS",
               "host allocator peak"});
  for (Case &c : cases) {
    ChildRun run = measureExtraction(c.archive.first(), 0, CHILD_TIMEOUT_SECONDS);
    c.figures = figuresOf(run, c.size);
    const ExtractionFigures &f = c.figures;
    table.add({sizeText(c.size), f.ok ? "ok" : f.problem, fixed(f.seconds, 2),
               rate(f.bytes, f.seconds), mib(f.rssAfterOpen), mib(f.rssPeak),
               mib(f.allocatorPeak)});
  }
  table.print();
  const ExtractionFigures &a = cases[0].figures, &b = cases[1].figures;
  // Signed, because the small run can have the higher peak: 20 MiB against 24 MiB must give -4
  // MiB, not a huge unsigned number.
  int64_t rssDifference = static_cast<int64_t>(b.rssPeak) - static_cast<int64_t>(a.rssPeak);
  int64_t allocatorDifference =
      static_cast<int64_t>(b.allocatorPeak) - static_cast<int64_t>(a.allocatorPeak);
  std::printf("\n  peak RSS difference:            %s MiB\n",
              fixed(static_cast<double>(rssDifference) / (1 << 20), 1).c_str());
  std::printf("  host allocator peak difference: %s MiB\n\n",
              fixed(static_cast<double>(allocatorDifference) / (1 << 20), 1).c_str());
  // Guards the goal against failed runs. If the large child died without reporting, its peak would
  // read as 0 and the difference would be negative, which is below the limit.
  bool measured = a.ok && b.ok;
  printGoal("peak RSS of the " + sizeText(cases[1].size) + " extraction minus the " +
                sizeText(cases[0].size) + " one",
            measured ? fixed(static_cast<double>(rssDifference) / (1 << 20), 1) + " MiB"
                     : "not measured (" + (a.ok ? b.problem : a.problem) + ")",
            "<= " + mib(GOAL_DIFFERENCE),
            measured && rssDifference <= static_cast<int64_t>(GOAL_DIFFERENCE), args.smoke);
  return measured ? 0 : 1;
}
