// Decompression bombs: a few KiB of LZMA that expand to 64 MiB of zeros,
// once as an entry's data and once as the catalog. Extracting the entry
// must deliver every byte with the host allocator's peak bounded by the
// block buffers and the dictionary, not by the entry; the catalog must be
// parsed within a bound linear in its decoded size, or refused when the
// host gives less memory than it needs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "b1writer.h"
#include "module_fixture.h"
#include "run_archive.h"

namespace {

namespace w = b1writer;

constexpr uint32_t DICTIONARY = 1u << 20;
constexpr uint64_t BOMB_SIZE = 64u << 20;
constexpr uint64_t SLACK = 4u << 20;
// The most the module keeps of a decoded block: its prefix of 8 MiB, and
// three fixed buffers of 256 KiB.
constexpr uint64_t DECODED_KEPT_PEAK = (8u << 20) + (768u << 10);

// An extraction output that checks every byte is zero and counts them.
struct ZeroCheckingOutput {
  InputStream record{};
  uint64_t written = 0;
  uint64_t nonZero = 0;
  int32_t largestWrite = 0;
};

ZeroCheckingOutput *zerosOf(InputStream *stream) {
  return reinterpret_cast<ZeroCheckingOutput *>(stream);
}

int32_t B1_CALL zeroOpen(InputStream *) {
  return 1;
}
int32_t B1_CALL zeroRead(InputStream *, void *, int32_t) {
  return 0;
}
int32_t B1_CALL zeroWrite(InputStream *stream, const void *bytes, int32_t count) {
  ZeroCheckingOutput *output = zerosOf(stream);
  const auto *data = static_cast<const uint8_t *>(bytes);
  for (int32_t i = 0; i < count; ++i) output->nonZero += data[i] != 0;
  output->written += static_cast<uint64_t>(count);
  output->largestWrite = std::max(output->largestWrite, count);
  return count;
}
int32_t B1_CALL zeroSeek(InputStream *, int64_t, int32_t) {
  return 1;
}
int64_t B1_CALL zeroTell(InputStream *stream) {
  return static_cast<int64_t>(zerosOf(stream)->written);
}
int32_t B1_CALL zeroClose(InputStream *) {
  return 1;
}
void B1_CALL zeroDestroy(InputStream *) {}

void initZeroOutput(ZeroCheckingOutput &output) {
  output.record.open = zeroOpen;
  output.record.read = zeroRead;
  output.record.write = zeroWrite;
  output.record.seek = zeroSeek;
  output.record.tell = zeroTell;
  output.record.close = zeroClose;
  output.record.destroy = zeroDestroy;
}

// One volume: `dataBlock` at offset 256, then a stored catalog of
// `records`, then the trailer naming the catalog.
std::string volumeWith(const std::string &dataBlock, const std::string &records,
                       int32_t catalogMethod = 1) {
  std::string volume = w::head(true, 1, 1) + dataBlock;
  const size_t catalogAt = volume.size();
  volume += w::catalogBlock(catalogMethod, records);
  volume += w::trailer(true, "c:1/" + std::to_string(catalogAt) + "/0");
  return volume;
}

// One file of BOMB_SIZE zeros in a single LZMA block.
const std::string &entryBomb() {
  static const std::string volume = [] {
    std::string data = w::fileDataRecord(1, w::NULL_NUMBER, "zeros.bin", BOMB_SIZE);
    data.resize(data.size() + BOMB_SIZE, '\0');
    return volumeWith(
        w::dataBlock(2, w::lzmaCompress(data, DICTIONARY, false, 1)),
        w::fileRecord(1, 256, 0, 1, w::NULL_NUMBER, "zeros.bin", BOMB_SIZE) + w::nullNumber());
  }();
  return volume;
}

// One stored file, then a catalog whose LZMA block expands to BOMB_SIZE
// bytes: the file's record, the end of the catalog, zeros after it.
const std::string &catalogBomb() {
  static const std::string volume = [] {
    std::string records = w::fileRecord(1, 256, 0, 1, w::NULL_NUMBER, "a", 5) + w::nullNumber();
    records.resize(BOMB_SIZE, '\0');
    return volumeWith(w::dataBlock(1, w::fileDataRecord(1, w::NULL_NUMBER, "a", 5) + "hello"),
                      w::lzmaCompress(records, DICTIONARY, false, 1), 2);
  }();
  return volume;
}

// The bomb opened through the built module, with an optional cap on the
// host allocator's requests.
struct OpenedBomb {
  b1test::ModuleFixture m;
  b1test::OpenedArchive opened;

