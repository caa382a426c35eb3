// The module's entry points as a host sees them: the export, the worked
// archives byte for byte, argument checks, the output protocol, and what
// opening and closing leave behind.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "b1reader.h"
#include "module_fixture.h"
#include "stand_in_host.h"

namespace {

// Builds each byte from two digits, so "6C" gives 6 * 16 + 12 = 108, the letter l. Spaces are
// skipped wherever they stand, and a single digit left at the end is dropped. Characters are not
// checked: what is neither a space nor a hex digit still goes through the arithmetic, so the
// literals must be well formed.
std::string fromHex(const char *hex) {
  std::string bytes;
  unsigned value = 0;
  int digits = 0;
  for (const char *c = hex; *c != '\0'; ++c) {
    if (*c == ' ') continue;
    // Setting bit 0x20 turns an upper-case letter into its lower-case form, so both cases of A to
    // F work. Digits sort before letters in ASCII, which is why one comparison with '9' tells them
    // apart.
    value = value * 16 + static_cast<unsigned>(*c <= '9' ? *c - '0' : (*c | 0x20) - 'a' + 10);
    if (++digits == 2) {
      bytes.push_back(static_cast<char>(value));
      value = 0;
      digits = 0;
    }
  }
  return bytes;
}

// Pads with zero bytes to the fixed 256, so the first block of a volume starts at offset 256. A
// text longer than that would be cut.
std::string headText(const char *text) {
  std::string head(text);
  head.resize(256, '\0');
  return head;
}

// The complete single-volume archive of 306 bytes: one file a, "hello".
std::string singleVolumeArchive() {
  // The pieces are 256 + 14 + 5 + 14 + 17 = 306 bytes. The catalog starts after the first three,
  // at 256 + 14 + 5 = 275, and the closing text repeats that number in "c:1/275/0". A change in
  // the length of an earlier piece must be carried into it. The space after \xFC also ends the
  // escape; without it the c would be read as another hex digit.
  return headText("b1:as v:1 n:1 t:1") + fromHex("02 18 04 02 01 02 61 01 0A 68 65 6C 6C 6F") +
         fromHex("00 00 00 00 00") + fromHex("02 18 02 02 80 04 00 02 01 02 61 01 0A 01") +
         "\xFC c:1/275/0 b1:ae";
}

// The two volumes x.part0001.b1 (282 bytes) and x.part0002.b1 (300 bytes):
// one file f, "hello world", running across both.
std::vector<std::string> twoVolumeArchive() {
  // The first block holds "hello " (6 bytes) and the second "world" (5). In the second volume the
  // catalog starts at 256 + 13 = 269, the number named in "c:2/269/0", where the leading 2 is the
  // volume.
  return {headText("b1:as v:1 n:1 t:1") +
              fromHex("02 1A 04 02 01 02 66 01 16 68 65 6C 6C 6F 20 00 00 00 00 00 01") + "b1:ve",
          headText("b1:vs v:1 n:2 t:1") + fromHex("02 0A 77 6F 72 6C 64 00 00 00 00 00 01") +
              fromHex("02 18 02 02 80 04 00 02 01 02 66 01 16 01") + "\xFC c:2/269/0 b1:ae"};
}

// Guards the hand-written bytes themselves. A slip in a literal shows up here first, rather than
// as a puzzling failure in the tests that open these archives.
TEST(WorkedArchives, HaveTheDocumentedSizes) {
  EXPECT_EQ(singleVolumeArchive().size(), 306u);
  EXPECT_EQ(twoVolumeArchive()[0].size(), 282u);
  EXPECT_EQ(twoVolumeArchive()[1].size(), 300u);
}

// The table is filled with a known pattern before the call, so a slot that the entry point skips
// keeps the pattern and can be told from one that it writes.
TEST(Export, WritesFiveSlotsAndLeavesTheFifthWord) {
  b1test::ModuleFixture m;
  ASSERT_TRUE(m.ready()) << m.error();
  ContainerReaderInterface table;
  std::memset(&table, 0xA5, sizeof table);
  const B1Word untouched = table.fifthSlot;
  EXPECT_EQ(m.module.entry()(&table), &table);
  EXPECT_EQ(table.fifthSlot, untouched);
  EXPECT_EQ(table.openContainer, m.api().openContainer);
  EXPECT_EQ(table.closeContainer, m.api().closeContainer);
  EXPECT_EQ(table.getContainerInfo, m.api().getContainerInfo);
  EXPECT_EQ(table.getEntryInfo, m.api().getEntryInfo);
  EXPECT_EQ(table.extractEntry, m.api().extractEntry);
  for (void *slot : {reinterpret_cast<void *>(table.openContainer),
                     reinterpret_cast<void *>(table.closeContainer),
                     reinterpret_cast<void *>(table.getContainerInfo),
                     reinterpret_cast<void *>(table.getEntryInfo),
                     reinterpret_cast<void *>(table.extractEntry)}) {
    EXPECT_NE(slot, nullptr);
    EXPECT_NE(reinterpret_cast<uintptr_t>(slot), untouched);
  }
  // Calling the entry point over a filled copy must change no byte, so the exported addresses are
  // the same on each call and the fifth word is again left alone.
  ContainerReaderInterface again = table;
  m.module.entry()(&again);
  EXPECT_EQ(std::memcmp(&again, &table, sizeof table), 0);
  EXPECT_EQ(m.host.allocator().stats().allocateCalls, 0u);
}

// What one listed entry must look like. parent and children are positions in the same listing, and
// a parent of -1 means that the entry is at the top level.
struct ExpectedEntry {
  std::string name;
  int32_t kind;
  uint32_t size;
  uint32_t flags;
  int32_t parent;
  std::vector<int32_t> children;
};

// One row of the parameterised test. flags go to the open call, fileIndex is the entry to extract,
// and writes and largestWrite pin how the data reaches the output, not just its content.
struct WorkedCase {
  const char *label;
  bool twoVolumes;
  uint32_t flags;
  std::vector<ExpectedEntry> entries;
  int32_t fileIndex;
  std::string data;
  uint64_t writes;
  int32_t largestWrite;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WorkedCase. Failures then show the label instead of a dump of the object.
void PrintTo(const WorkedCase &c, std::ostream *os) {
  *os << c.label;
}

class WorkedArchive : public testing::TestWithParam<WorkedCase> {};

// Runs one archive through its whole life: open, list, extract twice, extract at the edges of the
// index range, close. The stages share one context, so each also checks that the earlier ones left
// it usable.
TEST_P(WorkedArchive, ListsAndExtractsAsDocumented) {
  const WorkedCase &c = GetParam();
  b1test::ModuleFixture m;
  ASSERT_TRUE(m.ready()) << m.error();
  const std::vector<std::string> volumes =
      c.twoVolumes ? twoVolumeArchive() : std::vector<std::string>{singleVolumeArchive()};
  const auto opened = m.openArchive(volumes, c.twoVolumes ? "x.part0001.b1" : "", c.flags);
  ASSERT_EQ(opened.error, OVERR_OK);
  if (c.twoVolumes) {
    // Fatal, because the next lines index the first element. The first recorded path is already
    // part0002: the fixture hands over the first volume itself, and the module asks the host for
    // the next one under a name derived from "x.part0001.b1".
    ASSERT_GE(m.host.counts().openedPaths.size(), 1u);
    EXPECT_EQ(m.host.counts().openedPaths[0], "x.part0002.b1");
    EXPECT_EQ(m.host.counts().openedModes[0], "r");
  } else {
    EXPECT_TRUE(m.host.counts().openedPaths.empty());
  }

  const auto listing = m.listEntries(opened.context);
  // Fatal, because the loop uses the same index in both lists and a longer listing would read past
  // the expected entries.
  ASSERT_EQ(listing.size(), c.entries.size());
  for (size_t k = 0; k < listing.size(); ++k) {
    SCOPED_TRACE(k);
    const ExpectedEntry &want = c.entries[k];
    EXPECT_EQ(listing[k].code, OVERR_OK);
    EXPECT_EQ(listing[k].name, want.name);
    EXPECT_EQ(listing[k].kind, want.kind);
    EXPECT_EQ(listing[k].size, want.size);
    EXPECT_EQ(listing[k].flags, want.flags);
    EXPECT_EQ(listing[k].parent, want.parent);
    EXPECT_EQ(listing[k].children, want.children);
  }

  // The second pass must give the same bytes and the same counts as the first, which fails if an
  // extraction leaves a read position or other state behind in the context.
  for (int pass = 0; pass < 2; ++pass) {
    const auto out = m.extractToString(opened.context, c.fileIndex);
    EXPECT_EQ(out.code, OVERR_OK);
    EXPECT_EQ(out.bytes, c.data);
    EXPECT_EQ(out.stats.writeCalls, c.writes);
    EXPECT_EQ(out.stats.largestWrite, c.largestWrite);
    EXPECT_EQ(out.stats.openCalls, 1u);
    EXPECT_EQ(out.stats.closeCalls, 1u);
  }
  if (c.flags & ROOT_ENTRY_FLAG) {
    // The "root/" pseudo-entry: opened, rewound, closed, nothing written.
    const auto root = m.extractToString(opened.context, 0);
    EXPECT_EQ(root.code, OVERR_OK);
    EXPECT_EQ(root.stats.writeCalls, 0u);
    EXPECT_EQ(root.stats.openCalls, 1u);
    EXPECT_EQ(root.stats.seekCalls, 1u);
    EXPECT_EQ(root.stats.closeCalls, 1u);
  }
  // Beyond the last entry: nothing written, still closed.
  const auto beyond = m.extractToString(opened.context, static_cast<int32_t>(c.entries.size()));
  // An index equal to the number of entries is accepted and yields nothing, unlike a negative
  // index, which the argument tests below expect to be refused with OVERR_BAD_ARGUMENT.
  EXPECT_EQ(beyond.code, OVERR_OK);
  EXPECT_EQ(beyond.stats.writeCalls, 0u);
  EXPECT_EQ(beyond.stats.closeCalls, 1u);

  m.closeArchive(opened.context);
  EXPECT_EQ(m.leftovers(), "");
  // Compares the two counters instead of fixing a number, so each load must be paired with a free
  // however many loads the module makes.
  EXPECT_EQ(m.host.counts().freeLibraryCalls, m.host.counts().loadLibraryCalls);
}

// With ROOT_ENTRY_FLAG this folder takes index 0 and moves the file to index 1. That is why
// children holds 1 here, and why the root cases below use a fileIndex of 1, a parent of 0 and a
// "root/" prefix on the name.
const ExpectedEntry kRoot1{"root/", INFO_KIND_FOLDER, 0, 0, -1, {1}};

// The two-volume rows expect 2 writes with a largest of 6 because each block arrives as its own
// write: "hello " with 6 bytes, then "world" with 5, together the listed size of 11. The labels
// become part of the test names, so they must be unique and consist of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkedArchive,
    testing::Values(WorkedCase{"single",
                               false,
                               0,
                               {{"a", INFO_KIND_FILE, 5, INFO_FLAG_FILE, -1, {}}},
                               0,
                               "hello",
                               1,
                               5},
                    WorkedCase{"singleRoot",
                               false,
                               ROOT_ENTRY_FLAG,
                               {kRoot1, {"root/a", INFO_KIND_FILE, 5, INFO_FLAG_FILE, 0, {}}},
                               1,
                               "hello",
                               1,
                               5},
                    WorkedCase{"twoVolumes",
                               true,
                               0,
                               {{"f", INFO_KIND_FILE, 11, INFO_FLAG_FILE, -1, {}}},
                               0,
                               "hello world",
                               2,
                               6},
                    WorkedCase{"twoVolumesRoot",
                               true,
                               ROOT_ENTRY_FLAG,
                               {kRoot1, {"root/f", INFO_KIND_FILE, 11, INFO_FLAG_FILE, 0, {}}},
                               1,
                               "hello world",
                               2,
                               6}),
    [](const testing::TestParamInfo<WorkedCase> &info) { return info.param.label; });

// ------------------------------------------------------------------ checks

class OpenedWorkedArchive : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can use
  // opened.context without checking it again.
  void SetUp() override {
    ASSERT_TRUE(m.ready()) << m.error();
    opened = m.openArchive({singleVolumeArchive()});
    ASSERT_EQ(opened.error, OVERR_OK);
  }
  b1test::ModuleFixture m;
  b1test::OpenedArchive opened;
};

