// One extraction measured in a fresh process: time, bytes, peak resident
// memory and the host allocator's peak.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace b1bench {

// The child's side: `words` are {"extract", firstVolume, index}. Opens the
// archive, extracts the entry into a host null output and reports
// result, bytes, seconds, rss_open, rss_peak, allocator_peak, allocator_live.
int runExtractionChild(const std::vector<std::string> &words);

// The parent's side.
ChildRun measureExtraction(const std::string &firstVolume, int32_t index, double timeoutSeconds);

// Table cells for one measured extraction.
struct ExtractionFigures {
  bool ok = false;
  std::string problem;  // why not, when !ok
  uint64_t bytes = 0;
  double seconds = 0;
  uint64_t rssAfterOpen = 0, rssPeak = 0;
  uint64_t allocatorPeak = 0, allocatorLive = 0;
};
ExtractionFigures figuresOf(const ChildRun &run, uint64_t expectedBytes);

}  // namespace b1bench
