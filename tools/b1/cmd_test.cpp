// b1 test: every file entry decoded to nowhere, its size checked. The
// format has no checksum, so that is all that can be checked, and the
// summary says so. Workers decode the entries (entry_workers.h); the
// failures are printed in index order.
#include <cstdio>

#include "command_support.h"
#include "console.h"
#include "entry_paths.h"
#include "entry_workers.h"
#include "messages.h"
#include "output_streams.h"
#include "progress.h"
#include "stream_plan.h"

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
  unsigned jobs = 1;
  std::string jobsError;
  if (!jobsOption(parsed.value("--jobs"), jobs, jobsError)) return usageError("test", jobsError);
  ArchiveSession session;
  if (!openArchive(session, archivePath, false)) return EXIT_USAGE;

  uint64_t totalBytes = 0, files = 0, failed = 0;
  std::vector<const ArchiveEntry *> entries;
  for (const ArchiveEntry &entry : session.entries()) {
    totalBytes += entry.size;
    entries.push_back(&entry);
  }
  Progress progress(progressWanted(parsed), totalBytes);
  std::vector<std::string> problems(entries.size());
  auto test = [&](ArchiveSession &reader, size_t at) {
    problems[at] = testProblem(reader, *entries[at], progress);
  };
  auto report = [&](size_t at) {
    if (entries[at]->folder) return;
    ++files;
    if (problems[at].empty()) return;
    ++failed;
    progress.clear();
    printError(archivePath, shownPath(entries[at]->name) + ": " + problems[at]);
  };
  {
    EntryWorkers workers(session, archivePath,
                         planLanes(archivePath, session.entries(), entries, jobs), entries.size(),
                         test, progress);
    for (size_t at = 0; at < entries.size(); ++at) workers.release(at, !entries[at]->folder);
    workers.finish(report);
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
