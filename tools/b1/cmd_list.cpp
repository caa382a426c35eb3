// b1 list: the entries, one a line, in a long table or as JSON.
#include <cstdio>

#include "command_support.h"
#include "console.h"
#include "entry_paths.h"
#include "messages.h"
#include "text_format.h"

namespace b1cli {

namespace {

// Folders end in '/' in the plain forms, so that they stand out. Names are
// shown as extract writes them (see levelName), control bytes as \xNN.
std::string listedPath(const ArchiveEntry &entry) {
  std::string shown = terminalSafe(shownPath(entry.name));
  if (entry.folder && (shown.empty() || shown.back() != '/')) shown += '/';
  return shown;
}

void printPlain(const std::vector<ArchiveEntry> &entries) {
  std::string text;
  for (const ArchiveEntry &entry : entries) text += listedPath(entry) + "\n";
  writeText(stdout, text);
}

std::string longLine(const char *kind, const std::string &size, const std::string &path) {
  char columns[32];
  std::snprintf(columns, sizeof columns, "%-6s %12s  ", kind, size.c_str());
  return columns + path + "\n";
}

void printLong(const std::vector<ArchiveEntry> &entries) {
  uint64_t files = 0, folders = 0, bytes = 0;
  std::string text = longLine("kind", "size", "path");
  for (const ArchiveEntry &entry : entries) {
    if (entry.folder) {
      ++folders;
      text += longLine("folder", "-", listedPath(entry));
    } else {
      ++files;
      bytes += entry.size;
      text += longLine("file", std::to_string(entry.size), listedPath(entry));
    }
  }
  text += std::to_string(files) + " files, " + std::to_string(folders) + " folders, " +
          std::to_string(bytes) + " bytes\n";
  writeText(stdout, text);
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
  std::string text = "{\"archive\": " + archive +
                     ", \"volumes\": " + std::to_string(session.volumeCount()) + ", \"entries\": [";
  const std::vector<ArchiveEntry> &entries = session.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    text += std::string(i ? "," : "") + "\n  " + jsonEntry(entries[i]);
  }
  text += std::string(entries.empty() ? "" : "\n") + "]}\n";
  writeText(stdout, text);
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
