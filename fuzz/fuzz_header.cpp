// Volume head and trailer reader: the first input byte picks the volume
// number (1 to 4), the rest is the volume file, served from memory.
// ReadHeader's result, the fields it keeps and the values it sets are
// compared with a reference reading of the same bytes; ParseHeaderFields
// is also run over the whole input as one text.
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "stand_in_host.h"
#include "volume/segment_file.h"

namespace {

using Fields = std::map<std::string, std::string>;

// Tokens at every space; a token with ":" is a field; the first key wins.
void referenceFields(const std::string &text, Fields &fields) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t space = text.find(' ', start);
    size_t stop = space == std::string::npos ? text.size() : space;
    std::string token = text.substr(start, stop - start);
    size_t colon = token.find(':');
    if (colon != std::string::npos) fields.emplace(token.substr(0, colon), token.substr(colon + 1));
    if (space == std::string::npos) break;
    start = space + 1;
  }
}

// atoi up to the first NUL, saturating at the limits of int32.
int32_t referenceAtoi(const std::string &value) {
  const char *text = value.c_str();
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > int64_t{INT32_MAX} + 1) magnitude = int64_t{INT32_MAX} + 1;
  }
  int64_t result = negative ? -magnitude : magnitude;
  if (result > INT32_MAX) result = INT32_MAX;
  return static_cast<int32_t>(result);
}

bool endsWith(const std::string &bytes, const char *marker) {
  size_t length = std::strlen(marker);
  return bytes.size() >= length && bytes.compare(bytes.size() - length, length, marker) == 0;
}

struct Reference {
  Fields headFields;
  Fields allFields;
};

Reference referenceRead(const std::string &file) {
  Reference reference;
  std::string head = file.substr(0, 255);
  head.resize(255, '\0');  // a short file leaves the cleared head area's zeros
  referenceFields(head, reference.headFields);
  reference.allFields = reference.headFields;
  const size_t window = file.size() < 1024 ? file.size() : 1024;
  const std::string trailer = file.substr(file.size() - window);
  size_t mark = trailer.rfind('\xFC');
  if (mark != std::string::npos && trailer.size() >= 5 && mark + 1 <= trailer.size() - 5)
    referenceFields(trailer.substr(mark + 1, trailer.size() - 5 - (mark + 1)), reference.allFields);
  return reference;
}

void checkCatalogLocation(const Fields &fields, const b1::RecordPointer &before,
                          const b1::RecordPointer &after) {
  auto unchanged = [&] {
    return after.volume == before.volume && after.blockOffset == before.blockOffset &&
           after.recordOffset == before.recordOffset;
  };
  auto c = fields.find("c");
  if (c == fields.end()) {
    FUZZ_CHECK(unchanged());
    return;
  }
  std::string value = c->second.substr(0, c->second.find('\0'));
  size_t first = value.find('/');
  size_t second = first == std::string::npos ? first : value.find('/', first + 1);
  if (second == std::string::npos) {
    FUZZ_CHECK(unchanged());
    return;
  }
  FUZZ_CHECK(after.volume == referenceAtoi(value.substr(0, first)));
  FUZZ_CHECK(after.blockOffset == referenceAtoi(value.substr(first + 1, second - first - 1)));
  FUZZ_CHECK(after.recordOffset == referenceAtoi(value.substr(second + 1)));
}

void checkReadHeader(int32_t volumeNumber, const std::string &file) {
  b1host::StandInHost host(b1host::HostConfig{});
  InputStream *stream = b1host::newMemoryStream(file);
  auto *volume = new b1::CSegmentFile(host.context(), stream);
  volume->volumeNumber = volumeNumber;
  const b1::RecordPointer before{-7, -7, -7};
  b1::RecordPointer location = before;
  const int32_t code = volume->ReadHeader(location);
  const Reference reference = referenceRead(file);

  FUZZ_CHECK(code == OVERR_OK || code == OVERR_BAD_INPUT || code == OVERR_UNSUPPORTED);
  FUZZ_CHECK(volume->volumeSize == static_cast<int64_t>(file.size()));
  const bool signature = file.compare(0, 8, "b1:as v:") == 0 || file.compare(0, 8, "b1:vs v:") == 0;
  if (!signature) FUZZ_CHECK(code == OVERR_BAD_INPUT);
  if (signature) FUZZ_CHECK((code == OVERR_UNSUPPORTED) == (reference.headFields.count("e") != 0));
  if (code == OVERR_OK) {
    auto n = reference.headFields.find("n");
    FUZZ_CHECK(n != reference.headFields.end() && referenceAtoi(n->second) == volumeNumber);
    FUZZ_CHECK(endsWith(file, "b1:ae") || endsWith(file, "b1:ve"));
    FUZZ_CHECK(volume->endsArchive == (endsWith(file, "b1:ae") ? 1 : 0));
    auto t = reference.headFields.find("t");
    FUZZ_CHECK(volume->recordLimit ==
               (t == reference.headFields.end() ? 0 : referenceAtoi(t->second)));
    FUZZ_CHECK(volume->headerFields == reference.allFields);
    checkCatalogLocation(reference.allFields, before, location);
  } else {
    // A refused volume leaves the catalog's place alone.
    FUZZ_CHECK(location.volume == before.volume && location.blockOffset == before.blockOffset &&
               location.recordOffset == before.recordOffset);
  }
  // A volume numbered above 1 owns its stream and destroys it with itself.
  delete volume;
  if (volumeNumber <= 1) b1host::destroyStream(stream);
  FUZZ_CHECK(host.allocator().stats().liveBlocks == 0);
}

void checkParseHeaderFields(const std::string &text) {
  b1host::StandInHost host(b1host::HostConfig{});
  b1::CSegmentFile volume(host.context(), nullptr);
  FUZZ_CHECK(volume.ParseHeaderFields(text) == 0);
  Fields expected;
  referenceFields(text, expected);
  FUZZ_CHECK(volume.headerFields == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string file(reinterpret_cast<const char *>(data) + 1, size - 1);
  checkReadHeader(1 + (data[0] & 3), file);
  checkParseHeaderFields(file);
  return 0;
}
