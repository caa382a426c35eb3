// b1 info: volumes, entries and sizes of an archive.
#include <cstdio>

#include "command_support.h"
#include "console.h"
#include "messages.h"

namespace b1cli {

// Each entry counts as either a file or a folder, so those two lines add up to the entries line.
// Sizes are the ones the archive lists; no entry is extracted to check them.
int runInfo(const ParsedArgs &parsed) {
  const std::string &archivePath = parsed.operands[0];
  ArchiveSession session;
  if (!openArchive(session, archivePath, false)) return EXIT_USAGE;

  uint64_t files = 0, folders = 0, bytes = 0;
  for (const ArchiveEntry &entry : session.entries()) {
    if (entry.folder) {
      ++folders;
    } else {
      ++files;
      // Folders add nothing here: files of 10 and 5 bytes with one folder print 3 entries and 15
      // bytes.
      bytes += entry.size;
    }
  }
  writeText(stdout,
            "archive: " + archivePath + "\nvolumes: " + std::to_string(session.volumeCount()) +
                "\nentries: " + std::to_string(session.entries().size()) +
                "\nfiles:   " + std::to_string(files) + "\nfolders: " + std::to_string(folders) +
                "\nsize:    " + std::to_string(bytes) + " bytes\n");
  return EXIT_ALL_WELL;
}

}  // namespace b1cli
