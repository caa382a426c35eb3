// The archive writer: exact bytes of known archives, the number encoding,
// and every mode read back block by block with the LZMA SDK's decoder.
#include <LzmaDec.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "b1writer.h"

namespace {

using b1writer::Compression;
using b1writer::InputEntry;
using b1writer::LzmaStreams;
using b1writer::Options;

// What Cursor::number() returns for the null number; as a parent it means the entry is at the top
// level.
constexpr int32_t NULL_VALUE = 0x7FFFFFFF;

// Turns pairs of hex digits into bytes, skipping spaces between them: "0A 68" gives two bytes, 10
// and 104.
std::string hex(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// A head fills exactly 256 bytes, padded with zeros, which is why the first block of a volume is
// at offset 256.
std::string headText(const std::string &text) {
  std::string out = text;
  out.resize(256, '\0');
  return out;
}

// ------------------------------------------------------------ exact bytes

TEST(WriterBytes, SingleVolumeArchiveWithoutRunEnd) {
  Options options;
  options.compression = Compression::Stored;
  options.endRunWithNull = false;
  std::vector<std::string> volumes =
      b1writer::writeArchiveToMemory({{"a", false, 0, {}, "hello"}}, options);
  // The block takes 19 bytes: method 1 (02), stored size 12 (18), a 7-byte data record, "hello",
  // then a zero number and four zero bytes. So the catalog starts at 256 + 19 = 275, the offset in
  // the trailer. No 01 stands between them because endRunWithNull is off.
  std::string expected = headText("b1:as v:1 n:1 t:1") +
                         hex("02 18 04 02 01 02 61 01 0A 68 65 6C 6C 6F 00 00 00 00 00") +
                         hex("02 18 02 02 80 04 00 02 01 02 61 01 0A 01") + hex("FC") +
                         " c:1/275/0 b1:ae";
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(expected.size(), 306u);
  EXPECT_EQ(volumes[0], expected);
}

// The cut falls after "hello ", and the second volume's block holds just "world" with no record of
// its own. The catalog still points at volume 1, offset 256, where the record is. Its own offset
// is 256 for the head, 12 for the block and 1 for the run end: 269.
std::vector<std::string> twoVolumeExpected() {
  std::string first = headText("b1:as v:1 n:1 t:1") +
                      hex("02 1A 04 02 01 02 66 01 16 68 65 6C 6C 6F 20 00 00 00 00 00") +
                      hex("01") + "b1:ve";
  std::string second = headText("b1:vs v:1 n:2 t:1") + hex("02 0A 77 6F 72 6C 64 00 00 00 00 00") +
                       hex("01") + hex("02 18 02 02 80 04 00 02 01 02 66 01 16 01") + hex("FC") +
                       " c:2/269/0 b1:ae";
  return {first, second};
}

Options twoVolumeOptions() {
  Options options;
  options.compression = Compression::Stored;
  options.blockSize = 13;    // the 7-byte record and "hello "
  options.volumeSize = 282;  // room for one block, the run end and "b1:ve"
  return options;
}

TEST(WriterBytes, FileSpanningTwoVolumes) {
  std::vector<std::string> expected = twoVolumeExpected();
  EXPECT_EQ(expected[0].size(), 282u);
  EXPECT_EQ(expected[1].size(), 300u);
  std::vector<std::string> volumes =
      b1writer::writeArchiveToMemory({{"f", false, 0, {}, "hello world"}}, twoVolumeOptions());
  EXPECT_EQ(volumes, expected);
}

std::string readFile(const std::filesystem::path &path) {
  // Binary mode matters on Windows, where text mode would change line-end bytes and stop at 0x1A.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WriterBytes, PartFilesAreNamedAfterTheArchive) {
  // The random suffix keeps test processes that run at the same time out of each other's folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("b1writer_parts_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  auto output = b1writer::fileOutput((dir / "x.b1").string(), true);
  b1writer::Result result =
      b1writer::writeArchive({{"f", false, 0, {}, "hello world"}}, twoVolumeOptions(), *output);
  ASSERT_TRUE(result.ok) << result.error;
  std::vector<std::string> expectedPaths = {(dir / "x.part0001.b1").string(),
                                            (dir / "x.part0002.b1").string()};
  EXPECT_EQ(result.volumes, 2);
  EXPECT_EQ(result.volumePaths, expectedPaths);
  std::vector<std::string> expected = twoVolumeExpected();
  EXPECT_EQ(readFile(expectedPaths[0]), expected[0]);
  EXPECT_EQ(readFile(expectedPaths[1]), expected[1]);
  std::filesystem::remove_all(dir);
}

TEST(WriterBytes, NumberEncoding) {
  struct Case {
    int64_t value;
    const char *bytes;
  };
  // The lowest bit of the first byte is the sign, the next six are the low magnitude bits and the
  // top bit says more follows, seven bits a byte. 300 is 4 * 64 + 44: 44 shifted left once with
  // the top bit set is D8, then 04. So 63 is the last value to fit one byte.
  const Case cases[] = {
      {0, "00"},
      {1, "02"},
      {-1, "03"},
      {63, "7E"},
      {-63, "7F"},
      {64, "80 01"},
      {-64, "81 01"},
      {300, "D8 04"},
      {int64_t{1} << 13, "80 80 01"},
      {int64_t{1} << 31, "80 80 80 80 10"},
      {INT64_MAX, "FE FF FF FF FF FF FF FF FF 01"},
      {INT64_MIN, "81 80 80 80 80 80 80 80 80 02"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(b1writer::encodeNumber(c.value), hex(c.bytes)) << c.value;
  }
  // The null number is a negative zero: sign bit set, magnitude zero. A plain zero is 00, so the
  // two stay distinct.
  EXPECT_EQ(b1writer::nullNumber(), hex("01"));
}

TEST(WriterBytes, HeadTrailerAndStrings) {
  EXPECT_EQ(b1writer::head(false, 3, 7, "x:1"), headText("b1:vs v:1 n:3 t:7 x:1"));
  EXPECT_EQ(b1writer::trailer(false), "b1:ve");
  EXPECT_EQ(b1writer::trailer(true, "c:1/812/0"), hex("FC") + " c:1/812/0 b1:ae");
  EXPECT_EQ(b1writer::encodeString("docs"), hex("08 64 6F 63 73"));
  EXPECT_EQ(b1writer::encodeString(""), hex("00"));
  // The fields are type 3, three zeros where a file has its pointer, id 1, a null parent, the
  // name, and a closing null. A file record goes on after that null with its size, which a folder
  // lacks.
  EXPECT_EQ(b1writer::folderRecord(1, b1writer::NULL_NUMBER, "docs"),
            hex("06 00 00 00 02 01 08 64 6F 63 73 01"));
  EXPECT_EQ(b1writer::fileRecord(1, 300, 0, 2, 1, "a.txt", 5),
            hex("02 02 D8 04 00 04 02 0A 61 2E 74 78 74 01 0A"));
}

// ------------------------------------------------------------- read back

// Reads numbers, strings and blocks of written volumes the way the reader
// does, with the SDK's decoder and the reader's decoding loop.
struct Cursor {
  // A pointer and not a reference, so that a Cursor can be assigned anew when extract() moves to
  // the next volume. The string must outlive the cursor.
  const std::string *text;
  size_t pos;

  Cursor(const std::string &bytes, size_t start) : text(&bytes), pos(start) {}
  const std::string &bytes() const { return *text; }
  bool more() const { return pos < bytes().size(); }

  int64_t number() {
    if (!more()) throw std::runtime_error("number past the end");
    uint8_t b = static_cast<uint8_t>(bytes()[pos++]);
    bool negative = b & 1;
    // Six bits here and seven from each later byte, so the shifts run 6, 13, 20 and so on. For D8
    // 04, the first byte gives 44 and the second adds 4 << 6, making 300.
    uint64_t magnitude = (b >> 1) & 0x3F;
    int shift = 6;
    while (b & 0x80) {
      if (!more()) throw std::runtime_error("number cut short");
      b = static_cast<uint8_t>(bytes()[pos++]);
      // Shifting a 64-bit value by 64 or more is undefined, so the bits of overlong numbers are
      // dropped while their bytes are still consumed.
      if (shift < 64) magnitude |= static_cast<uint64_t>(b & 0x7F) << shift;
      shift += 7;
    }
    // A written 0x7FFFFFFF comes back as the same value as null, so callers can't tell these two
    // apart.
    if (negative && magnitude == 0) return NULL_VALUE;
    // Negating while still unsigned keeps INT64_MIN well defined, as its magnitude of 2^63 has no
    // positive int64_t.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  }
  std::string string() {
    int64_t length = number();
    // The length is held against the bytes left, not added to pos, so a huge one can't overflow
    // the test. number() has just succeeded, so pos is at most the size and the subtraction
    // doesn't wrap.
    if (length < 0 || static_cast<uint64_t>(length) > bytes().size() - pos) {
      throw std::runtime_error("string past the end");
    }
    std::string out = bytes().substr(pos, static_cast<size_t>(length));
    pos += static_cast<size_t>(length);
    return out;
  }
  std::string take(size_t count) {
    // A negative stored size arrives here as a huge size_t after the caller's cast and is refused
    // by this same comparison.
    if (count > bytes().size() - pos) throw std::runtime_error("block past the end");
    std::string out = bytes().substr(pos, count);
    pos += count;
    return out;
  }
};

void *testAlloc(void *, size_t size) {
  return size ? std::malloc(size) : nullptr;
}
void testFree(void *, void *address) {
  std::free(address);
}
ISzAlloc testAllocator = {testAlloc, testFree};

// The reader's loop: an output buffer of 8x the stored size, calls until the
// block's input is used up. With `drain`, also calls without input while the
// buffer comes back full, taking output that would otherwise come with the
// next block.
class BlockDecoder {
 public:
  // LzmaDec_Construct clears the state's pointers, so the destructor's LzmaDec_Free is valid even
  // when no LZMA block was ever decoded.
  explicit BlockDecoder(bool drain = false) : drain_(drain) { LzmaDec_Construct(&state_); }
  ~BlockDecoder() { LzmaDec_Free(&state_, &testAllocator); }

  std::string decode(int64_t method, const std::string &stored) {
    // Stored blocks leave the LZMA state, and `calls`, as the block before left them.
    if (method == 1) return stored;
    if (method != 2 && method != 3) throw std::runtime_error("unknown block method");
    size_t start = 0;
    // Method 2 opens a new stream: five property bytes, then data. Method 3 has no properties and
    // carries on with the dictionary and coder state of the previous block, so blocks of one
    // stream must be decoded in order by the same decoder.
    if (method == 2) {
      if (stored.size() < 5) throw std::runtime_error("LZMA block without properties");
      if (LzmaDec_Allocate(&state_, reinterpret_cast<const Byte *>(stored.data()), 5,
                           &testAllocator) != SZ_OK) {
        throw std::runtime_error("bad LZMA properties");
      }
      LzmaDec_Init(&state_);
      ready_ = true;
      start = 5;
    }
    if (!ready_) throw std::runtime_error("continued block before any LZMA block");
    // At least one byte, so that an empty block still has a valid buffer address to pass on.
    std::vector<Byte> buffer(std::max<size_t>(8 * stored.size(), 1));
    std::string out;
    size_t remaining = stored.size() - start;
    calls = 0;
    bool full = false;
    do {
      ++calls;
      // Both sizes go in as room and come back as amounts used, so they are set afresh for each
      // call. A block of 100 stored bytes gets at most 800 bytes of output a call.
      SizeT produced = 8 * stored.size();
      SizeT taken = remaining;
      ELzmaStatus status;
      SRes res = LzmaDec_DecodeToBuf(&state_, buffer.data(), &produced,
                                     reinterpret_cast<const Byte *>(stored.data()) + start, &taken,
                                     LZMA_FINISH_ANY, &status);
      if (res != SZ_OK) throw std::runtime_error("LZMA data error");
      out.append(reinterpret_cast<char *>(buffer.data()), produced);
      full = produced == 8 * stored.size();
      start += taken;
      remaining -= taken;
      // After an end mark the state takes no more data until it is initialised again; the
      // properties stay as they were.
      if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
        LzmaDec_Init(&state_);
      } else if (produced == 0 && taken == 0 && remaining > 0) {
        throw std::runtime_error("LZMA block makes no progress");
      }
    } while (remaining > 0 || (drain_ && full && stored.size() > 0));
    return out;
  }

  int calls = 0;  // decoder calls of the last block

 private:
  CLzmaDec state_;
  bool ready_ = false;
  bool drain_;
};

// One catalog record. `type` is 1 for a file and 3 for a folder, `volume` counts from 1,
// `blockOffset` is a position in the volume and `recordOffset` one in the block's decoded bytes.
// `size` stays 0 for folders.
struct ReadEntry {
  int64_t type = 0;
  int64_t volume = 0, blockOffset = 0, recordOffset = 0;
  int64_t id = 0, parent = 0;
  std::string name;
  int64_t size = 0;
};

class ArchiveReader {
 public:
  explicit ArchiveReader(const std::vector<std::string> &volumes) : volumes_(volumes) {
    // The frames come first because readCatalog() relies on the last volume ending in its
    // five-byte marker.
    for (size_t i = 0; i < volumes.size(); ++i) checkFrame(i);
    readCatalog();
  }

  std::vector<ReadEntry> entries;
  int64_t catalogMethod = 0;

  std::string path(const ReadEntry &entry) const {
    std::string out = entry.name;
    int64_t parent = entry.parent;
    // Walks up through the parents, putting each name in front: "tiny", "sub/tiny",
    // "docs/sub/tiny". The guard ends the walk after 100 steps if parents form a ring.
    for (int guard = 0; parent != NULL_VALUE && guard < 100; ++guard) {
      auto found = std::find_if(entries.begin(), entries.end(),
                                [&](const ReadEntry &e) { return e.id == parent; });
      if (found == entries.end()) throw std::runtime_error("parent missing");
      out = found->name + "/" + out;
      parent = found->parent;
    }
    return out;
  }

  // A file's bytes, from its data record on through the following blocks
  // and volumes, as an extraction reads them.
  std::string extract(const ReadEntry &entry) {
    size_t volume = static_cast<size_t>(entry.volume - 1);
    Cursor at{volumes_.at(volume), static_cast<size_t>(entry.blockOffset)};
    std::string data;
    bool first = true;
    for (;;) {
      // The first block is read even for an empty file, whose data record must still be there and
      // match the catalog.
      while (first || data.size() < static_cast<size_t>(entry.size)) {
        int64_t method = at.number();
        // The run of blocks in this volume is over; the rest of the file, if any, starts the next
        // volume.
        if (method == NULL_VALUE) break;
        int64_t storedSize = at.number();
        std::string decoded = decoder_.decode(method, at.take(static_cast<size_t>(storedSize)));
        // A number and four bytes follow each data block's stored bytes. They are stepped over so
        // that the next number() lands on a method; the catalog block has no such tail.
        at.number();
        at.take(4);
        if (first) {
          data = afterRecord(decoded, entry);
          first = false;
        } else {
          data += decoded;
        }
      }
      if (data.size() >= static_cast<size_t>(entry.size)) break;
      // `first` still set means that the pointer led to a run end and not to a block, so later
      // volumes are not tried.
      if (first || ++volume >= volumes_.size()) throw std::runtime_error("data runs out");
      at = Cursor{volumes_[volume], 256};
    }
    // The last block may also hold the records and data of files that follow, so the surplus is
    // cut off.
    return data.substr(0, static_cast<size_t>(entry.size));
  }

 private:
  void checkFrame(size_t index) {
    const std::string &v = volumes_[index];
    std::string expectedStart =
        (index == 0 ? "b1:as v:1 n:" : "b1:vs v:1 n:") + std::to_string(index + 1) + " t:";
    if (v.compare(0, expectedStart.size(), expectedStart) != 0) {
      throw std::runtime_error("bad head");
    }
    bool last = index + 1 == volumes_.size();
    // 261 is the head plus a five-byte marker. The size test must come first, or size() - 5 could
    // wrap on a short volume.
    if (v.size() < 261 || v.substr(v.size() - 5) != (last ? "b1:ae" : "b1:ve")) {
      throw std::runtime_error("bad end marker");
    }
  }

  void readCatalog() {
    const std::string &last = volumes_.back();
    size_t window = last.size() > 1024 ? last.size() - 1024 : 0;
    // The fields follow the last 0xFC byte, which has to lie within the final 1024 bytes of the
    // volume.
    size_t mark = last.rfind('\xFC');
    if (mark == std::string::npos || mark < window) throw std::runtime_error("no fields");
    // Takes what lies between the mark and the end marker. In the 306-byte archive above, the mark
    // is at 289, so the length is 306 - 5 - 289 - 1 = 11, the text " c:1/275/0 ". checkFrame() has
    // shown that the last five bytes hold no 0xFC, so the length can't go below zero.
    std::string fields = last.substr(mark + 1, last.size() - 5 - mark - 1);
    int volume = 0, offset = 0, record = 0;
    if (std::sscanf(fields.c_str(), " c:%d/%d/%d ", &volume, &offset, &record) != 3) {
      throw std::runtime_error("no catalog location");
    }
    Cursor at{volumes_.at(static_cast<size_t>(volume - 1)), static_cast<size_t>(offset)};
    int64_t method = at.number();
    int64_t storedSize = at.number();
    std::string records = decoder_.decode(method, at.take(static_cast<size_t>(storedSize)));
    // The catalog is decoded into one buffer of 8x its stored size.
    if (method != 1 && decoder_.calls != 1) throw std::runtime_error("catalog needs more calls");
    catalogMethod = method;
    Cursor c{records, 0};
    for (;;) {
      ReadEntry e;
      e.type = c.number();
      // A null in place of a type ends the catalog.
      if (e.type == NULL_VALUE) break;
      e.volume = c.number();
      e.blockOffset = c.number();
      e.recordOffset = c.number();
      e.id = c.number();
      e.parent = c.number();
      e.name = c.string();
      if (c.number() != NULL_VALUE) throw std::runtime_error("unexpected tagged field");
      // Reading a size for a folder would swallow the next record's type.
      if (e.type == 1) e.size = c.number();
      entries.push_back(e);
    }
    if (c.more()) throw std::runtime_error("bytes after the catalog's end");
  }

  // The data record must lie wholly in the block's decoded bytes and name
  // the catalog's file.
  static std::string afterRecord(const std::string &decoded, const ReadEntry &entry) {
    if (static_cast<size_t>(entry.recordOffset) >= decoded.size()) {
      throw std::runtime_error("record offset past the block");
    }
    Cursor c{decoded, static_cast<size_t>(entry.recordOffset)};
    // The calls consume the record field by field, and || runs them from left to right, so their
    // order is the record's layout. A data record has type 2 where the catalog has 1. Once all
    // match, the cursor stands on the file's first byte.
    if (c.number() != 2 || c.number() != entry.id || c.number() != entry.parent ||
        c.string() != entry.name || c.number() != NULL_VALUE || c.number() != entry.size) {
      throw std::runtime_error("data record does not match the catalog");
    }
    return decoded.substr(c.pos);
  }

  // A reference, so the volumes must outlive the reader.
  const std::vector<std::string> &volumes_;
  BlockDecoder decoder_;
};

// Every data block of every volume decoded in order, one decoder for all:
// how a solid archive is read front to back.
class SequentialReader {
 public:
  explicit SequentialReader(const std::vector<std::string> &volumes, bool drain = false) {
    BlockDecoder decoder(drain);
    for (size_t v = 0; v < volumes.size(); ++v) {
      Cursor at{volumes[v], 256};
      // Leaves the volume only at a null method, so the archive must be written with its run ends;
      // without one, the catalog would be read as another data block.
      for (;;) {
        size_t offset = at.pos;
        int64_t method = at.number();
        if (method == NULL_VALUE) break;
        int64_t storedSize = at.number();
        // Noted before decoding, so it is the place in content_ where this block's output begins.
        // Volumes count from 1 here, as they do in the catalog.
        starts_[{v + 1, offset}] = content_.size();
        content_ += decoder.decode(method, at.take(static_cast<size_t>(storedSize)));
        at.number();
        at.take(4);
      }
    }
  }

  // The file's bytes after its data record, which must lie in the block
  // its pointer names.
  std::string file(const ReadEntry &entry) const {
    auto block =
        starts_.find({static_cast<size_t>(entry.volume), static_cast<size_t>(entry.blockOffset)});
    if (block == starts_.end()) throw std::runtime_error("no block at the record pointer");
    // The map sorts by volume and then offset, which is the order of decoding, so the next entry's
    // start is this block's end.
    auto next = std::next(block);
    size_t end = next == starts_.end() ? content_.size() : next->second;
    size_t record = block->second + static_cast<size_t>(entry.recordOffset);
    Cursor c{content_, record};
    if (c.number() != 2 || c.number() != entry.id || c.number() != entry.parent ||
        c.string() != entry.name || c.number() != NULL_VALUE || c.number() != entry.size) {
      throw std::runtime_error("data record does not match the catalog");
    }
    // The record may end exactly at the block's end, but not beyond it. The file's data has no
    // such limit, since content_ runs on across blocks and volumes.
    if (record >= end || c.pos > end) throw std::runtime_error("record not within its block");
    return content_.substr(c.pos, static_cast<size_t>(entry.size));
  }

 private:
  std::map<std::pair<size_t, size_t>, size_t> starts_;  // (volume, offset) -> start
  std::string content_;
};

// The standard fixes the mt19937 sequence, so a seed gives the same bytes on every platform.
std::string randomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char &c : out) c = static_cast<char>(random());
  return out;
}

// Line numbers repeat after 97 lines, which gives LZMA long matches; the last line is cut to the
// exact size.
std::string text(size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) out += "line " + std::to_string(i % 97) + " of text\n";
  out.resize(size);
  return out;
}

