// b1 info: volumes, entries and sizes of an archive.
#include <cinttypes>
#include <cstdio>

#include "command_support.h"
#include "messages.h"

namespace b1cli {

int runInfo(const Arguments &args) {
  static const std::vector<OptionSpec> specs = {};
  ParsedArgs parsed;
  int status = EXIT_ALL_WELL;
  if (!readCommandLine("info", args, specs, 1, 1, parsed, status)) return status;
  const std::string &archivePath = parsed.operands[0];
  ArchiveSession session;
  if (!openArchive(session, archivePath, false)) return EXIT_USAGE;

  uint64_t files = 0, folders = 0, bytes = 0;
  for (const ArchiveEntry &entry : session.entries()) {
    if (entry.folder) {
      ++folders;
    } else {
      ++files;
      bytes += entry.size;
    }
  }
  std::printf("archive: %s\n", archivePath.c_str());
  std::printf("volumes: %d\n", static_cast<int>(session.volumeCount()));
  std::printf("entries: %zu\n", session.entries().size());
  std::printf("files:   %" PRIu64 "\n", files);
  std::printf("folders: %" PRIu64 "\n", folders);
  std::printf("size:    %" PRIu64 " bytes\n", bytes);
  return EXIT_ALL_WELL;
}

}  // namespace b1cli
