// b1 create: the archive writer behind a command line. Folders are walked in
// name order; file bytes are streamed from disk while the archive is written.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "archive_files.h"
#include "b1writer.h"
#include "command_support.h"
#include "console.h"
#include "entry_paths.h"
#include "entry_selection.h"
#include "files.h"
#include "input_tree.h"
#include "messages.h"
#include "progress.h"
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
  if (parsed.has("--solid")) options.streams = b1writer::LzmaStreams::Solid;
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
                  const WalkCounts &counts, double seconds) {
  std::vector<std::string> paths = files.volumePaths();
  std::string text = (paths.empty() ? files.firstPath() : paths[0]) + ": " +
                     counted(counts.files, "file", "files") + ", " +
                     counted(counts.folders, "folder", "folders") + ", " +
                     std::to_string(counts.bytes) + " bytes in " +
                     counted(static_cast<uint64_t>(result.volumes), "volume", "volumes") + ", " +
                     durationText(seconds) + "\n";
  if (paths.size() > 1) {
    for (const std::string &path : paths) text += "  " + path + "\n";
  }
  std::string walked = walkSummary(counts);
  if (!walked.empty()) text += "  " + walked + "\n";
  writeText(stdout, text);
}

// What the user sees while the archive is written: the progress line, and
// with -v each entry's path once the writer has come to it (a file when
// its first bytes are read; the entries before it, folders and empty files,
// then too).
class CreateReport {
 public:
  CreateReport(const std::vector<b1writer::InputEntry> &entries, bool verbose, Progress &progress)
      : entries_(entries), verbose_(verbose), progress_(progress) {}

  // The entries to write: each file's source wrapped, so that reading
  // it is reported.
  std::vector<b1writer::InputEntry> watched() {
    std::vector<b1writer::InputEntry> entries = entries_;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].source) continue;
      entries[i].source = [this, i, inner = std::move(entries[i].source)](uint8_t *buffer,
                                                                          size_t capacity) {
        reached(i + 1);
        size_t got = inner(buffer, capacity);
        progress_.add(got);
        return got;
      };
    }
    return entries;
  }
  // The entries not yet listed, once all is written.
  void finish() { reached(entries_.size()); }

 private:
  // Lists the entries before `end` that were not yet listed.
  void reached(size_t end) {
    if (!verbose_ || listed_ >= end) return;
    std::string text;
    for (; listed_ < end; ++listed_) {
      const b1writer::InputEntry &entry = entries_[listed_];
      text += listedPath(entry.path, entry.folder) + "\n";
    }
    progress_.clear();
    writeText(stdout, text);
  }

  const std::vector<b1writer::InputEntry> &entries_;
  bool verbose_;
  Progress &progress_;
  size_t listed_ = 0;
};

// The volumes' output, forwarded; each write redraws the progress line, so
// that it moves on while the encoder works on input it has read ahead.
class ProgressOutput final : public b1writer::VolumeOutput {
 public:
  ProgressOutput(b1writer::VolumeOutput &inner, Progress &progress)
      : inner_(inner), progress_(progress) {}

  bool beginVolume(int32_t number) override { return inner_.beginVolume(number); }
  bool write(const void *bytes, size_t count) override {
    progress_.add(0);
    return inner_.write(bytes, count);
  }
  bool endVolume() override { return inner_.endVolume(); }
  std::vector<std::string> volumePaths() const override { return inner_.volumePaths(); }

 private:
  b1writer::VolumeOutput &inner_;
  Progress &progress_;
};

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

int runCreate(const ParsedArgs &parsed) {
  Stopwatch stopwatch;
  b1writer::Options options;
  std::string error;
  if (!writerOptions(parsed, options, error)) return usageError("create", error);
  const std::string &archivePath = parsed.operands[0];
  const bool force = parsed.has("--force");
  ArchiveFiles files(archivePath, options.volumeSize != 0);
  if (!targetFree(files.firstPath(), force)) return EXIT_USAGE;
  fitBlocksToVolumes(parsed, options);

  const std::string *base = parsed.value("--directory");
  InputTree tree(files.firstPath(), !parsed.has("--no-follow"),
                 typedPatterns(parsed.values("--exclude")));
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

  Progress progress(progressWanted(parsed), tree.counts().bytes);
  CreateReport report(tree.entries(), parsed.has("--verbose"), progress);
  ProgressOutput output(files, progress);
  b1writer::Result result = b1writer::writeArchive(report.watched(), options, output);
  if (result.ok) report.finish();
  progress.clear();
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
  if (!parsed.has("--quiet")) printSummary(files, result, tree.counts(), stopwatch.seconds());
  return tree.counts().notStored ? EXIT_SOME_FAILED : EXIT_ALL_WELL;
}

}  // namespace b1cli