// No entry names "docs" or "docs/sub", so the writer has to make those folders from the paths,
// while "spare" is an explicit folder with nothing in it. The 200000 zeros pack far beyond
// eightfold, which takes the decoding loop through many full buffers.
std::vector<InputEntry> mixedEntries() {
  return {
      {"readme.txt", false, 0, {}, text(5000)},
      {"docs/empty", false, 0, {}, ""},
      {"docs/zeros.bin", false, 0, {}, std::string(200000, '\0')},
      {"docs/sub/noise.bin", false, 0, {}, randomBytes(3000, 7)},
      {"docs/sub/tiny", false, 0, {}, "x"},
      {"spare", true, 0, {}, ""},
      {"docs/sub/more.txt", false, 0, {}, text(20000).substr(300)},
  };
}

struct ModeCase {
  const char *name;
  Compression compression;
  LzmaStreams streams;
  uint32_t blockSize;
  uint64_t volumeSize;
  bool endMarker;
  Compression catalog;
};

class WriterRoundTrip : public testing::TestWithParam<ModeCase> {};

TEST_P(WriterRoundTrip, EveryFileReadsBack) {
  const ModeCase &mode = GetParam();
  Options options;
  options.compression = mode.compression;
  options.streams = mode.streams;
  options.blockSize = mode.blockSize;
  options.volumeSize = mode.volumeSize;
  options.endMarker = mode.endMarker;
  options.catalogCompression = mode.catalog;
  options.dictSize = 1u << 16;
  std::vector<InputEntry> input = mixedEntries();
  std::vector<std::string> volumes;
  auto output = b1writer::memoryOutput(&volumes);
  b1writer::Result result = b1writer::writeArchive(input, options, *output);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.volumes, static_cast<int32_t>(volumes.size()));
  // Holds all volumes but the last to the limit; the last one also carries the catalog. A limit of
  // 0 skips the check.
  for (size_t i = 0; i + 1 < volumes.size() && mode.volumeSize > 0; ++i) {
    EXPECT_LE(volumes[i].size(), mode.volumeSize) << "volume " << i + 1;
  }

  ArchiveReader reader(volumes);
  EXPECT_EQ(reader.catalogMethod, mode.catalog == Compression::Lzma ? 2 : 1);
  std::map<std::string, std::string> files;
  std::vector<std::string> folders;
  for (size_t i = 0; i < reader.entries.size(); ++i) {
    // Ids count from 1 in catalog order, folders and files together.
    EXPECT_EQ(reader.entries[i].id, static_cast<int64_t>(i + 1));
    if (reader.entries[i].type == 3) folders.push_back(reader.path(reader.entries[i]));
  }
  EXPECT_EQ(folders, (std::vector<std::string>{"docs", "docs/sub", "spare"}));
  // Read front to back, by a reader that stops at each block's last input
  // byte and by one that drains the decoder first: both find every record
  // where its pointer says. Files of archives whose streams are not solid
  // are also read one by one, last first.
  SequentialReader sequential(volumes);
  SequentialReader draining(volumes, true);
  std::map<std::string, std::string> inOrder;
  for (const ReadEntry &e : reader.entries) {
    if (e.type != 1) continue;
    inOrder[reader.path(e)] = sequential.file(e);
    EXPECT_EQ(draining.file(e), inOrder[reader.path(e)]) << reader.path(e);
  }
  // In a solid archive a file's block may continue a stream begun by earlier files, so it can't be
  // decoded from its own pointer. Elsewhere, going last to first shows that no file depends on
  // decoder state left by the one before it.
  bool solid = mode.compression == Compression::Lzma && mode.streams == LzmaStreams::Solid;
  for (auto e = reader.entries.rbegin(); e != reader.entries.rend() && !solid; ++e) {
    if (e->type == 1) files[reader.path(*e)] = reader.extract(*e);
  }
  for (const InputEntry &entry : input) {
    if (entry.folder) continue;
    EXPECT_EQ(inOrder[entry.path], entry.data) << entry.path;
    if (!solid) {
      EXPECT_EQ(files[entry.path], entry.data) << entry.path;
    }
  }
}

