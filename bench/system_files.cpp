/*
 * Picks files from disk as benchmark input and wraps them as archive entries that load their bytes
 * on demand. Both folder scans collect candidates and pass them through one sort-and-cut step, so
 * the choice doesn't depend on the order in which the file system lists them. The sizes recorded
 * during the scan later decide how many bytes each entry's source delivers.
 */
#include "system_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "harness.h"

namespace b1bench {

namespace fs = std::filesystem;

namespace {

// Takes files in order until their sizes reach `limit`.
std::vector<SystemFile> upTo(std::vector<SystemFile> files, uint64_t limit) {
  std::sort(files.begin(), files.end(),
            [](const SystemFile &a, const SystemFile &b) { return a.path < b.path; });
  std::vector<SystemFile> taken;
  uint64_t total = 0;
  for (SystemFile &file : files) {
    // The total is tested before adding, so the file that crosses the limit is kept: with limit
    // 100 and sizes 60, 60, 10, the first two are taken. A limit of 0 takes none.
    if (total >= limit) break;
    total += file.size;
    taken.push_back(std::move(file));
  }
  return taken;
}

bool isRegularFile(const fs::directory_entry &entry) {
  std::error_code error;
  // Looks at the link itself, not its target; a failed query gives a type other than regular, so
  // the entry is skipped.
  return entry.symlink_status(error).type() == fs::file_type::regular;
}

struct OpenFile {
  std::string path;
  uint64_t left;
  std::ifstream in;
  bool opened = false;
};

}  // namespace

std::vector<SystemFile> filesUnder(const std::string &folder, const std::string &prefix,
                                   uint64_t limit) {
  std::vector<SystemFile> files;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return files;
  for (auto it = fs::recursive_directory_iterator(
           folder, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!isRegularFile(*it)) continue;
    std::string relative = fs::relative(it->path(), folder).generic_string();
    files.push_back({it->path().string(), prefix + relative, it->file_size(error)});
  }
  return upTo(std::move(files), limit);
}

std::vector<SystemFile> sharedLibrariesIn(const std::string &folder, const std::string &prefix,
                                          uint64_t largest, uint64_t limit) {
  std::vector<SystemFile> files;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return files;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    // Matching anywhere in the name also accepts versioned names such as libx.so.1.
    if (!isRegularFile(entry) || name.find(".so") == std::string::npos) continue;
    uint64_t size = entry.file_size(error);
    if (size <= largest) files.push_back({entry.path().string(), prefix + name, size});
  }
  return upTo(std::move(files), limit);
}

uint64_t totalSize(const std::vector<SystemFile> &files) {
  uint64_t total = 0;
  for (const SystemFile &file : files) total += file.size;
  return total;
}

std::vector<b1writer::InputEntry> entriesOf(const std::vector<SystemFile> &files) {
  std::vector<b1writer::InputEntry> entries;
  for (const SystemFile &file : files) {
    // Shared ownership keeps the lambda copyable although a stream is not; copies share one read
    // position.
    auto source = std::make_shared<OpenFile>();
    source->path = file.path;
    source->left = file.size;
    b1writer::InputEntry entry;
    entry.path = file.archivePath;
    entry.size = file.size;
    entry.source = [source](uint8_t *buffer, size_t capacity) -> size_t {
      if (source->left == 0) return 0;
      if (!source->opened) {
        source->in.open(source->path, std::ios::binary);
        source->opened = true;
      }
      // With 100 bytes left and a capacity of 64, successive calls return 64, 36 and 0.
      size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, source->left));
      source->in.read(reinterpret_cast<char *>(buffer), static_cast<std::streamsize>(want));
      // A file that could not be opened also ends up here, since its read yields no bytes.
      if (static_cast<size_t>(source->in.gcount()) != want) fail("short read of " + source->path);
      source->left -= want;
      if (source->left == 0) source->in.close();
      return want;
    };
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace b1bench
