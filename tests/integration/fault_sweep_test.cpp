// Fault sweeps through the built module: every archive of a small fixture
// set is opened, listed and extracted completely while one host service
// fails - the k-th allocation of either allocator (once, or from then on),
// a volume or scratch stream that delivers nothing or a short count from
// its k-th read on, a failing seek, further volumes that cannot be opened,
// no scratch stream. Every run must end with a code the step may give,
// leave nothing allocated, loaded or open, and write to an output only a
// prefix of the entry's true bytes - all of them when it reports success.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "b1writer.h"
#include "run_archive.h"

namespace {

namespace w = b1writer;
using b1run::isOneOf;
using b1run::RunFaults;
using b1run::RunResult;
using b1run::Volumes;

// Repeatable, well-compressing text: the same size and seed give the same bytes, so expected data
// can be rebuilt anywhere. Whole words are added until the size is reached and the last one is
// cut; size 0 gives an empty string.
std::string text(size_t size, unsigned seed) {
  static const char *const words[] = {"volume ", "block ", "entry ", "data ", "b1 ", "catalog\n"};
  std::string out;
  while (out.size() < size) {
    seed = seed * 1103515245u + 12345u;
    // The word comes from the upper half of the state, because the low bits of a generator taken
    // modulo a power of two repeat after short periods.
    out += words[(seed >> 16) % 6];
  }
  out.resize(size);
  return out;
}

// Bytes that hardly compress. The cast keeps bits 23 to 30 of each state, so a byte can take any
// of the 256 values.
std::string noise(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (char &byte : out) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 23);
  }
  return out;
}

w::InputEntry file(const std::string &path, std::string data) {
  return w::fileEntry(path, std::move(data));
}

w::InputEntry folder(const std::string &path) {
  return w::folderEntry(path);
}

// A folder tree with text, incompressible bytes and an empty file.
std::vector<w::InputEntry> treeEntries() {
  return {file("top.txt", text(1500, 1)),
          file("docs/a.txt", text(9000, 2)),
          file("docs/deep/b.bin", noise(700, 3)),
          file("docs/deep/empty.dat", ""),
          folder("empty-folder"),
          file("last.txt", text(900, 4))};
}

// The host's view of an entry: catalog names joined with backslashes.
struct Expected {
  // The default matters: expectedEntries creates parent folders through operator[], then sets this
  // flag alone, which leaves their data empty.
  bool folder = false;
  std::string data;
};
using ExpectedEntries = std::map<std::string, Expected>;

// Turns the writer's entries into what the listing must hold, including parents that have no entry
// of their own. The six tree entries become eight, because docs and docs\deep are implied by the
// files below them.
ExpectedEntries expectedEntries(const std::vector<w::InputEntry> &entries) {
  ExpectedEntries expected;
  for (const w::InputEntry &entry : entries) {
    std::string name = entry.path;
    for (char &c : name)
      if (c == '/') c = '\\';
    // Each backslash ends one parent: docs\deep\b.bin adds "docs", then "docs\deep". A parent met
    // again through another file lands on the same key, so it is counted once.
    for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1))
      expected[name.substr(0, at)].folder = true;
    // Plain assignment, so an entry listed in its own right replaces one made earlier as a parent
    // of something else.
    expected[name] = {entry.folder, entry.data};
  }
  return expected;
}

// A file whose record offset names no file data record: its bytes are the
// first block's from its start, as many as the following blocks decode,
// gathered in the host's scratch stream.
const std::string GATHERED_BLOCK = text(6000, 5);

// The first block holds 6000 bytes and the second decodes to 5000, so the file is the first 5000
// bytes of the first block. The second block's text has another seed, so delivering its bytes by
// mistake would show up as wrong data.
Volumes gatheredVolumes() {
  std::string volume = w::head(true, 1, 1) + w::dataBlock(1, GATHERED_BLOCK) +
                       w::dataBlock(1, text(5000, 6)) + w::nullNumber();
  // Taken after both data blocks and their closing null number, before the catalog is appended:
  // the trailer must name the offset at which the catalog begins.
  const size_t catalogAt = volume.size();
  volume += w::catalogBlock(
      1, w::fileRecord(1, 256, 0, 1, w::NULL_NUMBER, "gathered", 5000) + w::nullNumber());
  volume += w::trailer(true, "c:1/" + std::to_string(catalogAt) + "/0");
  return {volume};
}