TEST_F(OpenedWorkedArchive, InformationCallsRefuseMissingArgumentsWithoutWriting) {
  ContainerInfo info;
  // The fill pattern makes a stray write visible: after the three refused calls the record is
  // compared byte for byte with a copy taken now.
  std::memset(&info, 0xCD, sizeof info);
  const ContainerInfo untouched = info;
  EXPECT_EQ(m.api().getContainerInfo(nullptr, &info, &info), OVERR_BAD_ARGUMENT);
  EXPECT_EQ(m.api().getContainerInfo(opened.context, nullptr, &info), OVERR_BAD_ARGUMENT);
  EXPECT_EQ(m.api().getContainerInfo(opened.context, &info, nullptr), OVERR_BAD_ARGUMENT);
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);

  // Present but empty, which separates "no call context" from "a call context without an
  // allocator". Both must be refused.
  HostCallContext noAllocator{};
  struct Case {
    ReaderContext *context;
    int32_t index;
    bool record;
    HostCallContext *call;
  };
  // Each row spoils a single argument and keeps the others valid, so a refusal can be put down to
  // that argument.
  for (const Case &c :
       {Case{nullptr, 0, true, m.call.get()}, Case{opened.context, 0, false, m.call.get()},
        Case{opened.context, -1, true, m.call.get()}, Case{opened.context, 0, true, nullptr},
        Case{opened.context, 0, true, &noAllocator}}) {
    EntryInfo entry;
    std::memset(&entry, 0xCD, sizeof entry);
    const EntryInfo before = entry;
    EXPECT_EQ(m.api().getEntryInfo(c.context, c.index, c.record ? &entry : nullptr, c.call),
              OVERR_BAD_ARGUMENT);
    EXPECT_EQ(std::memcmp(&entry, &before, sizeof entry), 0);
  }
  // The refusals must come before memory is requested for the entry's name.
  EXPECT_EQ(m.call.allocator().stats().allocateCalls, 0u);
}