const ModeCase modeCases[] = {
    {"StoredOneVolume", Compression::Stored, LzmaStreams::PerFile, 4096, 0, false,
     Compression::Stored},
    {"StoredSmallBlocks", Compression::Stored, LzmaStreams::PerFile, 10, 0, false,
     Compression::Stored},
    {"StoredVolumes", Compression::Stored, LzmaStreams::PerFile, 1000, 3000, false,
     Compression::Lzma},
    {"PerFileBigBlocks", Compression::Lzma, LzmaStreams::PerFile, 1 << 20, 0, false,
     Compression::Stored},
    {"PerFileSmallBlocks", Compression::Lzma, LzmaStreams::PerFile, 7, 0, false,
     Compression::Stored},
    {"PerFileVolumes", Compression::Lzma, LzmaStreams::PerFile, 100, 1500, false,
     Compression::Lzma},
    {"PerFileEndMarker", Compression::Lzma, LzmaStreams::PerFile, 50, 0, true, Compression::Stored},
    {"SolidBigBlocks", Compression::Lzma, LzmaStreams::Solid, 1 << 20, 0, false,
     Compression::Stored},
    {"SolidSmallBlocks", Compression::Lzma, LzmaStreams::Solid, 6, 0, false, Compression::Stored},
    {"SolidVolumes", Compression::Lzma, LzmaStreams::Solid, 64, 1000, false, Compression::Lzma},
    {"SolidEndMarker", Compression::Lzma, LzmaStreams::Solid, 33, 700, true, Compression::Stored},
    {"PerBlockOneVolume", Compression::Lzma, LzmaStreams::PerBlock, 4096, 0, false,
     Compression::Stored},
    {"PerBlockSmallBlocks", Compression::Lzma, LzmaStreams::PerBlock, 100, 0, false,
     Compression::Stored},
    {"PerBlockVolumes", Compression::Lzma, LzmaStreams::PerBlock, 2000, 2500, true,
     Compression::Lzma},
};

