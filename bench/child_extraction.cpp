/*
 * Measures one archive extraction in a process of its own. The parent starts the child through
 * measureExtraction, and runExtractionChild opens the archive, times the extraction and reports
 * named numbers. figuresOf then turns those numbers into table cells and a verdict. The key
 * strings are the contract between the two sides, so a key renamed in one place must be renamed in
 * the other.
 */
#include "child_extraction.h"

#include <cstdlib>

#include "session.h"

namespace b1bench {

int runExtractionChild(const std::vector<std::string> &words) {
  if (words.size() != 3 || words[0] != "extract") fail("unknown child case");
  const std::string &path = words[1];
  int32_t index = static_cast<int32_t>(std::strtol(words[2].c_str(), nullptr, 10));
  Module module;
  OpenArchive archive(module, path);
  if (!archive.ok()) {
    report("open_error", archive.openError());
    return 0;
  }
  // Taken before the extraction starts. The figure is a high-water mark that cannot fall, so
  // rss_peak minus rss_open is what extracting added.
  report("rss_open", static_cast<double>(peakResidentBytes()));
  NullOutput output;
  double start = now();
  int32_t result = archive.extract(index, output.stream());
  double seconds = now() - start;
  const b1host::AllocationStats &stats = archive.host().allocator().stats();
  report("result", result);
  report("bytes", static_cast<double>(output.bytes()));
  report("seconds", seconds);
  report("rss_peak", static_cast<double>(peakResidentBytes()));
  report("allocator_peak", static_cast<double>(stats.peakBytes));
  // Read while `archive` is still open, so memory that the open archive holds counts as live.
  report("allocator_live", static_cast<double>(stats.liveBytes));
  return 0;
}

ChildRun measureExtraction(const std::string &firstVolume, int32_t index, double timeoutSeconds) {
  return runChild({"extract", firstVolume, std::to_string(index)}, timeoutSeconds);
}

ExtractionFigures figuresOf(const ChildRun &run, uint64_t expectedBytes) {
  ExtractionFigures f;
  auto whole = [&](const char *key) { return static_cast<uint64_t>(run.number(key)); };
  f.bytes = whole("bytes");
  f.seconds = run.number("seconds");
  f.rssAfterOpen = whole("rss_open");
  f.rssPeak = whole("rss_peak");
  f.allocatorPeak = whole("allocator_peak");
  f.allocatorLive = whole("allocator_live");
  // A missing key reads as 0, which would pass for a good result, so the state of the process is
  // checked before any value.
  if (!run.ok()) {
    f.problem = run.describe();
  } else if (run.hasValue("open_error")) {
    f.problem =
        std::string("open failed: ") + errorName(static_cast<int32_t>(run.number("open_error")));
  } else if (run.number("result") != 0) {
    f.problem =
        std::string("extraction gave ") + errorName(static_cast<int32_t>(run.number("result")));
  } else if (f.bytes != expectedBytes) {
    f.problem = "wrote " + withCommas(f.bytes) + " bytes, expected " + withCommas(expectedBytes);
  }
  f.ok = f.problem.empty();
  return f;
}

}  // namespace b1bench
