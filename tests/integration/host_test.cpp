// The stand-in host itself: every other test relies on its accounting,
// its streams and its faults, so these check that they report the truth.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "stand_in_host.h"

namespace {

using b1host::AccountedAllocator;
using b1host::HostConfig;
using b1host::StandInHost;
using b1host::StreamFaults;

// Repeatable test bytes. The seed is spread by a multiplication first, so that neighbouring seeds
// start far apart; each byte is then bits 23 to 30 of the state.
std::string patternBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char &byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 23);
  }
  return bytes;
}

// Reads from the current position, without seeking, until a read gives zero or less. Short reads
// do not end it, so it also serves streams with a short-read fault. The closing empty read counts
// as a call: six bytes in pieces of two take four reads.
std::string readAll(InputStream *stream, int32_t piece) {
  std::string bytes;
  std::vector<char> buffer(static_cast<size_t>(piece));
  for (;;) {
    int32_t got = stream->read(stream, buffer.data(), piece);
    if (got <= 0) break;
    bytes.append(buffer.data(), static_cast<size_t>(got));
  }
  return bytes;
}

// A private folder under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  // The object's address and the running test's name keep folders of different tests apart. It
  // must be created inside a test, because current_test_info() is null elsewhere.
  TempFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("b1host-test-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    // The overload with an error code does not throw, which matters in a destructor; a folder that
    // cannot be removed is left behind without failing the test.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string &name) const { return (path_ / name).string(); }
  // Creates a file through the host's own output stream and returns its full path. The length goes
  // through int32_t, so the content must stay below 2 GiB. The stream is closed before it is
  // destroyed, and both the count and the close are checked.
  std::string write(const std::string &name, const std::string &bytes) const {
    std::string path = file(name);
    InputStream *out = b1host::newOutputFileStream(path);
    EXPECT_EQ(out->open(out), 1);
    EXPECT_EQ(out->write(out, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(out->close(out), 1);
    b1host::destroyStream(out);
    return path;
  }

 private:
  std::filesystem::path path_;
};

// ------------------------------------------------------------- allocator

TEST(AccountedAllocator, CountsBlocksBytesPeakAndCallsExactly) {
  AccountedAllocator allocator;
  HostAllocator *record = allocator.record();
  // The record carries the address of its allocator, which is how the plain function pointers can
  // find the account.
  EXPECT_EQ(record->reserved0, reinterpret_cast<B1Word>(&allocator));

  void *a = record->allocate(record, 100);
  // A request for zero bytes still gives a block of its own, counted as live, while adding nothing
  // to the bytes: 100 + 0 + 4000 = 4100.
  void *b = record->allocate(record, 0);
  void *c = record->allocate(record, 4000);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, b);
  EXPECT_EQ(allocator.stats().liveBlocks, 3u);
  EXPECT_EQ(allocator.stats().liveBytes, 4100u);
  record->release(record, c);
  record->release(record, nullptr);  // a no-op
  // With the 4000 bytes gone, 100 + 0 + 50 = 150 are live, while the peak stays at 4100. The null
  // release above is not counted, so one release call is expected.
  void *d = record->allocate(record, 50);
  EXPECT_EQ(allocator.stats().liveBlocks, 3u);
  EXPECT_EQ(allocator.stats().liveBytes, 150u);
  EXPECT_EQ(allocator.stats().peakBytes, 4100u);
  EXPECT_EQ(allocator.stats().allocateCalls, 4u);
  EXPECT_EQ(allocator.stats().releaseCalls, 1u);

  // The reset clears the call counts and restarts the peak at what is live now, 150, not at zero.
  // Live blocks are kept, so the three releases below bring the account to exactly zero.
  allocator.resetCounts();
  EXPECT_EQ(allocator.stats().allocateCalls, 0u);
  EXPECT_EQ(allocator.stats().peakBytes, 150u);
  for (void *block : {a, b, d}) record->release(record, block);
  EXPECT_EQ(allocator.stats().liveBlocks, 0u);
  EXPECT_EQ(allocator.stats().liveBytes, 0u);
  EXPECT_EQ(allocator.stats().releaseCalls, 3u);
}

// A nonzero fill makes code that wrongly relies on zeroed memory misbehave in tests, where a lucky
// zero would hide the mistake.
TEST(AccountedAllocator, FreshBlocksAreNotZeroed) {
  AccountedAllocator allocator;
  HostAllocator *record = allocator.record();
  auto *block = static_cast<unsigned char *>(record->allocate(record, 64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_NE(block[i], 0) << i;
  record->release(record, block);
}

// Each case gives the faults, the sizes asked for in order and which calls must return null. The
// fault values are the call to fail, whether later calls fail too, and the largest size allowed; 0
// and UINT64_MAX switch the first and the last off.
TEST(AccountedAllocator, RefusesAsConfigured) {
  struct Case {
    const char *name;
    b1host::AllocationFaults faults;
    std::vector<uint32_t> sizes;
    std::vector<bool> refused;
  };
  // The size limit is inclusive: 100 passes and 101 does not. In "both", call 2 is refused for its
  // 11 bytes and still counts, so the next call is number 3 and is refused by its position.
  const std::vector<Case> cases = {
      {"none", {}, {1, 2, 3}, {false, false, false}},
      {"second only", {2, false, UINT64_MAX}, {1, 2, 3, 4}, {false, true, false, false}},
      {"second on", {2, true, UINT64_MAX}, {1, 2, 3, 4}, {false, true, true, true}},
      {"first", {1, false, UINT64_MAX}, {8, 8}, {true, false}},
      {"above 100", {0, false, 100}, {100, 101, 0, 5000}, {false, true, false, true}},
      {"both", {3, false, 10}, {1, 11, 1, 1}, {false, true, true, false}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AccountedAllocator allocator;
    allocator.faults = c.faults;
    HostAllocator *record = allocator.record();
    std::vector<void *> blocks;
    uint64_t refused = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      void *block = record->allocate(record, c.sizes[i]);
      EXPECT_EQ(block == nullptr, c.refused[i]) << "call " << i + 1;
      if (block) blocks.push_back(block);
      refused += c.refused[i];
    }
    EXPECT_EQ(allocator.stats().refused, refused);
    // Refused calls are included here, whereas live blocks count only those that were given.
    EXPECT_EQ(allocator.stats().allocateCalls, c.sizes.size());
    EXPECT_EQ(allocator.stats().liveBlocks, blocks.size());
    for (void *block : blocks) record->release(record, block);
  }
}

// GoogleTest runs suites whose name ends in DeathTest before the others. Each death statement runs
// in a child process, so the abort leaves this process and its account untouched and the second
// check can follow.
TEST(AccountedAllocatorDeathTest, ReleasingAForeignOrFreedBlockAborts) {
  AccountedAllocator allocator;
  HostAllocator *record = allocator.record();
  void *block = record->allocate(record, 16);
  record->release(record, block);
  EXPECT_DEATH(record->release(record, block), "did not give");
  int local = 0;
  EXPECT_DEATH(record->release(record, &local), "did not give");
}

TEST(AccountedAllocator, BoundRecordsShareOneAccount) {
  StandInHost host(HostConfig{});
  HostAllocator *record = &host.context()->allocator;
  void *block = record->allocate(record, 32);
  EXPECT_EQ(host.allocator().stats().liveBytes, 32u);
  // Taken through the context's record and released through the allocator's own: both must lead to
  // one account, or the release would abort as foreign.
  host.allocator().record()->release(host.allocator().record(), block);
  EXPECT_EQ(host.allocator().stats().liveBlocks, 0u);

  b1host::CallContext call;
  HostAllocator *callRecord = call.get()->allocator;
  // A call context has an allocator of its own. This block goes back through the call's release,
  // and the host's count must stay at the single call made above.
  call.release(callRecord->allocate(callRecord, 7));
  EXPECT_EQ(call.allocator().stats().allocateCalls, 1u);
  EXPECT_EQ(call.allocator().stats().liveBlocks, 0u);
  EXPECT_EQ(host.allocator().stats().allocateCalls, 1u);  // the call's blocks are not the host's
}

// --------------------------------------------------------- scratch stream

TEST(ScratchStream, KeepsEveryByteAcrossTheMoveToAFileWithBoundedMemory) {
  struct Case {
    uint64_t memoryLimit;
    size_t total;
    size_t writePiece;
    int32_t readPiece;
  };
  // The limits are chosen around the move to a file. A total equal to the limit stays in memory;
  // with limit 1000 and writes of 7, the 143rd write would reach 1001 and forces the move; with
  // limit 0 the first write does.
  const std::vector<Case> cases = {
      {1 << 20, 1000, 100, 4096},                           // stays in memory
      {1 << 20, 1 << 20, 4096, 4096},                       // exactly at the limit
      {1000, 3000, 7, 1},                                   // tiny writes, byte reads
      {64 * 1024, 3 * 1024 * 1024, 4096, 4096},             // spills early, many buffer flushes
      {1 << 20, 5 * 1024 * 1024 + 3, 1 << 20, 300 * 1024},  // large writes and reads
      {0, 10, 10, 4},                                       // no memory at all
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.memoryLimit << " total " << c.total);
    InputStream *s = b1host::newScratchStream(c.memoryLimit);
    ASSERT_EQ(s->open(s), 1);
    std::string data = patternBytes(c.total, 1);
    for (size_t at = 0; at < data.size(); at += c.writePiece) {
      int32_t count = static_cast<int32_t>(std::min(c.writePiece, data.size() - at));
      ASSERT_EQ(s->write(s, data.data() + at, count), count);
      ASSERT_EQ(s->tell(s), static_cast<int64_t>(at) + count);
      // Checked after each write rather than at the end, so that a brief excess around the move
      // would be seen too.
      ASSERT_LE(b1host::scratchUsageOf(s)->memoryBytes, c.memoryLimit);
    }
    b1host::ScratchUsage usage = *b1host::scratchUsageOf(s);
    EXPECT_EQ(usage.size, c.total);
    // Strictly greater: filling the memory exactly does not spill. After a spill the memory part
    // must be given up entirely, leaving only a buffer of at most 1 MiB.
    EXPECT_EQ(usage.spilled, c.total > c.memoryLimit);
    if (usage.spilled) {
      EXPECT_EQ(usage.memoryBytes, 0u);
    }
    EXPECT_LE(usage.bufferBytes, 1u << 20);

    ASSERT_EQ(s->seek(s, 0, B1_SEEK_SET), 1);
    // The data is compared after the move, so bytes written before, during and after it must all
    // have landed in order.
    EXPECT_EQ(readAll(s, c.readPiece), data);
    char byte = 0;
    EXPECT_EQ(s->read(s, &byte, 1), 0);  // at the end
    b1host::destroyStream(s);
  }
}

TEST(ScratchStream, SeeksFromEachOriginAndAppendsWherever) {
  // The same steps run on both kinds of storage: 60 bytes fit within 1 MiB but exceed 16, so the
  // second round works on a spilled stream.
  for (uint64_t limit : {uint64_t(1) << 20, uint64_t(16)}) {
    SCOPED_TRACE(limit);
    InputStream *s = b1host::newScratchStream(limit);
    std::string data = patternBytes(100, 2);
    s->write(s, data.data(), 60);

    EXPECT_EQ(s->seek(s, 10, B1_SEEK_SET), 1);
    EXPECT_EQ(s->tell(s), 10);
    EXPECT_EQ(s->seek(s, 5, B1_SEEK_CUR), 1);
    EXPECT_EQ(s->tell(s), 15);
    // Twenty back from the end of 60 bytes is 40; the read of 8 then leaves the position at 48.
    EXPECT_EQ(s->seek(s, -20, B1_SEEK_END), 1);
    EXPECT_EQ(s->tell(s), 40);
    char piece[8];
    ASSERT_EQ(s->read(s, piece, 8), 8);
    EXPECT_EQ(std::string(piece, 8), data.substr(40, 8));

    // Writes go at the end, whatever the position; reads see them at once.
    EXPECT_EQ(s->seek(s, 0, B1_SEEK_SET), 1);
    // The position was 0, yet the 40 bytes must land behind the first 60, which moves the position
    // to 100.
    s->write(s, data.data() + 60, 40);
    EXPECT_EQ(s->tell(s), 100);
    EXPECT_EQ(s->seek(s, 55, B1_SEEK_SET), 1);
    // Bytes 55 to 62 straddle the join at 60 between the two writes, so a gap or an overlap there
    // would show.
    ASSERT_EQ(s->read(s, piece, 8), 8);
    EXPECT_EQ(std::string(piece, 8), data.substr(55, 8));

    // Refused seeks leave the position alone.
    EXPECT_EQ(s->seek(s, -1, B1_SEEK_SET), 0);
    // The stream holds 100 bytes, so -101 from its end would be before the start. The next line
    // tries an origin that is none of the three. The position must remain 63, where the read of 8
    // from 55 ended.
    EXPECT_EQ(s->seek(s, -101, B1_SEEK_END), 0);
    EXPECT_EQ(s->seek(s, 0, 3), 0);
    EXPECT_EQ(s->tell(s), 63);

    // Past the end: allowed, and reads there give nothing.
    EXPECT_EQ(s->seek(s, 10, B1_SEEK_END), 1);
    EXPECT_EQ(s->read(s, piece, 8), 0);
    b1host::destroyStream(s);
  }
}

// ----------------------------------------------------------- file streams

TEST(FileStream, ReadsSeeksAndTellsAcrossItsBuffer) {
  TempFolder folder;
  // 716813 bytes, an odd size, so that the last buffer is only partly filled.
  const std::string data = patternBytes(700 * 1024 + 13, 3);
  InputStream *s = b1host::newFileStream(folder.write("data.bin", data));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->open(s), 1);

  struct Step {
    int64_t seekTo;  // -1: read on from where the last step stopped
    int32_t count;
  };
  // The steps mix tiny, large and empty reads with jumps back and forth. The read of 8 at 262140
  // crosses the 256 KiB mark at 262144, and the read of 0 must give 0 and leave the position
  // alone.
  const std::vector<Step> steps = {
      {-1, 1},     {-1, 5}, {-1, 300 * 1024}, {-1, 4096},         {100, 10}, {-1, 600000},
      {262140, 8}, {0, 1},  {-1, 0},          {1000, 512 * 1024}, {-1, 1},
  };
  int64_t position = 0;
  for (const Step &step : steps) {
    if (step.seekTo >= 0) {
      ASSERT_EQ(s->seek(s, step.seekTo, B1_SEEK_SET), 1);
      position = step.seekTo;
    }
    std::string got(static_cast<size_t>(step.count), '\0');
    int32_t read = s->read(s, got.data(), step.count);
    // Capped by what is left of the file, so steps added later may run into its end.
    int64_t available = static_cast<int64_t>(data.size()) - position;
    ASSERT_EQ(read, std::min<int64_t>(step.count, available)) << "at " << position;
    ASSERT_EQ(got.substr(0, static_cast<size_t>(read)),
              data.substr(static_cast<size_t>(position), static_cast<size_t>(read)))
        << "at " << position;
    position += read;
    ASSERT_EQ(s->tell(s), position);
  }

  // Sequential reads of an odd size run across every buffer boundary.
  ASSERT_EQ(s->seek(s, 0, B1_SEEK_SET), 1);
  EXPECT_EQ(readAll(s, 4099), data);

  // Short read at the end, then nothing.
  ASSERT_EQ(s->seek(s, -10, B1_SEEK_END), 1);
  char tail[100];
  EXPECT_EQ(s->read(s, tail, 100), 10);
  EXPECT_EQ(std::string(tail, 10), data.substr(data.size() - 10));
  EXPECT_EQ(s->read(s, tail, 100), 0);
  EXPECT_EQ(s->seek(s, -3, B1_SEEK_CUR), 1);
  EXPECT_EQ(s->tell(s), static_cast<int64_t>(data.size()) - 3);
  EXPECT_EQ(s->seek(s, -1, B1_SEEK_SET), 0);

  const b1host::StreamStats &stats = *b1host::statsOf(s);
  // Read before the stream is destroyed, since the reference points at statistics that belong to
  // it.
  EXPECT_EQ(stats.openCalls, 1u);
  // The 11 steps, then 174 full reads of 4099 with one short and one empty read to finish, then
  // the two tail reads: 11 + 174 + 4 = 189. Empty reads count as calls.
  EXPECT_EQ(stats.readCalls, steps.size() + data.size() / 4099 + 4);
  b1host::destroyStream(s);

  // A missing input file already shows when the stream is made, not when it is opened.
  EXPECT_EQ(b1host::newFileStream(folder.file("missing.bin")), nullptr);
}

TEST(FileStream, ReachesOffsetsBeyondFourGiB) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a sparse file";
#else
  TempFolder folder;
  const std::string path = folder.file("large.bin");
  const int64_t far = (int64_t(1) << 32) + 12345;  // 4 GiB and a bit: no 32-bit wrap
  InputStream *out = b1host::newOutputFileStream(path);
  ASSERT_EQ(out->open(out), 1);
  ASSERT_EQ(out->write(out, "head", 4), 4);
  // Seeking beyond the end and writing leaves a hole, which file systems with sparse files store
  // without taking up 4 GiB.
  ASSERT_EQ(out->seek(out, far, B1_SEEK_SET), 1);
  ASSERT_EQ(out->write(out, "tail", 4), 4);
  ASSERT_EQ(out->close(out), 1);
  b1host::destroyStream(out);

  InputStream *in = b1host::newFileStream(path);
  ASSERT_NE(in, nullptr);
  // The file is far + 4 bytes long, so four back from its end must be exactly far. An offset cut
  // to 32 bits would give 12345 instead.
  ASSERT_EQ(in->seek(in, -4, B1_SEEK_END), 1);
  EXPECT_EQ(in->tell(in), far);
  char got[8] = {};
  EXPECT_EQ(in->read(in, got, 8), 4);
  EXPECT_EQ(std::string(got, 4), "tail");
  ASSERT_EQ(in->seek(in, 0, B1_SEEK_SET), 1);
  // Going back to the start shows that the tail did not wrap around and overwrite the head.
  EXPECT_EQ(in->read(in, got, 4), 4);
  EXPECT_EQ(std::string(got, 4), "head");
  b1host::destroyStream(in);
#endif
}

