// Listing and opening at scale: archives of 1,000 to 1,000,000 entries in a
// folder tree three levels deep. Each measurement runs in a fresh process.
//   bench_catalog_scale [--smoke] [--listing] [--opening]   (default: both)
#include <cmath>
#include <cstdio>
#include <limits>

#include "data.h"
#include "harness.h"
#include "session.h"

using namespace b1bench;

namespace {

// Builds one archive of tiny stored files per entry count, then starts the same program again as a
// child that either opens the archive repeatedly or lists its entries repeatedly. Each child
// reports its best time and its counts, and the parent divides them into a time per entry. The
// largest archive's figure is then held against the one at a base size, which shows whether the
// cost grows faster than the number of entries. The archives must outlive the children, so they
// stay in a temporary folder until main returns.
constexpr double LINEAR_GOAL = 1.5;  // per-entry time at the largest size vs at 10,000
// Well below the child's timeout, so a slow listing stops itself and reports how far it got before
// the parent would end it.
constexpr double LISTING_BUDGET_SECONDS = 60;
constexpr double CHILD_TIMEOUT_SECONDS = 180;

struct Tree {
  uint32_t fanout = 0;
  uint64_t folders = 0;
  uint64_t files = 0;
};

// Fanout f gives f + f^2 + f^3 folders; the rest of the entries are files,
// spread evenly over the f^3 folders of the third level.
Tree treeFor(uint64_t entries) {
  Tree tree;
  // Aims at about 40 files per third-level folder. For 1,000,000 entries the cube root of 25,000
  // rounds to 29, which gives 25,259 folders and 974,741 files. The smallest fanout of 2 already
  // makes 14 folders, so `entries` must not be below 14 or the unsigned file count would wrap.
  tree.fanout =
      std::max<uint32_t>(2, static_cast<uint32_t>(std::lround(std::cbrt(entries / 40.0))));
  uint64_t f = tree.fanout;
  tree.folders = f + f * f + f * f * f;
  tree.files = entries - tree.folders;
  return tree;
}

// Reads the leaf number as three digits in base fanout. With a fanout of 3, leaf 14 is 1, 1, 2 and
// gives project01/module01/part02. `leaf` must be below the cube of the fanout.
std::string folderPath(const Tree &tree, uint64_t leaf) {
  uint64_t f = tree.fanout;
  char text[96];
  std::snprintf(text, sizeof text, "project%02llu/module%02llu/part%02llu",
                static_cast<unsigned long long>(leaf / (f * f)),
                static_cast<unsigned long long>(leaf / f % f),
                static_cast<unsigned long long>(leaf % f));
  return text;
}

ArchiveOnDisk writeTreeArchive(uint64_t entries, const std::string &path) {
  Tree tree = treeFor(entries);
  uint64_t leaves = static_cast<uint64_t>(tree.fanout) * tree.fanout * tree.fanout;
  // Holds files only, although treeFor counts the folders of their paths towards the total as
  // well.
  std::vector<b1writer::InputEntry> input;
  input.reserve(tree.files);
  // Both generators are seeded from the entry count, so an archive of a given size has the same
  // content in every run.
  DataStream content(DataKind::TextLike, entries);
  Prng sizes(entries * 7);
  for (uint64_t leaf = 0, file = 0; leaf < leaves; ++leaf) {
    std::string folder = folderPath(tree, leaf);
    // The first leaves take one file more until the remainder is used up: 961 files over 27 leaves
    // give 36 to the first 16 and 35 to the other 11.
    uint64_t inLeaf = tree.files / leaves + (leaf < tree.files % leaves ? 1 : 0);
    // `file` is not reset for a new leaf, so file names are unique across the whole tree.
    for (uint64_t k = 0; k < inLeaf; ++k, ++file) {
      b1writer::InputEntry entry;
      char name[32];
      std::snprintf(name, sizeof name, "/file%07llu.txt", static_cast<unsigned long long>(file));
      entry.path = folder + name;
      // Gives 0 to 64 bytes, so empty files occur too. The fill below takes the next bytes of one
      // running stream, not the same start for each file.
      entry.data.resize(sizes.below(65));
      content.fill(reinterpret_cast<uint8_t *>(entry.data.data()), entry.data.size());
      input.push_back(std::move(entry));
    }
  }
  b1writer::Options options;
  options.compression = b1writer::Compression::Stored;
  return writeArchiveFiles(input, options, path);
}

// ------------------------------------------------------------ children

int childOpen(const std::string &path, bool smoke) {
  // The module is loaded once, ahead of the loop, so loading it is not part of any open time.
  Module module;
  double best = std::numeric_limits<double>::max(), total = 0;
  int opens = 0;
  int32_t count = 0;
  const double wanted = smoke ? 0 : 1.0;
  // Opens again until the opens add up to one second: at 10 ms each that makes 100. It makes at
  // least two, unless the first alone uses up the 60 s, and at most 200. A smoke run stops after
  // two.
  do {
    double start = now();
    OpenArchive archive(module, path);
    // Taken while the archive is still open; it is closed at the end of each round, outside the
    // measured time.
    double seconds = now() - start;
    if (!archive.ok()) fail(std::string("open failed: ") + errorName(archive.openError()));
    count = archive.entryCount();
    best = std::min(best, seconds);
    total += seconds;
    ++opens;
  } while ((total < wanted || opens < 2) && opens < 200 && total < 60);
  report("entries", count);
  report("opens", opens);
  report("best", best);
  return 0;
}

int childList(const std::string &path, bool smoke) {
  Module module;
  OpenArchive archive(module, path);
  if (!archive.ok()) fail(std::string("open failed: ") + errorName(archive.openError()));
  const int32_t count = archive.entryCount();
  // One deadline covers all passes together, not each pass anew.
  const double deadline = now() + LISTING_BUDGET_SECONDS;
  const double wanted = smoke ? 0 : 0.5;
  double best = std::numeric_limits<double>::max(), total = 0;
  int passes = 0;
  int64_t listed = count, failures = 0;
  do {
    double start = now();
    for (int32_t i = 0; i < count; ++i) {
      if (archive.touchEntry(i) != OVERR_OK) ++failures;
      // Looks at the clock only at every 1,024th entry, to keep its cost out of the time per
      // entry. A cut at index 2047 records 2,048 listed entries, and a count below the total also
      // ends the outer loop.
      if ((i & 1023) == 1023 && now() > deadline) {
        listed = i + 1;
        break;
      }
    }
    double seconds = now() - start;
    best = std::min(best, seconds);
    total += seconds;
    ++passes;
  } while (listed == count && total < wanted && passes < 1000);
  report("entries", count);
  report("passes", passes);
  report("listed", static_cast<double>(listed));
  report("failures", static_cast<double>(failures));
  report("best", best);
  return 0;
}

// -------------------------------------------------------------- parent

struct SizeFigures {
  uint64_t entries = 0;
  ArchiveOnDisk archive;
  ChildRun open, list;
};

double perEntry(const ChildRun &run, const char *countKey) {
  // The listing divides by the entries it reached, so a cut pass still gives a fair figure; the
  // opening divides by all entries. A child without a count gives 0, which ratioText shows as a
  // dash.
  double count = run.number(countKey);
  return count > 0 ? run.number("best") / count : 0;
}

std::string ratioText(double value, double base) {
  return base > 0 && value > 0 ? fixed(value / base, 2) : "-";
}

void printListing(const std::vector<SizeFigures> &sizes, size_t baseAt, bool smoke) {
  std::printf("Listing: open once, then getEntryInfo for every index (name released).\n");
  Table table(
      {"entries", "folders", "archive", "passes", "best pass s", "per entry us", "x at 10,000"});
  double base = perEntry(sizes[baseAt].list, "listed");
  for (const SizeFigures &s : sizes) {
    const ChildRun &run = s.list;
    std::string note;
    // A failed child and a cut listing exclude each other in the note, while failed lookups are
    // added to either.
    if (!run.ok())
      note = " (" + run.describe() + ")";
    else if (run.number("listed") < run.number("entries"))
      note = " (cut at " + withCommas(static_cast<uint64_t>(run.number("listed"))) + ")";
    if (run.number("failures") > 0) note += " failures: " + fixed(run.number("failures"), 0);
    double each = perEntry(run, "listed");
    table.add({withCommas(static_cast<uint64_t>(run.number("entries"))),
               withCommas(treeFor(s.entries).folders), mib(s.archive.totalBytes),
               fixed(run.number("passes"), 0), fixed(run.number("best"), 4),
               run.ok() ? microseconds(each) + note : "-" + note, ratioText(each, base)});
  }
  table.print();
  const SizeFigures &last = sizes.back();
  double each = perEntry(last.list, "listed");
  // A cut listing cannot meet the goal, however fast its entries were, since the largest archive
  // was not covered.
  bool complete = last.list.ok() && last.list.number("listed") == last.list.number("entries");
  printGoal("listing per entry at " + withCommas(last.entries) + " vs at " +
                withCommas(sizes[baseAt].entries),
            complete ? ratioText(each, base) + " x" : "incomplete (" + last.list.describe() + ")",
            "<= " + fixed(LINEAR_GOAL, 2) + " x", complete && each <= LINEAR_GOAL * base, smoke);
  std::printf("\n");
}

void printOpening(const std::vector<SizeFigures> &sizes, size_t baseAt, bool smoke) {
  std::printf("Opening: openContainer over a host file stream, closeContainer not timed.\n");
  Table table({"entries", "archive", "opens", "best open s", "per entry us",
               "x at " + withCommas(sizes[baseAt].entries)});
  // Opening has no partial result, so the full entry count is always the divisor.
  double base = perEntry(sizes[baseAt].open, "entries");
  for (const SizeFigures &s : sizes) {
    const ChildRun &run = s.open;
    double each = perEntry(run, "entries");
    table.add({withCommas(s.entries), mib(s.archive.totalBytes), fixed(run.number("opens"), 0),
               run.ok() ? fixed(run.number("best"), 4) : run.describe(),
               run.ok() ? microseconds(each) : "-", ratioText(each, base)});
  }
  table.print();
  const SizeFigures &last = sizes.back();
  double each = perEntry(last.open, "entries");
  // Compares against the base multiplied by the goal and not a quotient, so a base of 0 from a
  // failed child causes no division by zero.
  printGoal("opening per entry at " + withCommas(last.entries) + " vs at " +
                withCommas(sizes[baseAt].entries),
            last.open.ok() ? ratioText(each, base) + " x" : last.open.describe(),
            "<= " + fixed(LINEAR_GOAL, 2) + " x", last.open.ok() && each <= LINEAR_GOAL * base,
            smoke);
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  Args args = parseArgs(argc, argv);
  if (args.child) {
    if (args.words.size() == 2 && args.words[0] == "open")
      return childOpen(args.words[1], args.smoke);
    if (args.words.size() == 2 && args.words[0] == "list")
      return childList(args.words[1], args.smoke);
    fail("unknown child case");
  }
  // Naming one part switches the other off; naming both or neither runs both.
  bool listing = args.has("--listing") || !args.has("--opening");
  bool opening = args.has("--opening") || !args.has("--listing");
  TempFolder temp;
  printBanner("b1reader benchmark: listing and opening at scale", args, temp.path());
  std::vector<uint64_t> counts = args.smoke ? std::vector<uint64_t>{200, 2000}
                                            : std::vector<uint64_t>{1000, 10000, 100000, 1000000};
  // An index into `counts`, so the two must change together. A smoke run compares 2,000 entries
  // with 200.
  size_t baseAt = args.smoke ? 0 : 1;  // the 10,000-entry archive
  std::printf("Archives: stored data (0 to 64 bytes per file), a stored catalog, files in a\n");
  std::printf("three-level folder tree; each figure comes from a fresh process.\n\n");

  std::vector<SizeFigures> sizes;
  for (uint64_t count : counts) {
    SizeFigures s;
    s.entries = count;
    s.archive = writeTreeArchive(count, temp.file("tree" + std::to_string(count) + ".b1"));
    std::printf("wrote %s entries: %s in %s s\n", withCommas(count).c_str(),
                mib(s.archive.totalBytes).c_str(), fixed(s.archive.writeSeconds, 1).c_str());
    // Shows the line before the slow children start, even when the output goes to a pipe and is
    // buffered.
    std::fflush(stdout);
    const std::vector<std::string> flag =
        args.smoke ? std::vector<std::string>{"--smoke"} : std::vector<std::string>{};
    // A child parses its own command line, so it shortens its loops only when the flag is passed
    // on to it.
    auto withFlag = [&](std::vector<std::string> words) {
      words.insert(words.end(), flag.begin(), flag.end());
      return words;
    };
    if (opening) s.open = runChild(withFlag({"open", s.archive.first()}), CHILD_TIMEOUT_SECONDS);
    if (listing) s.list = runChild(withFlag({"list", s.archive.first()}), CHILD_TIMEOUT_SECONDS);
    sizes.push_back(s);
  }
  std::printf("\n");
  if (listing) printListing(sizes, baseAt, args.smoke);
  if (opening) printOpening(sizes, baseAt, args.smoke);
  return 0;
}
