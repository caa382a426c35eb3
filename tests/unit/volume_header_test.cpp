// Volume head and trailer: signatures, field grammar, volume number, end
// marker and the catalog location taken from "c".
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>

#include "stand_in_host.h"
#include "volume/segment_file.h"

namespace {

using b1::CSegmentFile;
using b1::RecordPointer;

// A 256-byte head: `text` followed by zero filler.
std::string Head(const std::string &text) {
  // Text longer than the head size would be cut here, not rejected, so a row's fields have to fit
  // within 256 bytes.
  std::string head = text;
  head.resize(b1::VOLUME_HEAD_SIZE, '\0');
  return head;
}

// The five bytes that close a volume file. With "b1:ae" the header read reports the end of the
// archive, and with "b1:ve" it succeeds but leaves `endsArchive` at 0.
const char END_LAST[] = "b1:ae";
const char END_MORE[] = "b1:ve";

// One volume file over a host that serves it from memory.
struct VolumeUnderTest {
  // The volume gets the raw stream pointer, and the fixture keeps a copy, because who destroys the
  // stream is settled only in the destructor.
  explicit VolumeUnderTest(const std::string &bytes)
      : host(b1host::HostConfig{}),
        input(b1host::newMemoryStream(bytes)),
        owner(std::make_unique<CSegmentFile>(host.context(), input)),
        volume(*owner) {}
  // A volume numbered 2 or more takes its stream with it.
  ~VolumeUnderTest() {
    // This must be read before the reset: `volume` refers to the object that `owner` deletes.
    // Destroying the stream here for volume 2 or higher would free it twice, and skipping it for
    // volume 1 would leak it.
    const bool ownsStream = volume.volumeNumber > 1;
    owner.reset();
    if (!ownsStream) b1host::destroyStream(input);
  }

  // The number has to be set before the header is read, because the head's "n" is checked against
  // it. It also decides in the destructor who frees the stream, so a test should not change it
  // afterwards.
  int32_t Read(int32_t volumeNumber, RecordPointer &location) {
    volume.volumeNumber = volumeNumber;
    return volume.ReadHeader(location);
  }

  // Members are built in this order, and each needs the one before: the volume takes the host's
  // context and the stream, and the reference binds to the volume. Reordering them would use
  // members not yet built.
  b1host::StandInHost host;
  InputStream *input;
  std::unique_ptr<CSegmentFile> owner;
  CSegmentFile &volume;
};

// A location no valid "c" in these cases produces: shows "left unchanged".
constexpr RecordPointer UNTOUCHED{7, 77, 777};

// Input and expected state for one header read. In these rows result 0 is success, 8 means that
// the head has an "e" field, and 4 covers the other refusals, such as a bad signature or a wrong
// volume number. `recordLimit` is the head's "t", or 0 without one.
struct HeaderCase {
  const char *what;
  std::string bytes;
  int32_t volumeNumber;
  int32_t result;
  int32_t endsArchive;
  int32_t recordLimit;
  RecordPointer location;
};

// GoogleTest finds this by argument lookup and shows the description when a row fails, instead of
// a dump of the struct's bytes.
void PrintTo(const HeaderCase &c, std::ostream *os) {
  *os << c.what;
}

class HeaderCases : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCases, ReadHeader) {
  const HeaderCase &c = GetParam();
  VolumeUnderTest v(c.bytes);
  RecordPointer location = UNTOUCHED;
  EXPECT_EQ(v.Read(c.volumeNumber, location), c.result);
  EXPECT_EQ(v.volume.endsArchive, c.endsArchive);
  // Compared on refused rows as well: "t" is kept even if "n" mismatches or the end marker is bad,
  // so a failed read may still have changed the volume.
  EXPECT_EQ(v.volume.recordLimit, c.recordLimit);
  // The size must be known even when the header is refused, as for the five-byte file.
  EXPECT_EQ(v.volume.volumeSize, static_cast<int64_t>(c.bytes.size()));
  EXPECT_EQ(location.volume, c.location.volume);
  EXPECT_EQ(location.blockOffset, c.location.blockOffset);
  EXPECT_EQ(location.recordOffset, c.location.recordOffset);
}

