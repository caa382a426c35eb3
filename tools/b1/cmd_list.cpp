// b1 list: the entries, one a line, in a long table or as JSON.
#include <cinttypes>
#include <cstdio>

#include "command_support.h"
#include "entry_paths.h"
#include "messages.h"
#include "text_format.h"

namespace b1cli {

namespace {

// Folders end in '/' in the plain forms, so that they stand out.
std::string listedPath(const ArchiveEntry &entry) {
  std::string shown = terminalSafe(displayPath(entry.name));
  if (entry.folder && (shown.empty() || shown.back() != '/')) shown += '/';
  return shown;
}

void printPlain(const std::vector<ArchiveEntry> &entries) {
  for (const ArchiveEntry &entry : entries) std::printf("%s\n", listedPath(entry).c_str());
}

void printLong(const std::vector<ArchiveEntry> &entries) {
  uint64_t files = 0, folders = 0, bytes = 0;
  std::printf("%-6s %12s  %s\n", "kind", "size", "path");
  for (const ArchiveEntry &entry : entries) {
    if (entry.folder) {
      ++folders;
      std::printf("%-6s %12s  %s\n", "folder", "-", listedPath(entry).c_str());
    } else {
      ++files;
      bytes += entry.size;
      std::printf("%-6s %12" PRIu32 "  %s\n", "file", entry.size, listedPath(entry).c_str());
    }
  }
  std::printf("%" PRIu64 " files, %" PRIu64 " folders, %" PRIu64 " bytes\n", files, folders, bytes);
}

std::string jsonEntry(const ArchiveEntry &entry) {
  std::string path = displayPath(entry.name);
  std::string line =
      "{\"index\": " + std::to_string(entry.index) + ", \"path\": " + jsonString(path);
  if (!isValidUtf8(path)) line += ", \"path_bytes\": \"" + hexBytes(path) + "\"";
  line += std::string(", \"kind\": \"") + (entry.folder ? "folder" : "file") + "\"";
  line += ", \"size\": " + std::to_string(entry.size) + "}";
  return line;
}

void printJson(const std::string &archivePath, const ArchiveSession &session) {
  std::string archive = jsonString(archivePath);
  if (!isValidUtf8(archivePath)) {
    archive += ", \"archive_bytes\": \"" + hexBytes(archivePath) + "\"";
  }
  std::printf("{\"archive\": %s, \"volumes\": %d, \"entries\": [", archive.c_str(),
              static_cast<int>(session.volumeCount()));
  const std::vector<ArchiveEntry> &entries = session.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    std::printf("%s\n  %s", i ? "," : "", jsonEntry(entries[i]).c_str());
  }
  std::printf("%s]}\n", entries.empty() ? "" : "\n");
}

}  // namespace

int runList(const Arguments &args) {
  static const std::vector<OptionSpec> specs = {
      {"-l", "--long", false}, {"--json", nullptr, false}, {"--root", nullptr, false}};
  ParsedArgs parsed;
  int status = EXIT_ALL_WELL;
  if (!readCommandLine("list", args, specs, 1, 1, parsed, status)) return status;
  if (parsed.has("-l") && parsed.has("--json")) {
    return usageError("list", "-l and --json cannot be combined");
  }
  const std::string &archivePath = parsed.operands[0];
  ArchiveSession session;
  if (!openArchive(session, archivePath, parsed.has("--root"))) return EXIT_USAGE;
  if (parsed.has("--json")) {
    printJson(archivePath, session);
  } else if (parsed.has("-l")) {
    printLong(session.entries());
  } else {
    printPlain(session.entries());
  }
  return std::fflush(stdout) == 0 ? EXIT_ALL_WELL : EXIT_SOME_FAILED;
}

}  // namespace b1cli