TEST(OutputFileStream, OpenTruncatesWritesFollowCloseFlushes) {
  TempFolder folder;
  const std::string path = folder.write("out.bin", std::string(5000, 'o'));
  InputStream *out = b1host::newOutputFileStream(path);
  ASSERT_EQ(out->open(out), 1);
  // 614500 bytes are 150 writes of 4096 and one of 100, which the smallest and largest write sizes
  // below must reflect.
  const std::string data = patternBytes(600 * 1024 + 100, 4);
  for (size_t at = 0; at < data.size(); at += 4096) {
    int32_t count = static_cast<int32_t>(std::min<size_t>(4096, data.size() - at));
    ASSERT_EQ(out->write(out, data.data() + at, count), count);
  }
  EXPECT_EQ(out->tell(out), static_cast<int64_t>(data.size()));
  // Closed before the file is read back, so buffered bytes have to be on disk by then. The
  // statistics remain readable until the stream is destroyed.
  EXPECT_EQ(out->close(out), 1);
  EXPECT_EQ(b1host::statsOf(out)->smallestWrite, static_cast<int32_t>(data.size() % 4096));
  EXPECT_EQ(b1host::statsOf(out)->largestWrite, 4096);
  EXPECT_EQ(b1host::statsOf(out)->bytesWritten, data.size());
  b1host::destroyStream(out);

  InputStream *in = b1host::newFileStream(path);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(readAll(in, 65536), data);
  b1host::destroyStream(in);

  // Unlike an input stream, an output stream is made even for an impossible path; the failure
  // comes from open, and a write afterwards takes nothing.
  InputStream *nowhere = b1host::newOutputFileStream(folder.file("no/such/folder/out.bin"));
  EXPECT_EQ(nowhere->open(nowhere), 0);
  EXPECT_EQ(nowhere->write(nowhere, "x", 1), 0);
  b1host::destroyStream(nowhere);
}