TEST_F(OpenedWorkedArchive, ExtractionRefusesMissingArgumentsBeforeTouchingTheOutput) {
  HostCallContext noAllocator{};
  InputStream *output = b1host::newCollectingStream();
  struct Case {
    ReaderContext *context;
    int32_t index;
    InputStream *output;
    HostCallContext *call;
  };
  // The rows share one output stream, so its counters add up over the whole loop. The row with a
  // null output cannot contribute to them.
  for (const Case &c :
       {Case{nullptr, 0, output, m.call.get()}, Case{opened.context, -1, output, m.call.get()},
        Case{opened.context, 0, nullptr, m.call.get()}, Case{opened.context, 0, output, nullptr},
        Case{opened.context, 0, output, &noAllocator}}) {
    EXPECT_EQ(m.api().extractEntry(c.context, c.index, c.output, 0, c.call, 0), OVERR_BAD_ARGUMENT);
  }
  const b1host::StreamStats &stats = *b1host::statsOf(output);
  // The counters are unsigned, so a sum of zero means that each of them is zero. Even the close
  // call is absent: on a bad argument the output stays entirely with the caller.
  EXPECT_EQ(stats.openCalls + stats.seekCalls + stats.writeCalls + stats.closeCalls, 0u);
  b1host::destroyStream(output);
}

