// b1 list: the entries, one a line, in a long table or as JSON.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "command_support.h"
#include "console.h"
#include "entry_paths.h"
#include "entry_selection.h"
#include "messages.h"
#include "text_format.h"

namespace b1cli {

namespace {

using Json = nlohmann::ordered_json;
using Entries = std::vector<const ArchiveEntry *>;

void printPlain(const Entries &entries) {
  std::string text;
  for (const ArchiveEntry *entry : entries) text += listedPath(entry->name, entry->folder) + "\n";
  writeText(stdout, text);
}

std::string longLine(const char *kind, const std::string &size, const std::string &path) {
  char columns[32];
  std::snprintf(columns, sizeof columns, "%-6s %12s  ", kind, size.c_str());
  return columns + path + "\n";
}

void printLong(const Entries &entries) {
  uint64_t files = 0, folders = 0, bytes = 0;
  std::string text = longLine("kind", "size", "path");
  for (const ArchiveEntry *entry : entries) {
    std::string path = listedPath(entry->name, entry->folder);
    if (entry->folder) {
      ++folders;
      text += longLine("folder", "-", path);
    } else {
      ++files;
      bytes += entry->size;
      text += longLine("file", std::to_string(entry->size), path);
    }
  }
  text += std::to_string(files) + " files, " + std::to_string(folders) + " folders, " +
          std::to_string(bytes) + " bytes\n";
  writeText(stdout, text);
}

// Compact JSON; a byte that is not part of UTF-8 becomes U+FFFD, so that
// the text is always valid JSON (the exact bytes go beside it in hex).
std::string jsonText(const Json &value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json jsonEntry(const ArchiveEntry &entry) {
  std::string path = displayPath(entry.name);
  Json item = {{"index", entry.index}, {"path", path}};
  if (!isValidUtf8(path)) item["path_bytes"] = hexBytes(path);
  item["kind"] = entry.folder ? "folder" : "file";
  item["size"] = entry.size;
  return item;
}

// One document, an entry a line, so that a long listing stays readable.
void printJson(const std::string &archivePath, const ArchiveSession &session,
               const Entries &entries) {
  Json head = {{"archive", archivePath}};
  if (!isValidUtf8(archivePath)) head["archive_bytes"] = hexBytes(archivePath);
  head["volumes"] = session.volumeCount();
  std::string text = jsonText(head);
  text.pop_back();  // the closing brace: the entries come first
  text += ",\"entries\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    text += std::string(i ? "," : "") + "\n" + jsonText(jsonEntry(*entries[i]));
  }
  text += "]}\n";
  writeText(stdout, text);
}

}  // namespace

int runList(const ParsedArgs &parsed) {
  const std::string &archivePath = parsed.operands[0];
  ArchiveSession session;
  if (!openArchive(session, archivePath, parsed.has("--root"))) return EXIT_USAGE;
  Selection selection = selectEntries(
      session.entries(),
      typedPatterns(std::vector<std::string>(parsed.operands.begin() + 1, parsed.operands.end())),
      typedPatterns(parsed.values("--exclude")));
  if (parsed.has("--json")) {
    printJson(archivePath, session, selection.entries);
  } else if (parsed.has("--long")) {
    printLong(selection.entries);
  } else {
    printPlain(selection.entries);
  }
  bool written = std::fflush(stdout) == 0;
  size_t unmatched = reportUnmatched(archivePath, selection);
  return written && unmatched == 0 ? EXIT_ALL_WELL : EXIT_SOME_FAILED;
}

}  // namespace b1cli