// ------------------------------------------------- memory-backed streams

TEST(CollectingStream, KeepsWritesInPlaceAndEmptiesOnOpen) {
  InputStream *s = b1host::newCollectingStream();
  ASSERT_EQ(s->open(s), 1);
  s->write(s, "hello world", 11);
  EXPECT_EQ(b1host::bytesOf(s), "hello world");
  // Writing six bytes at offset 6 replaces "world" and adds one byte, so the content grows from 11
  // to 12.
  ASSERT_EQ(s->seek(s, 6, B1_SEEK_SET), 1);
  s->write(s, "WORLD!", 6);
  EXPECT_EQ(b1host::bytesOf(s), "hello WORLD!");
  ASSERT_EQ(s->seek(s, 0, B1_SEEK_SET), 1);
  EXPECT_EQ(readAll(s, 5), "hello WORLD!");
  // Two past the end of 12 is 14; the byte written there makes the length 15, and the gap is
  // filled with zeros. The explicit length below is needed because the literal contains zero
  // bytes.
  EXPECT_EQ(s->seek(s, 2, B1_SEEK_END), 1);
  s->write(s, "?", 1);
  EXPECT_EQ(b1host::bytesOf(s), std::string("hello WORLD!\0\0?", 15));

  ASSERT_EQ(s->open(s), 1);  // a second extraction starts from nothing
  EXPECT_EQ(b1host::bytesOf(s), "");
  EXPECT_EQ(s->tell(s), 0);
  b1host::destroyStream(s);
}