// Pins the order in which the output is prepared. open comes before seek, and both have been
// called by the time a missing write or close leads to the refusal, hence the counts 1 and 1 in
// those rows.
TEST_F(OpenedWorkedArchive, ExtractionNeedsAnOutputThatOpensAndRewinds) {
  enum Fault { FailOpen, FailSeek, NoOpen, NoSeek, NoWrite, NoClose };
  struct Case {
    Fault fault;
    uint64_t opens;
    uint64_t seeks;
  };
  for (const Case &c : {Case{FailOpen, 1, 0}, Case{FailSeek, 1, 1}, Case{NoOpen, 0, 0},
                        Case{NoSeek, 1, 0}, Case{NoWrite, 1, 1}, Case{NoClose, 1, 1}}) {
    SCOPED_TRACE(c.fault);
    // A new stream for each row keeps the counters and the removed function pointers of one row
    // out of the next.
    InputStream *output = b1host::newCollectingStream();
    b1host::faultsOf(output)->failOpen = c.fault == FailOpen;
    b1host::faultsOf(output)->failSeek = c.fault == FailSeek;
    if (c.fault == NoOpen) output->open = nullptr;
    if (c.fault == NoSeek) output->seek = nullptr;
    if (c.fault == NoWrite) output->write = nullptr;
    if (c.fault == NoClose) output->close = nullptr;
    EXPECT_EQ(m.api().extractEntry(opened.context, 0, output, 0, m.call.get(), 0), OVERR_GENERAL);
    const b1host::StreamStats &stats = *b1host::statsOf(output);
    EXPECT_EQ(stats.openCalls, c.opens);
    EXPECT_EQ(stats.seekCalls, c.seeks);
    EXPECT_EQ(stats.writeCalls, 0u);
    // No close is expected in any row, even where open succeeded. This differs from the scratch
    // stream failure tested below, where the output has passed these checks and is closed.
    EXPECT_EQ(stats.closeCalls, 0u);
    b1host::destroyStream(output);
  }
  // The scratch stream is requested after the output has been accepted, so none may have been made
  // in any of the six rows.
  EXPECT_EQ(m.host.counts().scratchStreamsMade, 0u);
}

