// Volume object lifetime, catalog records into entries, and volume opening
// with the catalog read from its block.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "archive/cb1.h"
#include "b1writer.h"
#include "format/numbers.h"
#include "stand_in_host.h"
#include "volume/segment_file.h"

namespace {

using b1::CSegmentFile;
using b1::Entry;
using b1::NULL_NUMBER;
using b1::RecordPointer;

// Constants in the braces must fit a byte: a value such as 256 would be a narrowing conversion and
// does not compile.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// ------------------------------------------------------------- lifetime

// A stream that only logs close and destroy.
struct LoggingStream {
  // Must stay the first member, because the callbacks get a pointer to it and cast that back to
  // LoggingStream. The braces set the other function pointers to null.
  InputStream record{};
  std::string log;
};

int32_t B1_CALL LogClose(InputStream *self) {
  reinterpret_cast<LoggingStream *>(self)->log += "close ";
  return 1;
}

void B1_CALL LogDestroy(InputStream *self) {
  reinterpret_cast<LoggingStream *>(self)->log += "destroy ";
}

TEST(VolumeObject, StartsEmpty) {
  CSegmentFile volume(nullptr, nullptr);
  // -1 stands for a volume that has not been opened yet. The destructor treats it as not owning
  // its stream, as the next test shows.
  EXPECT_EQ(volume.volumeNumber, -1);
  EXPECT_EQ(volume.endsArchive, 0);
  EXPECT_EQ(volume.volumeSize, 0);
  EXPECT_EQ(volume.recordLimit, 0);
  EXPECT_TRUE(volume.headerFields.empty());
}

TEST(VolumeObject, ClosesAndDestroysOnlyTheStreamsItOwns) {
  // The caller keeps the stream of volume 1 and of an unopened volume. For volumes 2 and 7 the
  // destructor closes the stream first and destroys it second, and the log fixes that order.
  const struct {
    int32_t volumeNumber;
    const char *log;
  } cases[] = {{-1, ""}, {1, ""}, {2, "close destroy "}, {7, "close destroy "}};
  for (const auto &c : cases) {
    LoggingStream stream;
    stream.record.close = LogClose;
    stream.record.destroy = LogDestroy;
    {
      // The inner scope ends the volume's life before the log is compared, since the calls come
      // from its destructor.
      CSegmentFile volume(nullptr, &stream.record);
      volume.volumeNumber = c.volumeNumber;
    }
    EXPECT_EQ(stream.log, c.log) << "volume " << c.volumeNumber;
  }
}

// ------------------------------------------------------- record parsing

struct ExpectedEntry {
  int32_t kind;
  int32_t id;
  std::string name;
  int64_t size;
  int32_t parentId;
  int64_t tag0Value;
  RecordPointer pointer;
};

void ExpectEntries(const std::vector<Entry> &actual, const std::vector<ExpectedEntry> &expected) {
  // A wrong count ends this helper at once, so the loop cannot index past the shorter list. The
  // calling test goes on with its next case.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(actual[i].kind, expected[i].kind);
    EXPECT_EQ(actual[i].id, expected[i].id);
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].size, expected[i].size);
    EXPECT_EQ(actual[i].parentId, expected[i].parentId);
    EXPECT_EQ(actual[i].tag0Value, expected[i].tag0Value);
    EXPECT_EQ(actual[i].recordPointer.volume, expected[i].pointer.volume);
    EXPECT_EQ(actual[i].recordPointer.blockOffset, expected[i].pointer.blockOffset);
    EXPECT_EQ(actual[i].recordPointer.recordOffset, expected[i].pointer.recordOffset);
  }
}

std::vector<Entry> Parse(const std::string &bytes, int32_t recordLimit) {
  CSegmentFile volume(nullptr, nullptr);
  // Opening a volume takes the limit from its head. Here nothing is opened, so it must be set by
  // hand, or it stays 0 and no record is read.
  volume.recordLimit = recordLimit;
  // A copy in a buffer of its own size, so reading past it is caught.
  std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
  std::vector<Entry> entries;
  volume.ParseRecords(buffer.data(), buffer.data() + buffer.size(), entries);
  return entries;
}

// The folder docs (id 1, at the top) and the file a.txt (id 2, in docs,
// 5 bytes, data record at volume 1, block offset 300, record offset 0).
const std::string DOCS_FOLDER =
    Bytes({0x06, 0x00, 0x00, 0x00, 0x02, 0x01, 0x08, 'd', 'o', 'c', 's', 0x01});