TEST(MemoryAndNullStreams, ReadOnlyAndDiscarding) {
  InputStream *memory = b1host::newMemoryStream("abcdef");
  // The refused write must not move the position either, or the read that follows would not
  // deliver all six bytes.
  EXPECT_EQ(memory->write(memory, "x", 1), 0);
  EXPECT_EQ(readAll(memory, 4), "abcdef");
  EXPECT_EQ(memory->seek(memory, -2, B1_SEEK_END), 1);
  EXPECT_EQ(readAll(memory, 4), "ef");
  b1host::destroyStream(memory);

  InputStream *null = b1host::newNullStream();
  EXPECT_EQ(null->open(null), 1);
  EXPECT_EQ(null->write(null, "abc", 3), 3);
  EXPECT_EQ(null->write(null, "abcde", 5), 5);
  char byte;
  EXPECT_EQ(null->read(null, &byte, 1), 0);
  // Nothing is kept, but the position advances as for a real output: 3 + 5 = 8. Reads give
  // nothing.
  EXPECT_EQ(null->tell(null), 8);
  EXPECT_EQ(b1host::statsOf(null)->bytesWritten, 8u);
  EXPECT_EQ(b1host::statsOf(null)->smallestWrite, 3);
  EXPECT_EQ(b1host::statsOf(null)->largestWrite, 5);
  b1host::destroyStream(null);
}