TEST_F(OpenedWorkedArchive, NoScratchStreamGives15AndStillClosesTheOutput) {
  m.host.faults.failScratchStream = true;
  const auto out = m.extractToString(opened.context, 0);
  EXPECT_EQ(out.code, OVERR_NO_TEMP_STREAM);
  EXPECT_EQ(out.stats.writeCalls, 0u);
  EXPECT_EQ(out.stats.closeCalls, 1u);
  m.host.faults.failScratchStream = false;
  // With the fault removed the same context extracts normally, so the failed attempt must not have
  // spoiled it.
  EXPECT_EQ(m.extractToString(opened.context, 0).bytes, "hello");
}

TEST_F(OpenedWorkedArchive, RefusedNameMemoryGives2) {
  // Refuses the first request made to the allocator of the call context. This is not the host's
  // allocator, which the open tests below make fail.
  m.call.allocator().faults.failNth = 1;
  const auto entry = m.entryInfo(opened.context, 0);
  EXPECT_EQ(entry.code, OVERR_NO_MEMORY);
  EXPECT_FALSE(entry.hasName);
  EXPECT_EQ(entry.parent, -1);
}

// ------------------------------------------------------------ open, close

TEST(OpenFailures, LeaveNothingBehind) {
  enum Fault { NoLibrary, NoFunction, NoInput, NoContextMemory };
  struct Case {
    Fault fault;
    int32_t error;
    uint64_t loads;
    uint64_t lookups;
    uint64_t frees;
  };
  // The counts show the order of the steps in opening. Context memory comes first, since its
  // refusal leaves all counters at 0; then the library is loaded and its function looked up; a
  // null input is reported after that, with 1 load, 1 lookup and 1 free. A load that failed has
  // nothing to free, so that row expects 0 frees.
  for (const Case &c :
       {Case{NoLibrary, OVERR_NO_SUPPORT_LIBRARY, 1, 0, 0},
        Case{NoFunction, OVERR_NO_SUPPORT_LIBRARY, 1, 1, 1},
        Case{NoInput, OVERR_BAD_INPUT, 1, 1, 1}, Case{NoContextMemory, OVERR_NO_MEMORY, 0, 0, 0}}) {
    SCOPED_TRACE(c.fault);
    b1test::ModuleFixture m;
    ASSERT_TRUE(m.ready()) << m.error();
    m.host.faults.failLoadLibrary = c.fault == NoLibrary;
    m.host.faults.failGetFunction = c.fault == NoFunction;
    if (c.fault == NoContextMemory) m.host.allocator().faults.failNth = 1;
    const auto opened =
        c.fault == NoInput ? m.openInput(nullptr) : m.openArchive({singleVolumeArchive()});
    EXPECT_EQ(opened.error, c.error);
    EXPECT_EQ(opened.context, nullptr);
    EXPECT_EQ(m.host.counts().loadLibraryCalls, c.loads);
    EXPECT_EQ(m.host.counts().getFunctionCalls, c.lookups);
    EXPECT_EQ(m.host.counts().freeLibraryCalls, c.frees);
    EXPECT_EQ(m.leftovers(), "");
  }
}

