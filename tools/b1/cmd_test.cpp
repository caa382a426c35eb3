// b1 test: every file entry decoded to nowhere, its size checked. The
// format has no checksum, so that is all that can be checked, and the
// summary says so.
#include <cstdio>

#include "command_support.h"
#include "console.h"
#include "entry_paths.h"
#include "messages.h"
#include "output_streams.h"
#include "progress.h"

namespace b1cli {

namespace {

// Why the entry does not decode to its listed size, or empty when it does.
std::string testProblem(ArchiveSession &session, const ArchiveEntry &entry, Progress &progress) {
  InputStream *sink = b1host::newNullStream();
  b1host::pinStream(sink);
  MeteredOutput meter;
  int32_t code = session.extract(entry.index, meterOutput(meter, sink, &progress));
  b1host::destroyStream(sink);
  if (code != 0) return extractFailureText(code);
  if (meter.failed()) return "the output failed";
  if (meter.bytesWritten != entry.size) return sizeMismatchText(meter.bytesWritten, entry.size);
  return "";
}

}  // namespace

int runTest(const ParsedArgs &parsed) {
  const std::string &archivePath = parsed.operands[0];
  ArchiveSession session;
  if (!openArchive(session, archivePath, false)) return EXIT_USAGE;

  uint64_t totalBytes = 0, files = 0, failed = 0;
  for (const ArchiveEntry &entry : session.entries()) totalBytes += entry.size;
  Progress progress(progressWanted(parsed), totalBytes);
  for (const ArchiveEntry &entry : session.entries()) {
    if (entry.folder) continue;
    ++files;
    std::string problem = testProblem(session, entry, progress);
    if (problem.empty()) continue;
    ++failed;
    progress.clear();
    printError(archivePath, shownPath(entry.name) + ": " + problem);
  }
  progress.clear();
  if (failed == 0) {
    writeText(stdout, archivePath + ": " + std::to_string(files) + " files, " +
                          std::to_string(totalBytes) +
                          " bytes: every file decodes to its stated size (stored data and names "
                          "carry no checksum: a changed byte there goes unseen)\n");
    return EXIT_ALL_WELL;
  }
  writeText(stdout, archivePath + ": " + std::to_string(failed) + " of " + std::to_string(files) +
                        " files failed\n");
  return EXIT_SOME_FAILED;
}

}  // namespace b1cli