// A number's lowest bit is its sign and the rest its value, in groups of 7 bits, lowest first.
// 0xD8 0x04 is 88 + 4 * 128 = 600, so 300. The record reads: type 1, pointer 1/300/0, id 2, parent
// 1, name length 5, the name, 0x01 to end the tags, size 5.
const std::string A_TXT_FILE =
    Bytes({0x02, 0x02, 0xD8, 0x04, 0x00, 0x04, 0x02, 0x0A, 'a', '.', 't', 'x', 't', 0x01, 0x0A});
// A lone sign bit is NULL_NUMBER. As a record's type it ends the catalog, in place of a parent it
// means the top, and as a tag it ends the tagged fields.
const std::string CATALOG_END = Bytes({0x01});
const std::string WORKED_CATALOG = DOCS_FOLDER + A_TXT_FILE + CATALOG_END;

const ExpectedEntry DOCS{b1::ENTRY_FOLDER, 1, "docs", 0, NULL_NUMBER, 0, {0, 0, 0}};
const ExpectedEntry A_TXT{b1::ENTRY_FILE, 2, "a.txt", 5, 1, 0, {1, 300, 0}};

// A file record with id 9 at the top named "f", the tagged fields given and size 1.
std::string FileWithTags(const std::string &tags) {
  // The tags go between the name and the 0x01 that ends them. The size follows that byte, so a tag
  // read with too few or too many numbers shifts the size and everything after it.
  return Bytes({0x02, 0x02, 0x02, 0x02, 0x12, 0x01, 0x02, 'f'}) + tags + Bytes({0x01, 0x02});
}
ExpectedEntry FileF(int64_t tag0Value) {
  return {b1::ENTRY_FILE, 9, "f", 1, NULL_NUMBER, tag0Value, {1, 1, 1}};
}

// A file record for a.txt with the size number given.
std::string FileWithSize(int64_t size) {
  // The pointer 1/2/3, id 4 and name "s" match what FileS expects, so only the size differs
  // between cases.
  return b1writer::fileRecord(1, 2, 3, 4, NULL_NUMBER, "s", size);
}
ExpectedEntry FileS(int64_t size) {
  // Sizes keep their low 32 bits, read as unsigned: 5 GiB is 0x140000000 and becomes 0x40000000, 1
  // GiB, while -1 becomes 4294967295.
  return {b1::ENTRY_FILE, 4, "s", size, NULL_NUMBER, 0, {1, 2, 3}};
}

struct CatalogCase {
  const char *what;
  std::string bytes;
  // Counts the entries made, not the records seen: four records of skipped types before a folder
  // still leave room for it under limit 1.
  int32_t recordLimit;
  std::vector<ExpectedEntry> entries;
};

