// The file name of an archive's next volume: stem.partN.b1 -> stem.partN+1.b1.
#include <cstdio>

#include "archive/cb1.h"
#include "format/numbers.h"

namespace b1 {

namespace {

constexpr char VOLUME_EXTENSION[] = "b1";
constexpr char PART_WORD[] = "part";
constexpr size_t PART_WORD_SIZE = 4;
constexpr size_t NUMBER_TEXT_SIZE = 260;

}  // namespace

// Example: "set.part0009.b1" becomes "set.part0010.b1". On a bad name the function returns before
// the final assignment, so `name` keeps its old value.
int32_t nextVolumeName(std::string &name) {
  const size_t extensionDot = name.rfind('.');
  if (extensionDot == std::string::npos) return OVERR_BAD_INPUT;
  if (name.compare(extensionDot + 1, std::string::npos, VOLUME_EXTENSION) != 0) {
    return OVERR_BAD_INPUT;
  }
  // A dot at position 0 has nothing before it, and `extensionDot - 1` would wrap round to a search
  // of the whole string.
  const size_t partDot = extensionDot == 0 ? std::string::npos : name.rfind('.', extensionDot - 1);
  if (partDot == std::string::npos) return OVERR_BAD_INPUT;
  const std::string numberPart = name.substr(partDot + 1, extensionDot - partDot - 1);
  if (numberPart.compare(0, PART_WORD_SIZE, PART_WORD) != 0) return OVERR_BAD_INPUT;

  const int32_t number = Atoi32(numberPart.c_str() + PART_WORD_SIZE);
  if (number == INT32_MAX) return OVERR_BAD_INPUT;  // the next number has no int32 form
  char text[NUMBER_TEXT_SIZE];
  // Pads to at least four digits and never cuts longer numbers: 9 gives "0010", 9999 gives
  // "10000".
  std::snprintf(text, sizeof text, "%04d", number + 1);
  text[NUMBER_TEXT_SIZE - 1] = '\0';

  name = name.substr(0, partDot) + "." + PART_WORD + text + "." + VOLUME_EXTENSION;
  return OVERR_OK;
}

}  // namespace b1
