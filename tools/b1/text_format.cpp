/*
 * Turns raw bytes and numbers into text for output. The UTF-8 check and the percent escape both
 * walk a string by the length that one helper reports at each position, so they agree on what
 * counts as a character. The other functions stand alone, and no state is kept between calls.
 */
#include "text_format.h"

#include <cstdio>

namespace b1cli {

namespace {

// Length of the well-formed UTF-8 sequence at bytes[i], or 0 when none starts there.
size_t utf8SequenceLength(const std::string &bytes, size_t i) {
  // The cast matters: where char is signed, a byte such as 0xC2 would be negative and fail the
  // range tests below.
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char lead = at(i);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Has to come before the reads below: E2 82 at the end of a string needs three bytes but has
  // two, so the result is 0.
  if (i + length > bytes.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool isValidUtf8(const std::string &bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t length = utf8SequenceLength(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string percentEscapedUnlessUtf8(const std::string &bytes) {
  if (isValidUtf8(bytes)) return bytes;
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    size_t length = utf8SequenceLength(bytes, i);
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    // A '%' is escaped only once the whole string has failed the check: "a%" followed by the byte
    // FF gives "a%25%FF".
    if (length == 0 || byte == '%') {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
      // Moves one byte only, since the next may begin a well-formed sequence.
      ++i;
      continue;
    }
    out.append(bytes, i, length);
    i += length;
  }
  return out;
}

std::string hexBytes(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::string terminalSafe(const std::string &name) {
  std::string out;
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

std::string humanBytes(uint64_t bytes) {
  static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Stops at TiB, so larger values just grow in that unit.
  while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string durationText(double seconds) {
  char text[32];
  if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  } else if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    // The fraction is dropped, not rounded: 185.9 becomes 185, shown as "3 min 05 s".
    auto whole = static_cast<unsigned long long>(seconds);
    std::snprintf(text, sizeof text, "%llu min %02llu s", whole / 60, whole % 60);
  }
  return text;
}

std::string counted(uint64_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace b1cli
