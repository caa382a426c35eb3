/*
 * Turns result codes and counts into the sentences a user reads, and prints errors in one shape.
 * The text functions only build strings and may insert file names as they are; printError passes
 * subject and text through terminalSafe before writing them to stderr.
 */
#include "messages.h"

#include <cstdio>

#include "b1reader.h"
#include "console.h"
#include "text_format.h"

#ifndef B1_VERSION
// Used when the build defines no version. The value must be a string literal, since versionText
// joins it with its neighbours at compile time.
#define B1_VERSION "0.0.0"
#endif

namespace b1cli {

namespace {

std::string codeText(int32_t code) {
  switch (code) {
    case OVERR_NO_MEMORY:
      return "out of memory";
    case OVERR_BAD_INPUT:
      return "damaged data";
    case OVERR_GENERAL:
      return "the reader module failed";
    case OVERR_UNSUPPORTED:
      return "encrypted archives are not supported";
    case OVERR_NO_SUPPORT_LIBRARY:
      return "support library not found";
    case OVERR_NO_TEMP_STREAM:
      return "no temporary storage";
    case OVERR_BAD_ARGUMENT:
      return "the reader module refused a request of this tool";
    default:
      return "the reader module gave the unknown result " + std::to_string(code);
  }
}

}  // namespace

std::string openFailureText(const OpenFailure &failure) {
  // A further volume is blamed for these two codes only. With another one, such as
  // OVERR_NO_MEMORY, the general text is given even if a volume was asked for.
  if (!failure.furtherVolume.empty() &&
      (failure.code == OVERR_BAD_INPUT || failure.code == OVERR_UNSUPPORTED)) {
    if (failure.code == OVERR_UNSUPPORTED && failure.furtherVolumeOpened) {
      return "volume " + failure.furtherVolume + ": encrypted archives are not supported";
    }
    // The catalog lies in the last volume: without every volume up to it,
    // no entry can be listed.
    const char *why =
        failure.furtherVolumeOpened ? " is damaged or belongs to another archive" : " is missing";
    return "volume " + failure.furtherVolume + why +
           "; the archive's catalog is in its last volume, so every volume up to that one is "
           "needed to list or extract anything";
  }
  // At opening, bad input can also mean that the file is no archive at all, so the text is wider
  // than the "damaged data" of codeText.
  if (failure.code == OVERR_BAD_INPUT) return "not a B1 archive or a damaged volume";
  return codeText(failure.code);
}

std::string extractFailureText(int32_t code) {
  return codeText(code);
}

std::string sizeMismatchText(uint64_t found, uint64_t stated) {
  return "damaged data: " + std::to_string(found) + " of " + std::to_string(stated) +
         " bytes found";
}

void printError(const std::string &subject, const std::string &text) {
  std::string line = "b1: ";
  if (!subject.empty()) line += terminalSafe(subject) + ": ";
  // The newline is added after terminalSafe, which therefore never sees it.
  writeText(stderr, line + terminalSafe(text) + "\n");
}

int usageError(const std::string &command, const std::string &text) {
  // An empty command leads to the hint "Try 'b1 --help'.", and "list" to "Try 'b1 list --help'."
  std::string name = command.empty() ? "b1" : "b1 " + command;
  writeText(stderr, name + ": " + terminalSafe(text) + "\nTry '" + name + " --help'.\n");
  return EXIT_USAGE;
}

std::string versionText() {
  return "b1 " B1_VERSION "\n";
}

}  // namespace b1cli
