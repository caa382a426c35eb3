// What the user reads: error texts for the module's result codes, and the
// one way every message is printed. The usage texts are in usage/.
#pragma once

#include <cstdint>
#include <string>

namespace b1cli {

// Exit statuses of every command.
inline constexpr int EXIT_ALL_WELL = 0;
inline constexpr int EXIT_SOME_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;  // bad command line, or an archive that does not open

// What went wrong in an open that the module refused, as far as the host saw it.
struct OpenFailure {
  int32_t code = 0;
  std::string furtherVolume;         // the last further volume the module asked for, if any
  bool furtherVolumeOpened = false;  // ... and the host could open it
};

// "not a B1 archive or a damaged volume", "volume NAME is missing", ...
std::string openFailureText(const OpenFailure &failure);
// Text for a failed extraction: "damaged data", "no temporary storage", ...
std::string extractFailureText(int32_t code);
// "damaged data: 5 of 100 bytes found".
std::string sizeMismatchText(uint64_t found, uint64_t stated);

// Prints "b1: SUBJECT: TEXT" on stderr (no subject: "b1: TEXT").
void printError(const std::string &subject, const std::string &text);
// Prints the usage error and a hint, returns EXIT_USAGE.
int usageError(const std::string &command, const std::string &text);

std::string versionText();

}  // namespace b1cli