TEST(Catalog, RecordsBecomeEntries) {
  // The tag cases depend on how many numbers each tag takes. In 0x0A 0x00 0x0C, tag 5 takes none,
  // so the next byte is tag 0 with the value 6. In 0x02 0x00 0x01 0x04 0xD8 0x04 0x00, tags 1 and
  // 2 take two each, so the final 0 is a value and not a tag 0.
  const CatalogCase cases[] = {
      {"worked catalog", WORKED_CATALOG, 2, {DOCS, A_TXT}},
      {"limit above the record count", WORKED_CATALOG, 50, {DOCS, A_TXT}},
      {"limit 1", WORKED_CATALOG, 1, {DOCS}},
      {"limit 0", WORKED_CATALOG, 0, {}},
      {"negative limit", WORKED_CATALOG, -3, {}},
      {"no end mark", DOCS_FOLDER + A_TXT_FILE, 5, {DOCS, A_TXT}},
      {"NULL_NUMBER type ends the catalog", DOCS_FOLDER + CATALOG_END + A_TXT_FILE, 5, {DOCS}},
      {"NULL_NUMBER in a long form", DOCS_FOLDER + Bytes({0x81, 0x00}) + A_TXT_FILE, 5, {DOCS}},
      {"types 0, 2, 4, -1 are skipped and not counted",
       Bytes({0x00, 0x04, 0x08, 0x03}) + DOCS_FOLDER,
       1,
       {DOCS}},
      {"type 2^32 + 3 is a folder",
       b1writer::encodeNumber((int64_t{1} << 32) + 3) + DOCS_FOLDER.substr(1),
       1,
       {DOCS}},
      {"folder's own record pointer is dropped",
       Bytes({0x06, 0x02, 0xD8, 0x04, 0x0A, 0x02, 0x01, 0x08, 'd', 'o', 'c', 's', 0x01}),
       1,
       {DOCS}},
      {"tag 0 sets tag0Value", FileWithTags(Bytes({0x00, 0xD8, 0x04})), 1, {FileF(300)}},
      {"last tag 0 counts", FileWithTags(Bytes({0x00, 0x02, 0x00, 0x03})), 1, {FileF(-1)}},
      {"tag 0 keeps 64 bits",
       FileWithTags(Bytes({0x00}) + b1writer::encodeNumber(int64_t{1} << 40)),
       1,
       {FileF(int64_t{1} << 40)}},
      {"tags 1 and 2 carry two numbers",
       FileWithTags(Bytes({0x02, 0x00, 0x01, 0x04, 0xD8, 0x04, 0x00})),
       1,
       {FileF(0)}},
      {"tag 5 is skipped alone", FileWithTags(Bytes({0x0A, 0x00, 0x0C})), 1, {FileF(6)}},
      {"size 2^31 - 1", FileWithSize(INT32_MAX), 1, {FileS(INT32_MAX)}},
      {"size 2^31 stays positive", FileWithSize(int64_t{1} << 31), 1, {FileS(int64_t{1} << 31)}},
      {"size 2^32 - 1", FileWithSize(0xFFFFFFFF), 1, {FileS(0xFFFFFFFF)}},
      {"size 5 GiB keeps its low 32 bits",
       FileWithSize(int64_t{5} << 30),
       1,
       {FileS(int64_t{1} << 30)}},
      {"size -1 reads as 4 GiB - 1", FileWithSize(-1), 1, {FileS(0xFFFFFFFF)}},
      {"file cut inside its name",
       A_TXT_FILE.substr(0, 10),
       5,
       {{b1::ENTRY_FILE, 2, "a.", 0, 1, 0, {1, 300, 0}}}},
      {"file cut inside its record pointer",
       Bytes({0x02, 0x02, 0xD8}),
       5,
       {{b1::ENTRY_FILE, 0, "", 0, 0, 0, {1, 0, 0}}}},
      {"folder cut after its type", Bytes({0x06}), 5, {{b1::ENTRY_FOLDER, 0, "", 0, 0, 0, {}}}},
      {"name length beyond the bytes left",
       Bytes({0x06, 0x00, 0x00, 0x00, 0x02, 0x01, 0xFE, 0x01, 'x'}),
       5,
       {{b1::ENTRY_FOLDER, 1, "x", 0, NULL_NUMBER, 0, {}}}},
      {"empty catalog", "", 5, {}},
  };
  for (const CatalogCase &c : cases) {
    SCOPED_TRACE(c.what);
    // A record cut short still gives an entry: the numbers that are missing read as 0 and the name
    // keeps the bytes that are there, "a." out of a claimed length of 5.
    ExpectEntries(Parse(c.bytes, c.recordLimit), c.entries);
  }
}

TEST(Catalog, AppendsAfterEntriesAlreadyThere) {
  CSegmentFile volume(nullptr, nullptr);
  // The limit covers only the records of this call. The entry already in the list does not use any
  // of it up, so the result is 1 + 2 = 3 entries.
  volume.recordLimit = 2;
  std::vector<Entry> entries(1);
  entries[0].name = "earlier";
  const auto *begin = reinterpret_cast<const uint8_t *>(WORKED_CATALOG.data());
  volume.ParseRecords(begin, begin + WORKED_CATALOG.size(), entries);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "earlier");
  EXPECT_EQ(entries[1].name, "docs");
  EXPECT_EQ(entries[2].name, "a.txt");
}

// ------------------------------------------------------ volume opening

// One volume whose catalog block (method, stored bytes) starts at byte 256.
std::string VolumeWithCatalog(int32_t recordLimit, int32_t method, const std::string &stored,
                              const std::string &trailerFields = "c:1/256/0") {
  // The trailer's c field gives volume, block offset and record offset, so its 256 has to match
  // the place where the catalog block begins. Empty trailer fields leave the volume without a
  // location of its own.
  return b1writer::head(true, 1, recordLimit) + b1writer::catalogBlock(method, stored) +
         b1writer::trailer(true, trailerFields);
}

struct OpenCase {
  const char *what;
  std::string volume;
  // OpenVolume takes the location by reference, so it can carry over from one volume to the next.
  // A preset value plays the part of one found earlier.
  RecordPointer locationBefore;
  std::vector<ExpectedEntry> entries;
};