TEST(Streams, ForeignRecordsAreNotTakenForOurs) {
  InputStream foreign{};
  EXPECT_EQ(b1host::statsOf(&foreign), nullptr);
  EXPECT_EQ(b1host::faultsOf(&foreign), nullptr);
  EXPECT_EQ(b1host::statsOf(nullptr), nullptr);
  EXPECT_FALSE(b1host::scratchUsageOf(&foreign).has_value());
  InputStream *memory = b1host::newMemoryStream("x");
  // A copy has the same contents, tag included, but lives at another address, so it must not be
  // recognised. This keeps the helpers from treating a copied record as the stream itself.
  InputStream copy = *memory;  // the tag names the record's own address
  EXPECT_EQ(b1host::statsOf(&copy), nullptr);
  // One of the host's own streams, but not a scratch stream, so it has no usage to report.
  EXPECT_FALSE(b1host::scratchUsageOf(memory).has_value());
  b1host::destroyStream(memory);
}

TEST(Streams, PinnedStreamOutlivesItsDestroyOperation) {
  InputStream *s = b1host::newMemoryStream("abc");
  // Once pinned, the record's destroy operation is only counted, so a test can look at a stream
  // after its user has destroyed it. The test must then free it with destroyStream.
  b1host::pinStream(s);
  s->destroy(s);
  s->destroy(s);
  EXPECT_EQ(b1host::statsOf(s)->destroyCalls, 2u);
  EXPECT_EQ(readAll(s, 2), "abc");
  b1host::destroyStream(s);
}