  explicit OpenedBomb(const std::string &volume, uint64_t allocationCap = UINT64_MAX) {
    m.host.allocator().faults.failAbove = allocationCap;
    opened = m.openArchive({volume}, "bomb.b1");
  }
  ~OpenedBomb() {
    if (opened.context != nullptr) m.closeArchive(opened.context);
    EXPECT_EQ(m.leftovers(), "");
  }
  uint64_t peak() const { return m.host.allocator().stats().peakBytes; }
};

TEST(DecompressionBomb, EntryExpandsWithinTheDictionaryAndBlockBuffers) {
  const std::string &volume = entryBomb();
  ASSERT_LT(volume.size() * 1000, BOMB_SIZE) << "not a bomb: " << volume.size() << " bytes";

  OpenedBomb bomb(volume);
  ASSERT_TRUE(bomb.m.ready()) << bomb.m.error();
  ASSERT_EQ(bomb.opened.error, OVERR_OK);
  ASSERT_EQ(bomb.m.entryCount(bomb.opened.context), 1);
  bomb.m.host.allocator().resetCounts();
  ZeroCheckingOutput output;
  initZeroOutput(output);
  EXPECT_EQ(
      bomb.m.api().extractEntry(bomb.opened.context, 0, &output.record, 0, bomb.m.call.get(), 0),
      OVERR_OK);
  EXPECT_EQ(output.written, BOMB_SIZE);
  EXPECT_EQ(output.nonZero, 0u);
  EXPECT_LE(output.largestWrite, OUTPUT_WRITE_MAX);
  const uint64_t peak = bomb.peak();
  std::printf("entry bomb: %zu archive bytes -> %llu bytes, host allocator peak %llu bytes\n",
              volume.size(), static_cast<unsigned long long>(output.written),
              static_cast<unsigned long long>(peak));
  // Whatever the block decodes to, the module keeps at most its prefix.
  EXPECT_LT(peak, DECODED_KEPT_PEAK + 2 * DICTIONARY + SLACK);
}

// Parsed: the one file is listed and extracts. Refused: the open fails, or
// it succeeds with nothing listed.
void expectParsedOrRefused(OpenedBomb &bomb) {
  ASSERT_TRUE(bomb.m.ready()) << bomb.m.error();
  if (bomb.opened.error != OVERR_OK) {
    EXPECT_TRUE(
        b1run::isOneOf(bomb.opened.error, {OVERR_NO_MEMORY, OVERR_BAD_INPUT, OVERR_GENERAL}))
        << bomb.opened.error;
    return;
  }
  const int32_t count = bomb.m.entryCount(bomb.opened.context);
  ASSERT_TRUE(count == 0 || count == 1) << count;
  if (count == 0) return;
  b1test::Extraction extraction = bomb.m.extractToString(bomb.opened.context, 0);
  EXPECT_EQ(extraction.code, OVERR_OK);
  EXPECT_EQ(extraction.bytes, "hello");
}

TEST(DecompressionBomb, CatalogIsParsedWithinALinearBound) {
  const std::string &volume = catalogBomb();
  ASSERT_LT(volume.size() * 1000, BOMB_SIZE) << "not a bomb: " << volume.size() << " bytes";
  OpenedBomb bomb(volume);
  const uint64_t peak = bomb.peak();
  std::printf("catalog bomb: %zu archive bytes, host allocator peak %llu bytes while opening\n",
              volume.size(), static_cast<unsigned long long>(peak));
  EXPECT_LT(peak, 3 * BOMB_SIZE + 2 * DICTIONARY + SLACK);
  expectParsedOrRefused(bomb);
}

TEST(DecompressionBomb, CatalogStaysWithinAnAllocationCap) {
  constexpr uint64_t CAP = 16u << 20;
  OpenedBomb bomb(catalogBomb(), CAP);
  const uint64_t peak = bomb.peak();
  EXPECT_LT(peak, 2 * CAP + 2 * DICTIONARY + SLACK);
  expectParsedOrRefused(bomb);
}

}  // namespace
