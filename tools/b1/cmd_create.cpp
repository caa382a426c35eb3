// b1 create: the archive writer behind a command line. Folders are walked in
// name order; file bytes are streamed from disk while the archive is written.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "b1writer.h"
#include "command_support.h"
#include "files.h"
#include "messages.h"

namespace b1cli {

namespace {

// The largest file the reader takes: sizes travel as signed 32-bit numbers.
constexpr uint64_t LARGEST_FILE = INT32_MAX;

// One file's bytes, opened when the writer first asks and closed when all
// of them were read, so that a large tree does not hold every file open.
class FileSource {
 public:
  FileSource(std::string path, uint64_t size) : path_(std::move(path)), left_(size) {}
  ~FileSource() { closeFile(); }
  FileSource(const FileSource &) = delete;
  FileSource &operator=(const FileSource &) = delete;

  size_t read(uint8_t *buffer, size_t capacity) {
    if (left_ == 0 || !error_.empty()) return 0;
    if (!file_) {
      file_ = std::fopen(path_.c_str(), "rb");
      if (!file_) {
        error_ = lastSystemError();
        return 0;
      }
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
    size_t got = std::fread(buffer, 1, want, file_);
    if (got == 0) error_ = std::ferror(file_) ? lastSystemError() : "it became shorter";
    left_ -= got;
    if (left_ == 0 || got == 0) closeFile();
    return got;
  }
  const std::string &path() const { return path_; }
  const std::string &error() const { return error_; }

 private:
  void closeFile() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  std::string path_;
  uint64_t left_;
  std::FILE *file_ = nullptr;
  std::string error_;
};

// Lexically normal absolute form, for telling whether a file is one of the
// archive's own volumes.
std::string comparablePath(const std::string &path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  return absolute.lexically_normal().string();
}

struct Collection {
  std::vector<b1writer::InputEntry> entries;
  std::vector<std::shared_ptr<FileSource>> sources;
  std::set<std::string> storedPaths;
  std::string ownArchive;  // comparable path of the archive's one volume, or of its stem
  bool ownParts = false;   // ... which then has volumes stem.partNNNN.b1
  int problems = 0;
  uint64_t files = 0, folders = 0, bytes = 0;

  void problem(const std::string &subject, const std::string &text) {
    printError(subject, text);
    ++problems;
  }
};

bool isOwnVolume(const Collection &collection, const std::string &path) {
  std::string candidate = comparablePath(path);
  const std::string &own = collection.ownArchive;
  if (!collection.ownParts) return candidate == own;
  if (candidate.size() < own.size() || candidate.compare(0, own.size(), own) != 0) return false;
  std::string rest = candidate.substr(own.size());  // ".part0001.b1"?
  return rest.size() > 8 && rest.compare(0, 5, ".part") == 0 &&
         rest.compare(rest.size() - 3, 3, ".b1") == 0 &&
         rest.find_first_not_of("0123456789", 5) == rest.size() - 3;
}

void addFile(Collection &collection, const std::string &source, const std::string &stored) {
  if (isOwnVolume(collection, source)) return;
  uint64_t size = 0;
  std::string error;
  if (!fileSize(source, size, error)) {
    collection.problem(source, error);
    return;
  }
  if (size > LARGEST_FILE) {
    collection.problem(source, "too large for a B1 archive (at most 2 GiB less one byte)");
    return;
  }
  if (!collection.storedPaths.insert(stored).second) {
    collection.problem(source, "given twice as " + stored + "; stored once");
    return;
  }
  auto file = std::make_shared<FileSource>(source, size);
  b1writer::InputEntry entry;
  entry.path = stored;
  entry.size = size;
  entry.source = [file](uint8_t *buffer, size_t capacity) { return file->read(buffer, capacity); };
  collection.entries.push_back(std::move(entry));
  collection.sources.push_back(file);
  ++collection.files;
  collection.bytes += size;
}

void addTree(Collection &collection, const std::string &source, const std::string &stored,
             bool followLinks);

void addFolder(Collection &collection, const std::string &source, const std::string &stored) {
  if (!stored.empty() && collection.storedPaths.insert(stored + "/").second) {
    b1writer::InputEntry entry;
    entry.path = stored;
    entry.folder = true;
    collection.entries.push_back(std::move(entry));
    ++collection.folders;
  }
  std::vector<std::string> names;
  std::string error;
  if (!folderNames(source, names, error)) {
    collection.problem(source, error);
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    if (name.find('\\') != std::string::npos) {
      collection.problem(joinPath(source, name), "a backslash cannot be stored in a name");
      continue;
    }
    addTree(collection, joinPath(source, name), stored.empty() ? name : stored + "/" + name, false);
  }
}

// Links met while walking are followed to files but not to folders, so a
// walk cannot loop; links given on the command line are followed.
void addTree(Collection &collection, const std::string &source, const std::string &stored,
             bool followLinks) {
  NodeKind kind = nodeKind(source);
  if (kind == NodeKind::Link) {
    kind = targetKind(source);
    if (kind == NodeKind::Missing) {
      collection.problem(source, "a symbolic link to nothing");
      return;
    }
    if (kind == NodeKind::Folder && !followLinks) {
      collection.problem(source, "a symbolic link to a folder, not followed");
      return;
    }
  }
  switch (kind) {
    case NodeKind::File:
      addFile(collection, source, stored);
      return;
    case NodeKind::Folder:
      addFolder(collection, source, stored);
      return;
    case NodeKind::Missing:
      collection.problem(source, "no such file or folder");
      return;
    default:
      collection.problem(source, "not a file or a folder");
      return;
  }
}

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

// ARCHIVE as fileOutput wants it: a name ending in ".part0001.b1" loses
// the part number, so the volumes are not named x.part0001.part0001.b1.
std::string volumeStemName(const std::string &archivePath) {
  std::string name = archivePath;
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".b1") == 0) name.resize(name.size() - 3);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.compare(dot, 5, ".part") == 0 && dot + 5 < name.size() &&
      name.find_first_not_of("0123456789", dot + 5) == std::string::npos) {
    name.resize(dot);
  }
  return name;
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

void removeVolumes(const std::vector<std::string> &paths) {
  std::string ignored;
  for (const std::string &path : paths) removeFile(path, ignored);
}

// The writer names a source that ran short; the source knows why.
std::string sourceFailure(const Collection &collection) {
  for (const auto &source : collection.sources) {
    if (!source->error().empty()) return "cannot read " + source->path() + ": " + source->error();
  }
  return "";
}

}  // namespace

