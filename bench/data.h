// Deterministic benchmark data and archives written with the writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "b1writer.h"

namespace b1bench {

// splitmix64: small, fast and the same on every machine.
class Prng {
 public:
  explicit Prng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  uint64_t below(uint64_t bound) { return next() % bound; }  // bound > 0
  uint64_t between(uint64_t low, uint64_t high) { return low + below(high - low + 1); }

 private:
  uint64_t state_;
};

enum class DataKind { Zeros, TextLike, Incompressible };
const char *kindName(DataKind kind);

// An endless byte stream of one kind; fill() continues where the last call
// stopped, so the same seed gives the same bytes however they are cut.
class DataStream {
 public:
  DataStream(DataKind kind, uint64_t seed);
  void fill(uint8_t *out, size_t count);

 private:
  void refillText(size_t wanted);
  DataKind kind_;
  Prng prng_;
  std::string pending_;  // text generated but not yet handed out
  size_t pendingAt_ = 0;
  size_t column_ = 0;
  bool sentenceStart_ = true;
};

std::string makeData(DataKind kind, uint64_t seed, size_t size);

// A writer Source giving exactly `size` bytes of the kind, made on the fly.
b1writer::Source streamingSource(DataKind kind, uint64_t seed, uint64_t size);

// An archive on disk: its volume files in order (the first one is what the
// host opens).
struct ArchiveOnDisk {
  std::vector<std::string> volumes;
  uint64_t totalBytes = 0;
  double writeSeconds = 0;
  const std::string &first() const { return volumes.front(); }
};

// Writes with fileOutput: one file `path` when the options make one volume,
// else stem.part0001.b1, ... Fails the benchmark when the writer fails.
ArchiveOnDisk writeArchiveFiles(const std::vector<b1writer::InputEntry> &entries,
                                const b1writer::Options &options, const std::string &path);

// One file entry named `name` with `size` bytes of the kind, streamed.
ArchiveOnDisk writeSingleEntryArchive(DataKind kind, uint64_t seed, uint64_t size,
                                      const b1writer::Options &options, const std::string &path,
                                      const std::string &name = "entry.bin");

}  // namespace b1bench