TEST(StreamFaults, ShapeWhatReadsOpenAndSeekGive) {
  struct Case {
    const char *name;
    StreamFaults faults;
    std::vector<int32_t> asked;
    std::vector<int32_t> given;
  };
  // The fault values are open fails, seek fails, first empty read, first short read and the short
  // count, where 0 switches a read fault off. The short count is a ceiling: asked for 1 with a
  // count of 2, the stream gives 1. Of 20 bytes, reads of 3, 3 and 30 give 3, 3 and 14.
  const std::vector<Case> cases = {
      {"none", {}, {3, 3, 30}, {3, 3, 14}},
      {"empty from 2", {false, false, 2, 0, 1}, {3, 3, 3}, {3, 0, 0}},
      {"short from 1", {false, false, 0, 1, 2}, {5, 1, 5, 30}, {2, 1, 2, 2}},
      {"short from 3, count 4", {false, false, 0, 3, 4}, {5, 5, 5, 5}, {5, 5, 4, 4}},
      {"empty wins over short", {false, false, 2, 1, 1}, {5, 5}, {1, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    InputStream *s = b1host::newMemoryStream("abcdefghijklmnopqrst");  // 20 bytes
    *b1host::faultsOf(s) = c.faults;
    std::string expected = "abcdefghijklmnopqrst", got;
    for (size_t i = 0; i < c.asked.size(); ++i) {
      std::string buffer(static_cast<size_t>(c.asked[i]), '\0');
      int32_t count = s->read(s, buffer.data(), c.asked[i]);
      EXPECT_EQ(count, c.given[i]) << "read " << i + 1;
      // Only the bytes reported as read are joined, so the comparison below shows that a short
      // read leaves the rest for the next one.
      got += buffer.substr(0, static_cast<size_t>(std::max(count, 0)));
    }
    EXPECT_EQ(got, expected.substr(0, got.size()));  // a short read loses nothing
    EXPECT_EQ(s->tell(s), static_cast<int64_t>(got.size()));
    b1host::destroyStream(s);
  }

  InputStream *s = b1host::newMemoryStream("abcdef");
  b1host::faultsOf(s)->failOpen = true;
  b1host::faultsOf(s)->failSeek = true;
  EXPECT_EQ(s->open(s), 0);
  EXPECT_EQ(s->seek(s, 3, B1_SEEK_SET), 0);
  EXPECT_EQ(s->tell(s), 0);
  // Refused calls are counted as well, and the refused seek leaves the position at 0.
  EXPECT_EQ(b1host::statsOf(s)->openCalls, 1u);
  EXPECT_EQ(b1host::statsOf(s)->seekCalls, 1u);
  b1host::destroyStream(s);
}

// ------------------------------------------------------------ the host

TEST(StandInHost, OpensVolumesFromMemoryFilesAndCountsThem) {
  HostConfig config;
  config.memoryFiles["a.part0002.b1"] = "second";
  StandInHost host(config);
  HostContext *context = host.context();
  // Set before the stream is asked for, so that the new stream carries these faults.
  host.faults.volumeStreamFaults.shortReadFrom = 1;
  host.faults.volumeStreamFaults.shortReadCount = 2;

  InputStream *second = context->openStream(context, "a.part0002.b1", "r");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(host.counts().volumeStreamsLive, 1u);
  EXPECT_EQ(readAll(second, 100), "second");  // in pieces of 2
  // Three reads of 2 bytes and the empty one that ends the loop.
  EXPECT_EQ(b1host::statsOf(second)->readCalls, 4u);
  EXPECT_EQ(context->openStream(context, "a.part0003.b1", "r"), nullptr);
  // The name exists, so the refusal is due to the mode: volumes are opened for reading only.
  EXPECT_EQ(context->openStream(context, "a.part0002.b1", "w"), nullptr);
  second->close(second);
  second->destroy(second);
  EXPECT_EQ(host.counts().volumeStreamsLive, 0u);

  host.faults.failOpenStream = true;
  EXPECT_EQ(context->openStream(context, "a.part0002.b1", "r"), nullptr);
  // Attempts are recorded in order whether or not they gave a stream, including the one refused by
  // the fault.
  EXPECT_EQ(host.counts().openedPaths,
            (std::vector<std::string>{"a.part0002.b1", "a.part0003.b1", "a.part0002.b1",
                                      "a.part0002.b1"}));
  EXPECT_EQ(host.counts().openedModes, (std::vector<std::string>{"r", "r", "w", "r"}));
}

TEST(StandInHost, OpensVolumeFilesWhenNoMemoryFilesAreGiven) {
  TempFolder folder;
  const std::string path = folder.write("v.part0002.b1", "on disk");
  // With no memory files configured, the path is looked up on disk instead.
  StandInHost host(HostConfig{});
  HostContext *context = host.context();
  InputStream *volume = context->openStream(context, path.c_str(), "r");
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(readAll(volume, 3), "on disk");
  volume->destroy(volume);
  EXPECT_EQ(context->openStream(context, folder.file("v.part0003.b1").c_str(), "r"), nullptr);
  EXPECT_EQ(host.counts().volumeStreamsLive, 0u);
}

TEST(StandInHost, GivesScratchStreamsOnlyForNullPathAndAppendMode) {
  HostConfig config;
  config.scratchMemoryLimit = 4;
  StandInHost host(config);
  HostContext *context = host.context();
  host.faults.scratchStreamFaults.emptyReadFrom = 2;

  InputStream *scratch = context->openStream(context, nullptr, "a+");
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(host.counts().scratchStreamsLive, 1u);
  scratch->write(scratch, "0123456789", 10);
  // Ten bytes against the configured limit of 4.
  EXPECT_TRUE(b1host::scratchUsageOf(scratch)->spilled);  // the configured limit applies
  scratch->seek(scratch, 0, B1_SEEK_SET);
  char piece[4];
  EXPECT_EQ(scratch->read(scratch, piece, 4), 4);
  EXPECT_EQ(scratch->read(scratch, piece, 4), 0);  // the configured fault applies
  // A null path alone is not enough; the mode must ask for appending, and a null mode is refused
  // without being read.
  EXPECT_EQ(context->openStream(context, nullptr, "r"), nullptr);
  EXPECT_EQ(context->openStream(context, nullptr, nullptr), nullptr);
  scratch->destroy(scratch);
  EXPECT_EQ(host.counts().scratchStreamsLive, 0u);

  host.faults.failScratchStream = true;
  EXPECT_EQ(context->openStream(context, nullptr, "a+"), nullptr);
  // Only streams really handed out are counted as made, although refused requests also appear
  // among the opened paths, with a null path recorded as "<scratch>".
  EXPECT_EQ(host.counts().scratchStreamsMade, 1u);
  EXPECT_EQ(host.counts().openedPaths.front(), "<scratch>");
}

TEST(StandInHost, FilePathIsTruncatedToItsField) {
  StandInHost host(HostConfig{});
  // Longer than the field: the copy must stop one short of its size to keep room for the
  // terminating zero.
  host.setFilePath(std::string(400, 'p'));
  EXPECT_EQ(std::strlen(host.context()->filePath), static_cast<size_t>(HOST_FILE_PATH_SIZE - 1));
  // A shorter path must replace the long one completely, with no remains of it behind the new end.
  host.setFilePath("x.part0001.b1");
  EXPECT_STREQ(host.context()->filePath, "x.part0001.b1");
}

TEST(StandInHost, LoadsLibrariesFromItsFolderByTheirWindowsNames) {
  HostConfig config;
  config.libraryFolder = b1host::executableFolder();
  StandInHost host(config);
  HostContext *context = host.context();

  void *handle = nullptr;
  ASSERT_EQ(context->loadLibrary(context, "dizir.dll", &handle), 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(context->getFunction(context, handle, B1_SUPPORT_FUNCTION_NAME), nullptr);
  EXPECT_EQ(context->getFunction(context, handle, "noSuchFunction"), nullptr);
  EXPECT_EQ(host.counts().librariesLoaded, 1);
  context->freeLibrary(context, handle);
  EXPECT_EQ(host.counts().librariesLoaded, 0);
  // The handle is no longer known, so the free is recorded as unknown and the count of loaded
  // libraries stays at 0 instead of going negative.
  context->freeLibrary(context, handle);  // a second free is caught, not passed on
  EXPECT_EQ(host.counts().unknownLibraryFrees, 1u);
  EXPECT_EQ(host.counts().librariesLoaded, 0);

  void *none = nullptr;
  EXPECT_EQ(context->loadLibrary(context, "nosuchlibrary.dll", &none), 0);
  EXPECT_EQ(context->loadLibrary(context, "dizir", &none), 0);  // the ".dll" is part of the name
  // Failed loads must leave the caller's handle as it was.
  EXPECT_EQ(none, nullptr);

  host.faults.failLoadLibrary = true;
  EXPECT_EQ(context->loadLibrary(context, "dizir.dll", &none), 0);
  host.faults.failLoadLibrary = false;
  // Loading works again here, so the null result below comes from the lookup fault alone.
  host.faults.failGetFunction = true;
  ASSERT_EQ(context->loadLibrary(context, "dizir.dll", &handle), 1);
  EXPECT_EQ(context->getFunction(context, handle, B1_SUPPORT_FUNCTION_NAME), nullptr);
  context->freeLibrary(context, handle);
  // Calls are counted whether they succeed or not: five loads, of which two succeed, three lookups
  // and three frees, the refused one included.
  EXPECT_EQ(host.counts().loadLibraryCalls, 5u);
  EXPECT_EQ(host.counts().getFunctionCalls, 3u);
  EXPECT_EQ(host.counts().freeLibraryCalls, 3u);
  EXPECT_EQ(host.counts().librariesLoaded, 0);
}

TEST(StandInHost, MapsLibraryNamesToThePlatform) {
#ifdef _WIN32
  EXPECT_EQ(b1host::platformLibraryName("dizir.dll"), "dizir.dll");
  EXPECT_EQ(b1host::moduleFileName(), "b1reader.dll");
#else
  // Only the exact lower-case ending ".dll" is translated; a name without it, or with ".DLL",
  // passes unchanged and so will normally not be found.
  EXPECT_EQ(b1host::platformLibraryName("dizir.dll"), "libdizir.so");
  EXPECT_EQ(b1host::platformLibraryName("dizir"), "dizir");
  EXPECT_EQ(b1host::platformLibraryName("dizir.DLL"), "dizir.DLL");
  EXPECT_EQ(b1host::moduleFileName(), "libb1reader.so");
#endif
}

TEST(LoadedModule, RefusesAMissingFileOrALibraryWithoutTheExport) {
  b1host::LoadedModule module;
  EXPECT_FALSE(module.load(b1host::executableFolder() + "/no-such-module.so"));
  EXPECT_FALSE(module.error().empty());
  EXPECT_FALSE(module.loaded());

  // A library that does exist but lacks the module's export. The load must fail with an error that
  // names the export, and leave the function table empty. The same object is reused, so a failed
  // load must not spoil the next attempt.
  std::string dizir = b1host::executableFolder() + "/" + b1host::platformLibraryName("dizir.dll");
  EXPECT_FALSE(module.load(dizir));
  EXPECT_NE(module.error().find(B1_EXPORT_NAME), std::string::npos) << module.error();
  EXPECT_EQ(module.table().openContainer, nullptr);
}

}  // namespace