ExpectedEntries gatheredExpected() {
  return {{"gathered", {false, GATHERED_BLOCK.substr(0, 5000)}}};
}

// One archive shape to sweep. The two function pointers belong together: prepared() looks at
// handMade and expectedFor() at handExpected, so setting just one would compare a hand-made
// archive with the tree, or the reverse.
struct Fixture {
  const char *name;
  w::Compression compression;
  w::LzmaStreams streams;
  uint32_t blockSize;
  uint64_t volumeSize;  // 0: one volume
  w::Compression catalogCompression;
  // Made by hand instead of by the writer from the tree.
  Volumes (*handMade)() = nullptr;
  ExpectedEntries (*handExpected)() = nullptr;
};

// The rows vary storage, stream layout, block size, volume count and catalog packing. Names must
// differ, as they are the cache key in prepared() and become test names. The last row's zero block
// size goes unused because the writer is not called for it.
const Fixture FIXTURES[] = {
    {"stored-one-volume", w::Compression::Stored, w::LzmaStreams::PerFile, 1u << 20, 0,
     w::Compression::Stored},
    {"stored-volumes", w::Compression::Stored, w::LzmaStreams::PerFile, 400, 1500,
     w::Compression::Stored},
    {"lzma-per-file", w::Compression::Lzma, w::LzmaStreams::PerFile, 300, 0,
     w::Compression::Stored},
    {"lzma-solid-volumes", w::Compression::Lzma, w::LzmaStreams::Solid, 250, 900,
     w::Compression::Stored},
    {"lzma-per-block-packed-catalog", w::Compression::Lzma, w::LzmaStreams::PerBlock, 700, 0,
     w::Compression::Lzma},
    {"gathered-through-scratch", w::Compression::Stored, w::LzmaStreams::PerFile, 0, 0,
     w::Compression::Stored, gatheredVolumes, gatheredExpected},
};

// GoogleTest finds this overload by argument type and prints the fixture's name; without it a
// failing parameter would appear as a dump of raw bytes.
void PrintTo(const Fixture &fixture, std::ostream *out) {
  *out << fixture.name;
}

ExpectedEntries expectedFor(const Fixture &fixture) {
  return fixture.handExpected != nullptr ? fixture.handExpected() : expectedEntries(treeEntries());
}

struct Prepared {
  Volumes volumes;
  RunResult clean;
};

// Writes the fixture, checks a clean run against the source, and keeps that
// run as the reference of the sweeps.
const Prepared &prepared(const Fixture &fixture) {
  // Shared by all tests of the process, so each fixture is written and run cleanly once. A
  // std::map never moves its elements, so references handed out earlier stay valid when other
  // fixtures are added.
  static std::map<std::string, Prepared> cache;
  auto found = cache.find(fixture.name);
  if (found != cache.end()) return found->second;

  w::Options options;
  options.compression = fixture.compression;
  options.streams = fixture.streams;
  options.blockSize = fixture.blockSize;
  options.volumeSize = fixture.volumeSize;
  options.catalogCompression = fixture.catalogCompression;
  // A dictionary size below the 9000 bytes of docs/a.txt, so that file alone is longer than the
  // dictionary.
  options.dictSize = 4096;
  options.level = 1;
  Prepared prepared;
  if (fixture.handMade != nullptr) {
    prepared.volumes = fixture.handMade();
  } else {
    std::unique_ptr<w::VolumeOutput> output = w::memoryOutput(&prepared.volumes);
    const w::Result written = w::writeArchive(treeEntries(), options, *output);
    // EXPECT rather than ASSERT, since a fatal assertion may be used only in a function that
    // returns void.
    EXPECT_TRUE(written.ok) << fixture.name << ": " << written.error;
  }
  if (!prepared.volumes.empty()) prepared.clean = b1run::runArchive(prepared.volumes, RunFaults{});
  return cache.emplace(fixture.name, std::move(prepared)).first->second;
}

