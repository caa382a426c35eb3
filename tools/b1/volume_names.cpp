/*
 * Builds the path of a numbered volume from a stem and takes such paths apart again, purely as
 * strings. For a number that is not negative, isVolumeOf accepts what volumePath builds for the
 * same stem, and volumeStem gives the stem back.
 */
#include "volume_names.h"

#include <cstdio>

namespace b1cli {

namespace {

const char PART[] = ".part";
const char EXTENSION[] = ".b1";
constexpr size_t PART_LENGTH = sizeof PART - 1;
constexpr size_t EXTENSION_LENGTH = sizeof EXTENSION - 1;

bool endsWith(const std::string &text, const char *end, size_t length) {
  return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

// True when `text` is ".part" and digits.
bool isPartNumber(const std::string &text) {
  return text.size() > PART_LENGTH && text.compare(0, PART_LENGTH, PART) == 0 &&
         text.find_first_not_of("0123456789", PART_LENGTH) == std::string::npos;
}

}  // namespace

std::string volumeStem(const std::string &archivePath) {
  std::string name = archivePath;
  // The strict comparison leaves a path that is just ".b1" whole instead of cutting it to nothing.
  if (name.size() > EXTENSION_LENGTH && endsWith(name, EXTENSION, EXTENSION_LENGTH)) {
    name.resize(name.size() - EXTENSION_LENGTH);
  }
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && isPartNumber(name.substr(dot))) name.resize(dot);
  return name;
}

std::string volumePath(const std::string &stem, int32_t number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(number));
  return stem + PART + digits + EXTENSION;
}

bool isVolumeOf(const std::string &stem, const std::string &path) {
  // The length test comes first because the middle's length is found by subtraction below: stem
  // "x.b1" with path "x.b1" would wrap it.
  if (path.size() <= stem.size() + EXTENSION_LENGTH || path.compare(0, stem.size(), stem) != 0 ||
      !endsWith(path, EXTENSION, EXTENSION_LENGTH)) {
    return false;
  }
  return isPartNumber(path.substr(stem.size(), path.size() - stem.size() - EXTENSION_LENGTH));
}

}  // namespace b1cli
