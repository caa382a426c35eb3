// Real data for the benchmarks: files of this machine (its header tree, its
// shared libraries) as writer entries that read the files as they are
// written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "b1writer.h"

namespace b1bench {

struct SystemFile {
  std::string path;         // on this machine
  std::string archivePath;  // inside the archive
  uint64_t size = 0;
};

// Regular files under `folder` (symbolic links are not followed), in path
// order, named `prefix` + their path below the folder, until their sizes
// reach `limit` bytes. Empty when the folder is missing.
std::vector<SystemFile> filesUnder(const std::string &folder, const std::string &prefix,
                                   uint64_t limit);

// Regular files of `folder` itself whose names hold ".so" and whose size is
// at most `largest`, in name order, until their sizes reach `limit`.
std::vector<SystemFile> sharedLibrariesIn(const std::string &folder, const std::string &prefix,
                                          uint64_t largest, uint64_t limit);

uint64_t totalSize(const std::vector<SystemFile> &files);

// Writer entries whose sources open each file when the writer first reads
// it and close it at its end, so that only one file is open at a time. A
// file that gives fewer bytes than its size fails the benchmark.
std::vector<b1writer::InputEntry> entriesOf(const std::vector<SystemFile> &files);

}  // namespace b1bench
