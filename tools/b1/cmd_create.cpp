// b1 create: the archive writer behind a command line. Folders are walked in
// name order; file bytes are streamed from disk while the archive is written.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "archive_files.h"
#include "b1writer.h"
#include "command_support.h"
#include "console.h"
#include "files.h"
#include "input_tree.h"
#include "messages.h"
#include "text_format.h"

namespace b1cli {

namespace {

// The path an operand is stored under: '/' between levels, no leading '/'
// or drive, no "." levels. False when it climbs with "..".
bool storedPathOf(const std::string &operand, std::string &stored) {
  std::string path = operand;
#ifdef _WIN32
  for (char &c : path) {
    if (c == '\\') c = '/';
  }
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
#endif
  stored.clear();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") stored += (stored.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return true;
}

bool sizeOption(const ParsedArgs &parsed, const char *name, uint64_t low, uint64_t high,
                uint64_t &value, std::string &error) {
  const std::string *text = parsed.value(name);
  if (!text) return true;
  if (!parseSize(*text, value) || value < low || value > high) {
    error = std::string(name) + " wants a size from " + std::to_string(low) + " to " +
            std::to_string(high) + " bytes (K, M, G suffixes), not '" + *text + "'";
    return false;
  }
  return true;
}

bool writerOptions(const ParsedArgs &parsed, b1writer::Options &options, std::string &error) {
  if (parsed.has("--store")) options.compression = b1writer::Compression::Stored;
  if (parsed.has("--solid")) {
    if (parsed.has("--store")) {
      error = "--solid and --store cannot be combined";
      return false;
    }
    options.streams = b1writer::LzmaStreams::Solid;
  }
  uint64_t blockSize = options.blockSize, volumeSize = 0, dictSize = options.dictSize;
  if (!sizeOption(parsed, "--block-size", 1u << 10, 256u << 20, blockSize, error) ||
      !sizeOption(parsed, "--volume-size", 1u << 10, UINT64_MAX, volumeSize, error) ||
      !sizeOption(parsed, "--dict-size", 4u << 10, 1u << 30, dictSize, error)) {
    return false;
  }
  options.blockSize = static_cast<uint32_t>(blockSize);
  options.volumeSize = volumeSize;
  options.dictSize = static_cast<uint32_t>(dictSize);
  return true;
}

// With --volume-size, blocks are cut to fit a volume, LZMA streams end with
// an end marker, so that their last block needs no room to spare, and a
// catalog that does not fit after the last block gets a volume of its own.
void fitBlocksToVolumes(const ParsedArgs &parsed, b1writer::Options &options) {
  if (options.volumeSize == 0) return;
  uint32_t fitting = b1writer::largestBlockFor(options.volumeSize);
  if (options.blockSize > fitting) {
    if (parsed.value("--block-size")) {
      printError("", "--block-size lowered to " + std::to_string(fitting) +
                         " bytes, so that a block fits in a volume of --volume-size");
    }
    options.blockSize = fitting;
  }
  options.endMarker = true;
  options.catalogInBounds = true;
}

// Volumes larger than --volume-size asked, each with the block that made it so.
void reportLargeVolumes(const b1writer::Result &result, const std::vector<std::string> &paths,
                        uint64_t volumeSize, const std::string &asGiven) {
  if (volumeSize == 0) return;
  for (size_t i = 0; i < result.layout.size() && i < paths.size(); ++i) {
    const b1writer::VolumeLayout &volume = result.layout[i];
    if (volume.bytes <= volumeSize) continue;
    printError(paths[i], std::to_string(volume.bytes) + " bytes, more than --volume-size " +
                             asGiven + ": it holds a block of " +
                             std::to_string(volume.largestBlock) +
                             " bytes that cannot be cut smaller (an LZMA block that must run on, "
                             "a long record or the catalog), and no block spans two volumes");
  }
}

void printSummary(const ArchiveFiles &files, const b1writer::Result &result,
                  const WalkCounts &counts) {
  std::vector<std::string> paths = files.volumePaths();
  std::string text = (paths.empty() ? files.firstPath() : paths[0]) + ": " +
                     std::to_string(counts.files) + " files, " + std::to_string(counts.folders) +
                     " folders, " + std::to_string(counts.bytes) + " bytes in " +
                     std::to_string(result.volumes) + " volume" + (result.volumes == 1 ? "" : "s") +
                     "\n";
  if (paths.size() > 1) {
    for (const std::string &path : paths) text += "  " + path + "\n";
  }
  std::string walked = walkSummary(counts);
  if (!walked.empty()) text += "  " + walked + "\n";
  writeText(stdout, text);
}

// Refuses to write over what is there, unless --force; never over a folder.
bool targetFree(const std::string &path, bool force) {
  NodeKind kind = nodeKind(path);
  if (kind == NodeKind::Missing) return true;
  if (kind == NodeKind::Folder) {
    printError(path, "is a folder");
    return false;
  }
  if (force) return true;
  printError(path, "exists (--force overwrites it)");
  return false;
}

}  // namespace

int runCreate(const Arguments &args) {
  static const std::vector<OptionSpec> specs = {
      {"-C", "--directory", true},      {"--store", nullptr, false},
      {"--solid", nullptr, false},      {"--block-size", nullptr, true},
      {"--volume-size", nullptr, true}, {"--dict-size", nullptr, true},
      {"-f", "--force", false},         {"--no-follow", nullptr, false},
      {"-q", "--quiet", false}};
  ParsedArgs parsed;
  int status = EXIT_ALL_WELL;
  if (!readCommandLine("create", args, specs, 1, SIZE_MAX, parsed, status)) return status;
  if (parsed.operands.size() < 2) return usageError("create", "no files or folders given");
  b1writer::Options options;
  std::string error;
  if (!writerOptions(parsed, options, error)) return usageError("create", error);
  const std::string &archivePath = parsed.operands[0];
  const bool force = parsed.has("-f");
  ArchiveFiles files(archivePath, options.volumeSize != 0);
  if (!targetFree(files.firstPath(), force)) return EXIT_USAGE;
  fitBlocksToVolumes(parsed, options);

  const std::string *base = parsed.value("-C");
  InputTree tree(files.firstPath(), !parsed.has("--no-follow"));
  for (size_t i = 1; i < parsed.operands.size(); ++i) {
    const std::string &operand = parsed.operands[i];
    std::string stored;
    if (!storedPathOf(operand, stored)) {
      return usageError("create", "'" + operand + "' climbs with '..'; give it with -C instead");
    }
    tree.add(base ? joinPath(*base, operand) : operand, stored);
  }
  if (tree.entries().empty()) {
    printError(archivePath, "nothing to store");
    return EXIT_USAGE;
  }

  b1writer::Result result = b1writer::writeArchive(tree.entries(), options, files);
  std::string why;
  if (!result.ok) {
    why = tree.sourceFailure();
    if (why.empty()) why = files.failure();
    if (why.empty()) why = "cannot write the archive: " + result.error;
  } else if (!files.commit(force, why)) {
    why = "not written: " + why;
  }
  if (!why.empty()) {
    printError(archivePath, why);
    return EXIT_USAGE;
  }
  std::vector<std::string> paths = files.volumePaths();
  if (options.volumeSize == 0 && paths.size() > 1) {
    printError(archivePath, "more than a volume can hold (2 GiB of blocks): split into " +
                                std::to_string(paths.size()) + " volumes, " + paths[0] +
                                " and on; open the archive from the first");
  }
  const std::string *volumeSizeText = parsed.value("--volume-size");
  reportLargeVolumes(result, paths, options.volumeSize, volumeSizeText ? *volumeSizeText : "");
  if (!parsed.has("-q")) printSummary(files, result, tree.counts());
  return tree.counts().notStored ? EXIT_SOME_FAILED : EXIT_ALL_WELL;
}

}  // namespace b1cli