class FaultSweep : public ::testing::TestWithParam<Fixture> {};

// GoogleTest accepts only letters, digits and underscores in parameter names, so "lzma-per-file"
// becomes "lzma_per_file".
std::string fixtureName(const ::testing::TestParamInfo<Fixture> &info) {
  std::string name = info.param.name;
  for (char &c : name)
    if (c == '-') c = '_';
  return name;
}

TEST_P(FaultSweep, CleanRunDeliversTheSource) {
  const Prepared &fixture = prepared(GetParam());
  if (GetParam().volumeSize != 0) {
    // If the size limit stopped splitting the archive, the sweeps over further volumes would be
    // skipped without a word; this makes that a failure.
    ASSERT_GT(fixture.volumes.size(), 1u) << "fixture meant to span volumes";
  }
  const RunResult &clean = fixture.clean;
  // These counts are the upper bounds of k in the sweeps below, so the line shows how many faulted
  // runs a fixture costs.
  std::printf(
      "%s: %zu volumes; clean run: %llu host and %llu call allocations, %llu reads of "
      "volume 1, at most %llu of a further volume and %llu of a scratch stream\n",
      GetParam().name, fixture.volumes.size(),
      static_cast<unsigned long long>(clean.hostAllocations),
      static_cast<unsigned long long>(clean.callAllocations),
      static_cast<unsigned long long>(clean.inputReads),
      static_cast<unsigned long long>(clean.mostVolumeReads),
      static_cast<unsigned long long>(clean.mostScratchReads));
  const ExpectedEntries expected = expectedFor(GetParam());
  ASSERT_EQ(clean.openCode, OVERR_OK);
  ASSERT_EQ(clean.infoCode, OVERR_OK);
  // Folders count too, implied ones included: the tree must give eight entries. The loop then
  // relies on listed and extracted sharing one index.
  ASSERT_EQ(clean.count, static_cast<int32_t>(expected.size()));
  for (int32_t i = 0; i < clean.count; ++i) {
    const b1run::Listed &listed = clean.listed[i];
    const b1run::Extracted &extracted = clean.extracted[i];
    SCOPED_TRACE(listed.name);
    ASSERT_EQ(listed.code, OVERR_OK);
    // Looked up by name because the map is sorted while the archive lists entries in its own
    // order.
    auto entry = expected.find(listed.name);
    ASSERT_NE(entry, expected.end());
    EXPECT_EQ(listed.kind, entry->second.folder ? INFO_KIND_FOLDER : INFO_KIND_FILE);
    EXPECT_EQ(extracted.code, OVERR_OK);
    // Comparing inside EXPECT_TRUE keeps thousands of bytes out of a failure message. Folders pass
    // through here as well and must deliver their empty data with OVERR_OK.
    EXPECT_TRUE(extracted.bytes == entry->second.data) << "extracted bytes differ from the source";
    if (!entry->second.folder) {
      EXPECT_EQ(listed.size, entry->second.data.size());
    }
  }
  EXPECT_EQ(clean.leftovers, "");
}

// What a faulted run may do, compared with the clean run of the same archive.
struct Allowed {
  std::vector<int32_t> open, extract;
  bool tableAllOrNothing;  // the entry table is the clean one or empty
};

