// A 3 GiB entry of zeros, written through a streaming source, extracted into
// a counting null output in a fresh process, with a 16 MiB entry of the same
// kind as the memory reference.
#include <cstdio>
#include <thread>

#include "child_extraction.h"
#include "data.h"
#include "harness.h"
#include "session.h"

using namespace b1bench;

namespace {

constexpr uint64_t MEMORY_BOUND = 16u << 20;  // over the small entry's peak
constexpr double CHILD_TIMEOUT_SECONDS = 900;

b1writer::Options zerosLzma() {
  b1writer::Options options;
  options.compression = b1writer::Compression::Lzma;
  options.streams = b1writer::LzmaStreams::PerFile;
  options.level = 1;
  return options;
}

}  // namespace

int main(int argc, char **argv) {
  Args args = parseArgs(argc, argv);
  if (args.child) return runExtractionChild(args.words);
  TempFolder temp;
  printBanner("b1reader benchmark: one 3 GiB entry", args, temp.path());
  const uint64_t large = args.smoke ? (3u << 20) : (3ull << 30);
  const uint64_t small = args.smoke ? (256u << 10) : (16u << 20);
  std::printf("Entries of zeros, LZMA (one stream per file, 1 MiB blocks, level 1), written\n");
  std::printf("from a streaming source. Each extraction: a fresh process, host file stream in,\n");
  std::printf("host null stream out (it counts the bytes). Peak RSS: the process's VmHWM.\n\n");

  ArchiveOnDisk smallArchive;
  std::thread writeSmall([&] {
    smallArchive =
        writeSingleEntryArchive(DataKind::Zeros, 6, small, zerosLzma(), temp.file("small.b1"));
  });
  ArchiveOnDisk largeArchive =
      writeSingleEntryArchive(DataKind::Zeros, 6, large, zerosLzma(), temp.file("large.b1"));
  writeSmall.join();
  std::printf("wrote %s entry: %s archive in %s s\n\n", sizeText(large).c_str(),
              mib(largeArchive.totalBytes).c_str(), fixed(largeArchive.writeSeconds, 1).c_str());

  {
    Module module;
    OpenArchive archive(module, largeArchive.first());
    if (!archive.ok()) fail(std::string("open failed: ") + errorName(archive.openError()));
    EntryFacts facts = archive.entry(0);
    std::printf("getEntryInfo: name %s, size field %s (the low 32 bits of %s)\n\n",
                facts.name.c_str(), withCommas(facts.size).c_str(), withCommas(large).c_str());
  }

  ExtractionFigures s = figuresOf(measureExtraction(smallArchive.first(), 0, 300), small);
  ExtractionFigures l =
      figuresOf(measureExtraction(largeArchive.first(), 0, CHILD_TIMEOUT_SECONDS), large);
  Table table({"entry", "result", "bytes written", "seconds", "MB/s", "peak RSS", "kernel max RSS",
               "host allocator peak"});
  auto row = [&](uint64_t size, const ExtractionFigures &f) {
    table.add({sizeText(size), f.ok ? "ok" : f.problem, withCommas(f.bytes), fixed(f.seconds, 2),
               rate(f.bytes, f.seconds), mib(f.rssPeak), mib(f.allocatorPeak)});
  };
  row(small, s);
  row(large, l);
  table.print();
  std::printf("\n");
  printGoal("bytes extracted from the " + sizeText(large) + " entry", withCommas(l.bytes),
            "== " + withCommas(large), l.bytes == large, args.smoke);
  int64_t difference = static_cast<int64_t>(l.rssPeak) - static_cast<int64_t>(s.rssPeak);
  printGoal("peak RSS over the " + sizeText(small) + " entry's",
            fixed(static_cast<double>(difference) / (1 << 20), 1) + " MiB",
            "<= " + mib(MEMORY_BOUND), s.ok && l.ok && difference <= int64_t(MEMORY_BOUND),
            args.smoke);
  return s.ok && l.ok ? 0 : 1;
}