// The text takes 17 of the 256 bytes and zeros fill the rest. With no "c" in it, a catalog
// location can come only from the trailer.
const std::string SINGLE_HEAD = Head("b1:as v:1 n:1 t:2");
const std::string BODY(100, 'x');

// Fields are key:value tokens split at spaces, and the first use of a key wins, so a "c" in the
// head hides one in the trailer. Trailer fields start after the last FC byte near the end of the
// file: a mark 1023 bytes before the end is found, one 1039 bytes before it is not. The final row
// puts "t:3" at bytes 252 to 254 and a "9" at byte 255; the limit must be 3, not 39, as head text
// stops one byte short of the full head.
INSTANTIATE_TEST_SUITE_P(
    Volumes, HeaderCases,
    testing::Values(
        HeaderCase{"single volume",
                   SINGLE_HEAD + BODY + "\xFC c:1/812/0 " + END_LAST,
                   1,
                   0,
                   1,
                   2,
                   {1, 812, 0}},
        HeaderCase{"first of two: marker only", SINGLE_HEAD + BODY + END_MORE, 1, 0, 0, 2,
                   UNTOUCHED},
        HeaderCase{"second of two",
                   Head("b1:vs v:1 n:2 t:2") + BODY + "\xFC c:2/640/0 " + END_LAST,
                   2,
                   0,
                   1,
                   2,
                   {2, 640, 0}},
        HeaderCase{"second volume opened as first", Head("b1:vs v:1 n:2 t:2") + BODY + END_LAST, 1,
                   4, 0, 2, UNTOUCHED},
        HeaderCase{"e refuses before n is checked", Head("b1:as v:1 e:1 n:1") + END_LAST, 1, 8, 0,
                   0, UNTOUCHED},
        HeaderCase{"e without n", Head("b1:as v:1 e:") + END_LAST, 1, 8, 0, 0, UNTOUCHED},
        HeaderCase{"e in the trailer is not looked at", SINGLE_HEAD + "\xFC e:1 " + END_LAST, 1, 0,
                   1, 2, UNTOUCHED},
        HeaderCase{"first n wins", Head("b1:as v:1 n:1 n:2") + END_LAST, 1, 0, 1, 0, UNTOUCHED},
        HeaderCase{"first n wins, mismatch", Head("b1:as v:1 n:2 n:1") + END_LAST, 1, 4, 0, 0,
                   UNTOUCHED},
        HeaderCase{"empty tokens skipped", Head("b1:as v:1  n:01") + END_LAST, 1, 0, 1, 0,
                   UNTOUCHED},
        HeaderCase{"v swallows n", Head("b1:as v:n:1") + END_LAST, 1, 4, 0, 0, UNTOUCHED},
        HeaderCase{"n without digits", Head("b1:as v:1 n:x") + END_LAST, 1, 4, 0, 0, UNTOUCHED},
        HeaderCase{"t stored although n mismatches", Head("b1:as v:1 n:3 t:9") + END_LAST, 1, 4, 0,
                   9, UNTOUCHED},
        HeaderCase{"tab does not separate", Head("b1:as v:1 n:1\tt:2") + END_LAST, 1, 0, 1, 0,
                   UNTOUCHED},
        HeaderCase{"bad signature", Head("b1:xs v:1 n:1") + END_LAST, 1, 4, 0, 0, UNTOUCHED},
        HeaderCase{"file shorter than a signature", "b1:as", 1, 4, 0, 0, UNTOUCHED},
        HeaderCase{"bad end marker", SINGLE_HEAD + "b1:xe", 1, 4, 0, 2, UNTOUCHED},
        HeaderCase{"c in head beats c in trailer",
                   Head("b1:as v:1 n:1 c:1/300/0") + "\xFC c:1/400/0 " + END_LAST,
                   1,
                   0,
                   1,
                   0,
                   {1, 300, 0}},
        HeaderCase{"c with one slash", SINGLE_HEAD + "\xFC c:1/812 " + END_LAST, 1, 0, 1, 2,
                   UNTOUCHED},
        HeaderCase{"c with three slashes",
                   SINGLE_HEAD + "\xFC c:1/812/0/9 " + END_LAST,
                   1,
                   0,
                   1,
                   2,
                   {1, 812, 0}},
        HeaderCase{"t in the trailer only", Head("b1:as v:1 n:1") + "\xFC t:5 " + END_LAST, 1, 0, 1,
                   0, UNTOUCHED},
        HeaderCase{"last field mark wins",
                   SINGLE_HEAD + "\xFC c:1/5/0 \xFC c:1/6/0 " + END_LAST,
                   1,
                   0,
                   1,
                   2,
                   {1, 6, 0}},
        HeaderCase{"field mark before the trailer window",
                   SINGLE_HEAD + "\xFC c:1/5/0 " + std::string(1024, ' ') + END_LAST, 1, 0, 1, 2,
                   UNTOUCHED},
        HeaderCase{"field mark at the window's first byte",
                   SINGLE_HEAD + "\xFC c:1/5/0 " + std::string(1024 - 11 - 5, ' ') + END_LAST,
                   1,
                   0,
                   1,
                   2,
                   {1, 5, 0}},
        // The head's token is "q\xFCc" with a value; only the trailer text,
        // which starts inside the head here, has a key "c".
        HeaderCase{"small volume: mark inside the head",
                   Head("b1:as v:1 n:1 q\xFC"
                        "c:1/9/0") +
                       END_LAST,
                   1,
                   0,
                   1,
                   0,
                   {1, 9, 0}},
        HeaderCase{"head byte 255 is not head text",
                   Head("b1:as v:1 n:1" + std::string(252 - 13, ' ') + "t:3").substr(0, 255) + "9" +
                       END_LAST,
                   1, 0, 1, 3, UNTOUCHED}),
    [](const testing::TestParamInfo<HeaderCase> &info) {
      std::string name;
      for (const char *p = info.param.what; *p != '\0'; ++p) {
        // The cast matters because `isalnum` is undefined for negative values, which a plain char
        // can hold.
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

// Head and trailer fields end up in one map. The value of "t" runs on through the zero filler, as
// only a space ends a token: 255 bytes of head text less the 17 written leave 238 zeros. "x:y:z"
// splits at its first colon. "b1" stays "as", so the end marker does not replace the signature.
TEST(VolumeHeader, KeepsEveryFieldOfHeadAndTrailer) {
  VolumeUnderTest v(SINGLE_HEAD + BODY + "\xFC c:1/812/0 x:y:z " + END_LAST);
  RecordPointer location;
  ASSERT_EQ(v.Read(1, location), 0);
  const std::map<std::string, std::string> expected{
      {"b1", "as"},
      {"v", "1"},
      {"n", "1"},
      {"t", "2" + std::string(255 - 17, '\0')},  // the last head field runs into the filler
      {"c", "1/812/0"},
      {"x", "y:z"}};
  EXPECT_EQ(v.volume.headerFields, expected);
}

TEST(VolumeHeader, TrailerReadThatDeliversTooLittle) {
  VolumeUnderTest v(SINGLE_HEAD + END_LAST);
  // Head and end marker are both well formed here, so the refusal can come only from the read that
  // delivers nothing. The fault has to be set before the header is read.
  b1host::faultsOf(v.input)->emptyReadFrom = 2;  // the head read works, the trailer read not
  RecordPointer location;
  EXPECT_EQ(v.Read(1, location), 4);
}

// Leading white space and one sign are accepted, then decimal digits up to the first other
// character, so "0x10" gives 0 and "- 7" stops at the space. Plain `atoi` is undefined when the
// value doesn't fit, while this one must clamp to the nearer limit. The 26-digit rows would
// overflow a 64-bit sum too, so clamping only after the last digit would not be enough.
TEST(Atoi32, FollowsAtoiAndSaturates) {
  const struct {
    const char *text;
    int32_t value;
  } cases[] = {
      {"", 0},
      {"x1", 0},
      {" \t\n\v\f\r12", 12},
      {"+7", 7},
      {"-7", -7},
      {"- 7", 0},
      {"12x", 12},
      {"0x10", 0},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999999", INT32_MAX},
      {"-99999999999999999999999999", INT32_MIN},
  };
  for (const auto &c : cases) EXPECT_EQ(b1::Atoi32(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
