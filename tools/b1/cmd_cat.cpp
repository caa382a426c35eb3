// b1 cat: one file entry's bytes to standard output.
#include <cstdio>

#include "command_support.h"
#include "entry_paths.h"
#include "entry_selection.h"
#include "messages.h"

namespace b1cli {

// Relies on parsing to have ensured two operands. An archive that does not open returns
// EXIT_USAGE, while a missing entry or a folder returns EXIT_SOME_FAILED.
int runCat(const ParsedArgs &parsed) {
  const std::string &archivePath = parsed.operands[0];
  std::string wanted = pathAsTyped(parsed.operands[1]);

  ArchiveSession session;
  if (!openArchive(session, archivePath, false)) return EXIT_USAGE;
  // Points into the session's entry list, so it is valid only as long as session is.
  const ArchiveEntry *found = nullptr;
  for (const ArchiveEntry &entry : session.entries()) {
    if (entryNamed(wanted, entry)) {
      // A folder match is kept but the search goes on, as a file may still follow; the first file
      // ends it.
      found = &entry;
      if (!entry.folder) break;  // a file of that name wins over a folder
    }
  }
  if (!found) {
    printError(archivePath, "no entry " + wanted);
    return EXIT_SOME_FAILED;
  }
  if (found->folder) {
    printError(archivePath, wanted + " is a folder");
    return EXIT_SOME_FAILED;
  }

  bool outputFailed = false;
  std::string problem = writeEntryToStdout(session, *found, nullptr, outputFailed);
  if (problem.empty()) return EXIT_ALL_WELL;
  printError(archivePath, wanted + ": " + problem);
  return EXIT_SOME_FAILED;
}

}  // namespace b1cli