TEST(VolumeOpen, ReadsTheCatalogOfTheVolumeThatHoldsIt) {
  const OpenCase cases[] = {
      {"stored catalog", VolumeWithCatalog(2, b1::BLOCK_STORED, WORKED_CATALOG), {}, {DOCS, A_TXT}},
      {"record limit from the head",
       VolumeWithCatalog(1, b1::BLOCK_STORED, WORKED_CATALOG),
       {},
       {DOCS}},
      {"catalog in another volume",
       VolumeWithCatalog(2, b1::BLOCK_STORED, WORKED_CATALOG, "c:2/256/0"),
       {},
       {}},
      {"location given by an earlier volume",
       VolumeWithCatalog(2, b1::BLOCK_STORED, WORKED_CATALOG, ""),
       {1, 256, 0},
       {DOCS, A_TXT}},
      {"no location at all", VolumeWithCatalog(2, b1::BLOCK_STORED, WORKED_CATALOG, ""), {}, {}},
      {"empty block", VolumeWithCatalog(2, b1::BLOCK_EMPTY, ""), {}, {}},
      {"unknown method", VolumeWithCatalog(2, 4, WORKED_CATALOG), {}, {}},
      {"LZMA block that does not decode",
       VolumeWithCatalog(2, b1::BLOCK_LZMA, Bytes({0x5D, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF})),
       {},
       {}},
      {"continued LZMA block with no LZMA block before",
       VolumeWithCatalog(2, b1::BLOCK_LZMA_CONTINUED, WORKED_CATALOG),
       {},
       {}},
  };
  for (const OpenCase &c : cases) {
    SCOPED_TRACE(c.what);
    b1host::StandInHost host(b1host::HostConfig{});
    InputStream *input = b1host::newMemoryStream(c.volume);
    std::vector<Entry> entries;
    {
      // The decoder keeps its LZMA memory between blocks, so it and the volume must be gone before
      // the live blocks are counted below.
      b1::BlockDecoder decoder(host.context());
      CSegmentFile volume(host.context(), input);
      RecordPointer location = c.locationBefore;
      // Opening still returns 0 when the catalog lies in another volume, has an unknown method or
      // does not decode. Only the empty entry list shows it.
      EXPECT_EQ(b1::OpenVolume(volume, 1, location, decoder, entries), 0);
      EXPECT_EQ(volume.volumeNumber, 1);
    }
    ExpectEntries(entries, c.entries);
    // The catalog buffer is given back, also when its block did not decode.
    EXPECT_EQ(host.allocator().stats().liveBlocks, 0u);
    // Volume 1 does not own its stream, so the test destroys it, and only after the volume is
    // gone.
    b1host::destroyStream(input);
  }
}

TEST(VolumeOpen, EmptyBlockTakesAndReleasesNothing) {
  b1host::StandInHost host(b1host::HostConfig{});
  InputStream *input = b1host::newMemoryStream(VolumeWithCatalog(2, b1::BLOCK_EMPTY, ""));
  b1::BlockDecoder decoder(host.context());
  std::vector<Entry> entries;
  {
    CSegmentFile volume(host.context(), input);
    RecordPointer location;
    ASSERT_EQ(b1::OpenVolume(volume, 1, location, decoder, entries), 0);
  }
  // The decoder is still alive here, so these zeros show that it took no memory at all, not that
  // it gave everything back.
  EXPECT_EQ(host.allocator().stats().allocateCalls, 0u);
  EXPECT_EQ(host.allocator().stats().releaseCalls, 0u);
  b1host::destroyStream(input);
}

TEST(VolumeOpen, ReportsWhatTheHeaderReports) {
  const struct {
    const char *what;
    std::string volume;
    int32_t result;
  } cases[] = {
      {"bad signature", "b1:xx v:1 n:1" + std::string(300, '\0') + "b1:ae", 4},
      {"field e", b1writer::head(true, 1, 2, "e:1") + b1writer::trailer(true), 8},
      {"another volume number", b1writer::head(true, 2, 2) + b1writer::trailer(true), 4},
  };
  // A head that says volume 2 while volume 1 is asked for gives 4, the same as a bad signature.
  // Field e has a result of its own, 8.
  for (const auto &c : cases) {
    b1host::StandInHost host(b1host::HostConfig{});
    InputStream *input = b1host::newMemoryStream(c.volume);
    b1::BlockDecoder decoder(host.context());
    std::vector<Entry> entries;
    {
      CSegmentFile volume(host.context(), input);
      RecordPointer location;
      EXPECT_EQ(b1::OpenVolume(volume, 1, location, decoder, entries), c.result) << c.what;
    }
    b1host::destroyStream(input);
  }
}

}  // namespace