INSTANTIATE_TEST_SUITE_P(Modes, WriterRoundTrip, testing::ValuesIn(modeCases),
                         [](const testing::TestParamInfo<ModeCase> &info) {
                           // These become part of the test names, so they must be unique and hold
                           // only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------- edge cases

TEST(WriterEdges, CatalogPackingMoreThanEightfoldStaysStored) {
  std::vector<InputEntry> input;
  // Ten names used forty times each pack far better than eightfold. The reader gives a catalog one
  // buffer of 8 times its stored size, so a compressed one would not fit, and the writer must
  // store it although LZMA was asked for.
  for (int i = 0; i < 400; ++i) {
    input.push_back({"folder/a_rather_long_and_repetitive_file_name_" + std::to_string(i % 10),
                     false,
                     0,
                     {},
                     ""});
  }
  Options options;
  options.catalogCompression = Compression::Lzma;
  std::vector<std::string> volumes = b1writer::writeArchiveToMemory(input, options);
  ASSERT_EQ(volumes.size(), 1u);
  ArchiveReader reader(volumes);
  EXPECT_EQ(reader.catalogMethod, 1);
  // 400 files and their one folder: entries with equal paths are kept apart, not merged.
  EXPECT_EQ(reader.entries.size(), 401u);
}

TEST(WriterEdges, FieldMarkInBlockBytesDoesNotBecomeTrailerFields) {
  // Volume 1 ends in block bytes holding 0xFC and a catalog field.
  std::string data = std::string(40, 'a') + "\xFC c:1/256/0 " + std::string(40, 'b');
  Options options;
  options.compression = Compression::Stored;
  // The record takes 8 bytes, as a size of 92 needs two, so the first block holds 72 bytes of
  // data, the false field among them. The volume is then 256 + 88 + 7 = 351 bytes, and the
  // remaining 20 bytes of data don't fit under 360.
  options.blockSize = 80;
  options.volumeSize = 360;
  std::vector<std::string> volumes =
      b1writer::writeArchiveToMemory({{"f", false, 0, {}, data}}, options);
  ASSERT_EQ(volumes.size(), 2u);
  const std::string &first = volumes[0];
  // An extra, empty mark follows the run end, so a search back from the end meets it before the
  // one in the data. The volume in FileSpanningTwoVolumes, with no such byte, ends in 01 alone.
  EXPECT_EQ(first.substr(first.size() - 7), hex("01 FC") + "b1:ve");
  ArchiveReader reader(volumes);
  ASSERT_EQ(reader.entries.size(), 1u);
  EXPECT_EQ(reader.extract(reader.entries[0]), data);
}

TEST(WriterEdges, SourceFilesStreamInPieces) {
  constexpr size_t size = 300 * 1000 + 17;
  auto makeSource = [](uint32_t seed) {
    // Copies of the returned function share their progress and generator through these pointers. A
    // source can thus be read through once, and each pass of the loop below makes new ones.
    auto produced = std::make_shared<size_t>(0);
    auto random = std::make_shared<std::mt19937>(seed);
    return [=](uint8_t *buffer, size_t capacity) -> size_t {
      // Hands out at most 777 bytes a call, often less than the room offered, and 0 once all are
      // given; the writer must keep asking.
      size_t n = std::min<size_t>({capacity, size - *produced, 777});
      // Four equally likely values carry two bits a byte, so each file needs about 75000 bytes
      // even when compressed. Two files therefore can't fit one 65536-byte volume.
      for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>((*random)() % 4);
      *produced += n;
      return n;
    };
  };
  auto expected = [](uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    // One draw a byte, as in the source, so the size of the pieces has no effect on the content.
    for (char &c : out) c = static_cast<char>(random() % 4);
    return out;
  };
  for (LzmaStreams streams : {LzmaStreams::PerFile, LzmaStreams::Solid}) {
    Options options;
    options.streams = streams;
    options.blockSize = 4096;
    options.volumeSize = 1 << 16;
    options.dictSize = 1 << 16;
    std::vector<InputEntry> input = {{"one", false, size, makeSource(1), ""},
                                     {"two", false, size, makeSource(2), ""}};
    std::vector<std::string> volumes = b1writer::writeArchiveToMemory(input, options);
    ASSERT_GT(volumes.size(), 1u);
    ArchiveReader reader(volumes);
    SequentialReader sequential(volumes);
    ASSERT_EQ(reader.entries.size(), 2u);
    EXPECT_EQ(sequential.file(reader.entries[0]), expected(1));
    EXPECT_EQ(sequential.file(reader.entries[1]), expected(2));
  }
}

TEST(WriterEdges, RefusedInput) {
  struct Case {
    const char *name;
    std::vector<InputEntry> entries;
    bool parts;
    uint32_t blockSize = 1000;
    uint32_t dictSize = 1u << 16;
  };
  const std::vector<InputEntry> one = {{"f", false, 0, {}, "x"}};
  // Each case breaks one thing. The early-ending source promises 100 bytes and gives none; 5000
  // stored bytes need several volumes of 2000, but `parts` is false; the last two put blockSize
  // one above 1 << 28 and dictSize at 2048, below LZMA's minimum of 4096.
  const Case cases[] = {
      {"empty path", {{"", false, 0, {}, "x"}}, true},
      {"empty component", {{"a//b", false, 0, {}, "x"}}, true},
      {"trailing slash", {{"a/", false, 0, {}, "x"}}, true},
      {"source ends early",
       {{"s", false, 100, [](uint8_t *, size_t) -> size_t { return 0; }, ""}},
       true},
      {"two volumes into one file", {{"f", false, 0, {}, std::string(5000, 'x')}}, false},
      {"block too large", one, true, (1u << 28) + 1},
      {"dictionary too small", one, true, 1000, 1u << 11},
  };
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("b1writer_refused_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  for (const Case &c : cases) {
    Options options;
    options.compression = Compression::Stored;
    // The data is stored, so the catalog is the part that calls for LZMA here.
    options.catalogCompression = Compression::Lzma;
    options.blockSize = c.blockSize;
    options.dictSize = c.dictSize;
    options.volumeSize = 2000;
    auto output = b1writer::fileOutput((dir / "r.b1").string(), c.parts);
    b1writer::Result result = b1writer::writeArchive(c.entries, options, *output);
    // A refusal comes back as a result with a message, not as an exception.
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_FALSE(result.error.empty()) << c.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