// Judges one faulted run by the clean one. The checks on leftovers and on the host's input stream
// come before the early return, so they also bind a run whose open failed. All checks are
// non-fatal; callers that want to stop ask HasFailure().
void expectSoundRun(const RunResult &clean, const RunResult &run, const Allowed &allowed,
                    const std::string &what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(run.leftovers, "") << "left behind";
  EXPECT_EQ(run.inputClosedOrDestroyed, 0u) << "the host's input stream was closed or destroyed";
  EXPECT_TRUE(isOneOf(run.openCode, allowed.open)) << "open gave " << run.openCode;
  EXPECT_EQ(run.opened, run.openCode == OVERR_OK);
  if (!run.opened) return;
  EXPECT_TRUE(isOneOf(run.infoCode, {OVERR_OK, OVERR_NO_MEMORY, OVERR_GENERAL}));
  EXPECT_LE(run.count, clean.count);
  if (allowed.tableAllOrNothing) {
    EXPECT_TRUE(run.count == 0 || run.count == clean.count) << run.count;
  }
  // The second bound is needed because the failed count check above does not stop the function: a
  // run listing too many entries would otherwise index past the clean run's vectors.
  for (int32_t i = 0; i < run.count && i < clean.count; ++i) {
    const b1run::Listed &listed = run.listed[i];
    const b1run::Extracted &extracted = run.extracted[i];
    const std::string &truth = clean.extracted[i].bytes;
    SCOPED_TRACE(clean.listed[i].name);
    EXPECT_TRUE(isOneOf(listed.code, {OVERR_OK, OVERR_NO_MEMORY, OVERR_GENERAL})) << listed.code;
    // Name, kind and size are compared only when the listing call succeeded; after an error code
    // their content is not judged.
    if (listed.code == OVERR_OK) {
      EXPECT_EQ(listed.name, clean.listed[i].name);
      EXPECT_EQ(listed.kind, clean.listed[i].kind);
      if (listed.kind == INFO_KIND_FILE) {
        EXPECT_EQ(listed.size, clean.listed[i].size);
      }
    }
    EXPECT_TRUE(isOneOf(extracted.code, allowed.extract)) << "extract gave " << extracted.code;
    // The smallest and largest sizes mean something only after a write. A smallest write below 1
    // would mean an empty write reached the output.
    if (extracted.writes > 0) {
      EXPECT_GE(extracted.smallestWrite, 1);
      EXPECT_LE(extracted.largestWrite, OUTPUT_WRITE_MAX);
    }
    // A partial result passes if it is the true beginning: of a 9000-byte entry, 4096 right bytes
    // are accepted with an error code, while one wrong byte among them fails, whatever the code.
    EXPECT_TRUE(extracted.bytes.size() <= truth.size() &&
                truth.compare(0, extracted.bytes.size(), extracted.bytes) == 0)
        << "wrote " << extracted.bytes.size() << " bytes that are not a prefix of the entry's "
        << truth.size();
    // Together with the prefix check, equal length means equal bytes, so success cannot hide a cut
    // entry.
    if (extracted.code == OVERR_OK) {
      EXPECT_EQ(extracted.bytes.size(), truth.size()) << "success reported for a partial entry";
    }
  }
}

// Lists the open codes, the extract codes and the table rule. A failed allocation may leave the
// entry table empty but never partly filled.
const Allowed ALLOCATION_FAULT = {{OVERR_OK, OVERR_NO_MEMORY, OVERR_BAD_INPUT, OVERR_GENERAL},
                                  {OVERR_OK, OVERR_NO_MEMORY, OVERR_BAD_INPUT, OVERR_GENERAL},
                                  true};
// Stream faults may not be reported as lack of memory by open or extract. The table may be shorter
// than the clean one, and extraction may also say that it got no scratch stream.
const Allowed STREAM_FAULT = {{OVERR_OK, OVERR_BAD_INPUT, OVERR_GENERAL},
                              {OVERR_OK, OVERR_BAD_INPUT, OVERR_GENERAL, OVERR_NO_TEMP_STREAM},
                              false};

struct AllocationSweep {
  const char *name;
  bool callAllocator;
  bool fromNthOn;
};

const AllocationSweep ALLOCATION_SWEEPS[] = {
    {"host allocation k fails", false, false},
    {"host allocations from k on fail", false, true},
    {"call allocation k fails", true, false},
    {"call allocations from k on fail", true, true},
};