int runCreate(const Arguments &args) {
  static const std::vector<OptionSpec> specs = {
      {"-C", "--directory", true},      {"--store", nullptr, false},
      {"--solid", nullptr, false},      {"--block-size", nullptr, true},
      {"--volume-size", nullptr, true}, {"--dict-size", nullptr, true},
      {"-q", "--quiet", false}};
  ParsedArgs parsed;
  int status = EXIT_ALL_WELL;
  if (!readCommandLine("create", args, specs, 1, SIZE_MAX, parsed, status)) return status;
  if (parsed.operands.size() < 2) return usageError("create", "no files or folders given");
  b1writer::Options options;
  std::string error;
  if (!writerOptions(parsed, options, error)) return usageError("create", error);
  const std::string &archivePath = parsed.operands[0];
  bool parts = options.volumeSize != 0;
  std::string outputName = parts ? volumeStemName(archivePath) + ".b1" : archivePath;
  const std::string *base = parsed.value("-C");

  Collection collection;
  collection.ownArchive = comparablePath(parts ? volumeStemName(archivePath) : archivePath);
  collection.ownParts = parts;
  for (size_t i = 1; i < parsed.operands.size(); ++i) {
    const std::string &operand = parsed.operands[i];
    std::string stored;
    if (!storedPathOf(operand, stored)) {
      return usageError("create", "'" + operand + "' climbs with '..'; give it with -C instead");
    }
    std::string source = base ? joinPath(*base, operand) : operand;
    addTree(collection, source, stored, true);
  }
  if (collection.entries.empty()) {
    printError(archivePath, "nothing to store");
    return EXIT_USAGE;
  }

  std::unique_ptr<b1writer::VolumeOutput> output = b1writer::fileOutput(outputName, parts);
  b1writer::Result result = b1writer::writeArchive(collection.entries, options, *output);
  output.reset();
  if (!result.ok) {
    removeVolumes(result.volumePaths);
    std::string why = sourceFailure(collection);
    printError(archivePath, why.empty() ? "cannot write the archive: " + result.error : why);
    return EXIT_USAGE;
  }
  if (!parsed.has("-q")) {
    std::printf("%s: %" PRIu64 " files, %" PRIu64 " folders, %" PRIu64 " bytes in %d volume%s\n",
                result.volumePaths.empty() ? outputName.c_str() : result.volumePaths[0].c_str(),
                collection.files, collection.folders, collection.bytes,
                static_cast<int>(result.volumes), result.volumes == 1 ? "" : "s");
    if (result.volumePaths.size() > 1) {
      for (const std::string &path : result.volumePaths) std::printf("  %s\n", path.c_str());
    }
  }
  return collection.problems ? EXIT_SOME_FAILED : EXIT_ALL_WELL;
}

}  // namespace b1cli
