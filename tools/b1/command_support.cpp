/*
 * Opens an archive and prints the reason when that fails, decides whether progress is shown, and
 * sends one entry to standard output, returning any problem as text for the caller to print.
 */
#include "command_support.h"

#include <cstdio>

#include "files.h"
#include "messages.h"
#include "output_streams.h"

namespace b1cli {

bool openArchive(ArchiveSession &session, const std::string &archivePath, bool rootEntry) {
  std::string message;
  if (session.open(archivePath, rootEntry, message)) return true;
  printError(archivePath, message);
  return false;
}

bool progressWanted(const ParsedArgs &parsed) {
  return !parsed.has("--quiet") && isTerminal(stderr);
}

std::string writeEntryToStdout(ArchiveSession &session, const ArchiveEntry &entry,
                               Progress *progress, bool &outputFailed) {
  StdoutOutput out;
  MeteredOutput meter;
  int32_t code = session.extract(entry.index, meterOutput(meter, stdoutOutput(out), progress));
  // Set before any return: extraction to standard output stops on it, even when the text returned
  // describes a nonzero code instead.
  outputFailed = meter.failed() || out.failed;
  if (code != 0) return extractFailureText(code);
  if (outputFailed) {
    return "cannot write to standard output" +
           (out.error.text.empty() ? "" : ": " + out.error.text);
  }
  // A zero code is not enough: 90 bytes written for an entry listed at 100 is still a failure.
  if (meter.bytesWritten != entry.size) return sizeMismatchText(meter.bytesWritten, entry.size);
  return "";
}

}  // namespace b1cli