// Fails each allocation of the clean run in turn. Up to the fault a run repeats the clean one, so
// a k above the clean count would never be reached and would test nothing.
TEST_P(FaultSweep, EveryAllocationFailure) {
  const Prepared &fixture = prepared(GetParam());
  ASSERT_EQ(fixture.clean.openCode, OVERR_OK);
  b1run::Watchdog watchdog(std::chrono::seconds(60));
  for (const AllocationSweep &sweep : ALLOCATION_SWEEPS) {
    const uint64_t allocations =
        sweep.callAllocator ? fixture.clean.callAllocations : fixture.clean.hostAllocations;
    ASSERT_GT(allocations, 0u) << sweep.name;
    for (uint64_t k = 1; k <= allocations; ++k) {
      const std::string what = std::string(sweep.name) + ", k = " + std::to_string(k);
      watchdog.starting(what);
      RunFaults faults;
      // Only the chosen allocator gets a fault; the other keeps its defaults and goes on serving.
      b1host::AllocationFaults &target = sweep.callAllocator ? faults.call : faults.host;
      target.failNth = k;
      target.failFromNthOn = sweep.fromNthOn;
      RunResult run = b1run::runArchive(fixture.volumes, faults);
      expectSoundRun(fixture.clean, run, ALLOCATION_FAULT, what);
      // Stops at the first unsound run, so the report names the smallest failing k of that sweep
      // instead of repeating one fault for many steps.
      if (HasFailure()) return;
    }
  }
}

enum class StreamTarget { Input, FurtherVolumes, Scratch };

struct ReadSweep {
  const char *name;
  StreamTarget target;
  bool shortReads;  // a short count (one byte) instead of nothing
};

const ReadSweep READ_SWEEPS[] = {
    {"first volume delivers nothing from read k on", StreamTarget::Input, false},
    {"first volume delivers one byte per read from read k on", StreamTarget::Input, true},
    {"further volumes deliver nothing from read k on", StreamTarget::FurtherVolumes, false},
    {"further volumes deliver one byte per read from read k on", StreamTarget::FurtherVolumes,
     true},
    {"scratch streams deliver nothing from read k on", StreamTarget::Scratch, false},
    {"scratch streams deliver one byte per read from read k on", StreamTarget::Scratch, true},
};

// Returns a reference into the caller's faults, to be used while that object lives. The scratch
// case leaves the switch so that a return follows on every path. readsOf below must pair the
// targets in the same way.
b1host::StreamFaults &streamFaults(RunFaults &faults, StreamTarget target) {
  switch (target) {
    case StreamTarget::Input:
      return faults.input;
    case StreamTarget::FurtherVolumes:
      return faults.hostFaults.volumeStreamFaults;
    case StreamTarget::Scratch:
      break;
  }
  return faults.hostFaults.scratchStreamFaults;
}

// For further volumes and scratch streams the bound is the count of the busiest single stream,
// since k is counted within each stream and not over all of them.
uint64_t readsOf(const RunResult &clean, StreamTarget target) {
  switch (target) {
    case StreamTarget::Input:
      return clean.inputReads;
    case StreamTarget::FurtherVolumes:
      return clean.mostVolumeReads;
    case StreamTarget::Scratch:
      break;
  }
  return clean.mostScratchReads;
}

TEST_P(FaultSweep, EveryReadFailure) {
  const Prepared &fixture = prepared(GetParam());
  ASSERT_EQ(fixture.clean.openCode, OVERR_OK);
  b1run::Watchdog watchdog(std::chrono::seconds(60));
  for (const ReadSweep &sweep : READ_SWEEPS) {
    const uint64_t reads = readsOf(fixture.clean, sweep.target);
    // An archive in one volume opens no further ones. Both skips must stand before the assertion
    // that follows, which would fail on their zero counts.
    if (sweep.target == StreamTarget::FurtherVolumes && fixture.volumes.size() < 2) continue;
    // Extraction may serve every entry from decoded blocks it keeps,
    // reading no scratch stream at all.
    if (sweep.target == StreamTarget::Scratch && reads == 0) continue;
    ASSERT_GT(reads, 0u) << sweep.name;
    for (uint64_t k = 1; k <= reads; ++k) {
      const std::string what = std::string(sweep.name) + ", k = " + std::to_string(k);
      watchdog.starting(what);
      RunFaults faults;
      // One of the two thresholds gets k and the other keeps its default, which leaves that kind
      // of fault off.
      b1host::StreamFaults &target = streamFaults(faults, sweep.target);
      (sweep.shortReads ? target.shortReadFrom : target.emptyReadFrom) = k;
      // One byte is the smallest short read that still makes progress. The value has no effect
      // when the sweep uses empty reads.
      target.shortReadCount = 1;
      RunResult run = b1run::runArchive(fixture.volumes, faults);
      expectSoundRun(fixture.clean, run, STREAM_FAULT, what);
      if (HasFailure()) return;
    }
  }
}