// Moves the refusal one allocation further on each round, so every allocation made while opening
// gets its turn as the one that fails, for one volume and for two.
TEST(OpenFailures, EveryRefusedAllocationLeavesNothingBehind) {
  for (bool twoVolumes : {false, true}) {
    // Has no upper bound on purpose. The loop ends with the first round in which nothing was
    // refused, meaning that nth has gone past the number of allocations made.
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "two volumes " << twoVolumes << ", allocation " << nth);
      b1test::ModuleFixture m;
      ASSERT_TRUE(m.ready()) << m.error();
      m.host.allocator().faults.failNth = nth;
      const auto opened = twoVolumes ? m.openArchive(twoVolumeArchive(), "x.part0001.b1")
                                     : m.openArchive({singleVolumeArchive()});
      // Context and error must agree: a null context comes with an error, and a context comes with
      // OVERR_OK. A refusal need not make the open fail, so the context is closed below whenever
      // there is one.
      EXPECT_EQ(opened.context == nullptr, opened.error != OVERR_OK);
      // Read before closing, so that it speaks of the open alone.
      const bool refused = m.host.allocator().stats().refused > 0;
      if (opened.context != nullptr) m.closeArchive(opened.context);
      EXPECT_EQ(m.leftovers(), "");
      EXPECT_EQ(m.host.counts().freeLibraryCalls, m.host.counts().loadLibraryCalls);
      if (!refused) break;
    }
  }
}

TEST(Close, NullContextCallsNothing) {
  b1test::ModuleFixture m;
  ASSERT_TRUE(m.ready()) << m.error();
  m.api().closeContainer(nullptr);
  EXPECT_EQ(m.host.allocator().stats().releaseCalls, 0u);
  EXPECT_EQ(m.host.counts().freeLibraryCalls, 0u);
}

// Opens two volumes and extracts across both, yet expects a single load: the library belongs to
// the context, not to a volume or an extraction, and is released when the context is closed.
TEST(Close, FreesTheLibraryAndTheContextOnce) {
  b1test::ModuleFixture m;
  ASSERT_TRUE(m.ready()) << m.error();
  const auto opened = m.openArchive(twoVolumeArchive(), "x.part0001.b1");
  ASSERT_EQ(opened.error, OVERR_OK);
  EXPECT_EQ(m.host.counts().librariesLoaded, 1);
  EXPECT_EQ(m.extractToString(opened.context, 0).bytes, "hello world");
  m.closeArchive(opened.context);
  EXPECT_EQ(m.host.counts().loadLibraryCalls, 1u);
  EXPECT_EQ(m.host.counts().freeLibraryCalls, 1u);
  EXPECT_EQ(m.leftovers(), "");
}

}  // namespace
