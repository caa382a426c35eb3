// A volume's text head and trailer: signature, space-separated key:value
// fields, volume number, end marker and the catalog's location.
#include <cstring>
#include <string>

#include "format/numbers.h"
#include "volume/segment_file.h"

namespace b1 {

namespace {

constexpr char HEAD_SIGNATURE_FIRST[] = "b1:as v:";
constexpr char HEAD_SIGNATURE_FURTHER[] = "b1:vs v:";
constexpr size_t HEAD_SIGNATURE_SIZE = 8;
constexpr char END_MARKER_MORE[] = "b1:ve";
constexpr char END_MARKER_LAST[] = "b1:ae";
constexpr int32_t END_MARKER_SIZE = 5;

bool HasHeadSignature(const uint8_t *head) {
  return std::memcmp(head, HEAD_SIGNATURE_FIRST, HEAD_SIGNATURE_SIZE) == 0 ||
         std::memcmp(head, HEAD_SIGNATURE_FURTHER, HEAD_SIGNATURE_SIZE) == 0;
}

// 1 after "b1:ae", 0 after "b1:ve", -1 for anything else.
int32_t EndMarkerFlag(const uint8_t *marker) {
  if (std::memcmp(marker, END_MARKER_MORE, END_MARKER_SIZE) == 0) return 0;
  if (std::memcmp(marker, END_MARKER_LAST, END_MARKER_SIZE) == 0) return 1;
  return -1;
}

// Index of the last field mark among the first `count` bytes, or -1.
int32_t LastTextMark(const uint8_t *bytes, int32_t count) {
  for (int32_t i = count - 1; i >= 0; --i) {
    if (bytes[i] == TRAILER_TEXT_MARK) return i;
  }
  return -1;
}

// "volume/blockOffset/recordOffset": all three set together, or none when
// the value holds fewer than two "/".
void ApplyCatalogField(const std::string &field, RecordPointer &catalogLocation) {
  const std::string value = field.substr(0, field.find('\0'));
  const size_t first = value.find('/');
  if (first == std::string::npos) return;
  const size_t second = value.find('/', first + 1);
  if (second == std::string::npos) return;
  catalogLocation.volume = Atoi32(value.substr(0, first).c_str());
  catalogLocation.blockOffset = Atoi32(value.substr(first + 1, second - first - 1).c_str());
  catalogLocation.recordOffset = Atoi32(value.c_str() + second + 1);
}

}  // namespace

// The text is taken by value, as the volume object's interface has it: the
// callers build it from raw head and trailer bytes and pass it as a temporary.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
int32_t CSegmentFile::ParseHeaderFields(std::string text) {
  const auto addField = [this](const std::string &token) {
    const size_t colon = token.find(':');
    if (colon == std::string::npos) return;
    headerFields.emplace(token.substr(0, colon), token.substr(colon + 1));
  };
  size_t start = 0;
  for (size_t space = text.find(' '); space != std::string::npos; space = text.find(' ', start)) {
    if (space > start) addField(text.substr(start, space - start));
    start = space + 1;
  }
  if (start < text.size()) addField(text.substr(start));
  return OVERR_OK;
}

int32_t CSegmentFile::ReadHeader(RecordPointer &catalogLocation) {
  uint8_t head[VOLUME_HEAD_SIZE] = {};
  uint8_t trailer[TRAILER_WINDOW_SIZE] = {};

  stream->open(stream);
  stream->seek(stream, 0, B1_SEEK_END);
  volumeSize = stream->tell(stream);
  stream->seek(stream, 0, B1_SEEK_SET);
  stream->read(stream, head, static_cast<int32_t>(VOLUME_HEAD_SIZE));

  if (!HasHeadSignature(head)) return OVERR_BAD_INPUT;
  ParseHeaderFields(std::string(reinterpret_cast<const char *>(head), VOLUME_HEAD_SIZE - 1));

  if (headerFields.contains("e")) return OVERR_UNSUPPORTED;
  const auto number = headerFields.find("n");
  if (number == headerFields.end()) return OVERR_BAD_INPUT;
  const int32_t headNumber = Atoi32(number->second.c_str());
  const auto records = headerFields.find("t");
  if (records != headerFields.end()) recordLimit = Atoi32(records->second.c_str());
  if (headNumber != volumeNumber) return OVERR_BAD_INPUT;

  int64_t back = volumeSize < TRAILER_WINDOW_SIZE ? volumeSize : TRAILER_WINDOW_SIZE;
  if (back < 0) back = 0;
  stream->seek(stream, -back, B1_SEEK_END);
  int32_t count = stream->read(stream, trailer, TRAILER_WINDOW_SIZE);
  if (count > TRAILER_WINDOW_SIZE) count = TRAILER_WINDOW_SIZE;  // a host that over-reports
  if (count < END_MARKER_SIZE) return OVERR_BAD_INPUT;

  const int32_t ends = EndMarkerFlag(trailer + count - END_MARKER_SIZE);
  if (ends < 0) return OVERR_BAD_INPUT;
  endsArchive = ends;

  const int32_t mark = LastTextMark(trailer, count);
  if (mark >= 0) {
    const char *text = reinterpret_cast<const char *>(trailer) + mark + 1;
    ParseHeaderFields(std::string(text, count - END_MARKER_SIZE - (mark + 1)));
  }

  const auto catalog = headerFields.find("c");
  if (catalog != headerFields.end()) ApplyCatalogField(catalog->second, catalogLocation);
  return OVERR_OK;
}

}  // namespace b1