struct HostFault {
  const char *name;
  void (*apply)(RunFaults &);
  // What open must give: for one volume, and for several.
  int32_t openOneVolume, openVolumes;
};

// Faults in further volumes cannot touch an archive of one volume, so open must succeed there.
// Scratch faults expect OVERR_OK in both columns: opening must not depend on a scratch stream.
const HostFault HOST_FAULTS[] = {
    {"the first volume's seeks fail", [](RunFaults &f) { f.input.failSeek = true; }, -1, -1},
    {"further volumes' seeks fail",
     [](RunFaults &f) { f.hostFaults.volumeStreamFaults.failSeek = true; }, OVERR_OK, -1},
    {"scratch streams' seeks fail",
     [](RunFaults &f) { f.hostFaults.scratchStreamFaults.failSeek = true; }, OVERR_OK, OVERR_OK},
    {"further volumes do not open",
     [](RunFaults &f) { f.hostFaults.volumeStreamFaults.failOpen = true; }, OVERR_OK,
     OVERR_BAD_INPUT},
    {"openStream gives no further volume", [](RunFaults &f) { f.hostFaults.failOpenStream = true; },
     OVERR_OK, OVERR_BAD_INPUT},
    {"no scratch stream", [](RunFaults &f) { f.hostFaults.failScratchStream = true; }, OVERR_OK,
     OVERR_OK},
};

TEST_P(FaultSweep, HostServiceFailures) {
  const Prepared &fixture = prepared(GetParam());
  ASSERT_EQ(fixture.clean.openCode, OVERR_OK);
  b1run::Watchdog watchdog(std::chrono::seconds(60));
  const bool spans = fixture.volumes.size() > 1;
  for (const HostFault &fault : HOST_FAULTS) {
    watchdog.starting(fault.name);
    // Built anew for each row, so that one fault does not carry over into the next.
    RunFaults faults;
    fault.apply(faults);
    RunResult run = b1run::runArchive(fixture.volumes, faults);
    expectSoundRun(fixture.clean, run, STREAM_FAULT, fault.name);
    const int32_t open = spans ? fault.openVolumes : fault.openOneVolume;
    if (open >= 0) {
      EXPECT_EQ(run.openCode, open) << fault.name;
    }
  }
}

// Without a scratch stream a file either still extracts completely (from
// decoded blocks kept in memory) or fails with its own code, writing nothing.
TEST_P(FaultSweep, NoScratchStreamIsReportedPerFile) {
  const Prepared &fixture = prepared(GetParam());
  ASSERT_EQ(fixture.clean.openCode, OVERR_OK);
  RunFaults faults;
  faults.hostFaults.failScratchStream = true;
  RunResult run = b1run::runArchive(fixture.volumes, faults);
  ASSERT_EQ(run.openCode, OVERR_OK);
  // The full table is demanded here, stricter than STREAM_FAULT: a missing scratch stream may cost
  // single files but no listed entry.
  ASSERT_EQ(run.count, fixture.clean.count);
  for (int32_t i = 0; i < run.count; ++i) {
    SCOPED_TRACE(fixture.clean.listed[i].name);
    const b1run::Extracted &extracted = run.extracted[i];
    if (extracted.code == OVERR_OK) {
      EXPECT_TRUE(extracted.bytes == fixture.clean.extracted[i].bytes);
    } else {
      // Narrower than the sweep's list, which would also let OVERR_BAD_INPUT pass; the archive is
      // sound, so the code must point at the scratch stream.
      EXPECT_EQ(extracted.code, OVERR_NO_TEMP_STREAM);
      EXPECT_TRUE(extracted.bytes.empty());
    }
  }
}

// Runs every TEST_P above once for each fixture; a new row in FIXTURES joins all of them without
// further changes.
INSTANTIATE_TEST_SUITE_P(Archives, FaultSweep, ::testing::ValuesIn(FIXTURES), fixtureName);

}  // namespace
