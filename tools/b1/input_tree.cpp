// Walks the given operands and builds the entry list for the archive writer, leaving file contents
// on disk until they are asked for. add checks an operand's stored path and passes it to addNode,
// which resolves links and branches to addFile or addFolder; addFolder calls addNode for its
// children, so the walk is recursive and depth first. Each file entry shares its FileSource with
// sources_, so that sourceFailure can tell afterwards what went wrong. The macro has to stand
// before the includes to affect the C library's file offsets.
#define _FILE_OFFSET_BITS 64

#include "input_tree.h"

#include <algorithm>
#include <filesystem>

#include "entry_paths.h"
#include "entry_selection.h"
#include "messages.h"
#include "text_format.h"
#include "volume_names.h"

namespace b1cli {

namespace {

// The largest file an archive can hold: the reader keeps the low 32 bits of
// a size, unsigned.
constexpr uint64_t LARGEST_FILE = UINT32_MAX;

// Lexically normal absolute form, for telling whether a file is one of the
// archive's own volumes.
std::string comparablePath(const std::string &path) {
  std::error_code error;
#ifdef _WIN32
  std::filesystem::path absolute = std::filesystem::absolute(widened(path), error);
  if (error) return path;
  std::wstring normal = absolute.lexically_normal().wstring();
  return narrowed(normal.data(), normal.size());
#else
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // On failure the path is returned as given, so the caller still has something to compare.
  if (error) return path;
  return absolute.lexically_normal().string();
#endif
}

}  // namespace

// One file's bytes, opened when the writer first asks and closed when all
// of them were read, so that a large tree does not hold every file open.
class FileSource {
 public:
  // left_ starts at the size seen in the walk, and no more than that is read: a file that grows
  // meanwhile is cut at the size its entry states.
  FileSource(std::string path, uint64_t size) : path_(std::move(path)), left_(size) {}
  ~FileSource() { closeFile(); }
  FileSource(const FileSource &) = delete;
  FileSource &operator=(const FileSource &) = delete;

  size_t read(uint8_t *buffer, size_t capacity) {
    // An error is final: once it is set, later calls return 0 without trying the file again.
    if (left_ == 0 || !error_.empty()) return 0;
    if (!file_) {
      SystemError error;
      file_ = openFile(path_, "rb", error);
      if (!file_) {
        error_ = error.text;
        return 0;
      }
    }
    // The minimum is taken in 64 bits before the cast, so a large left_ cannot wrap where size_t
    // is narrower.
    size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
    size_t got = std::fread(buffer, 1, want, file_);
    // Getting nothing while left_ is above 0 is a failure even without a stream error, as the file
    // ended before its stated size. The capacity must therefore be above 0. The system's text is
    // fetched before closeFile, which could change the error code.
    if (got == 0) error_ = std::ferror(file_) ? lastSystemError().text : "it became shorter";
    left_ -= got;
    // A short read does not end the source; the file stays open until left_ is 0 or a read gives
    // nothing.
    if (left_ == 0 || got == 0) closeFile();
    return got;
  }
  const std::string &path() const { return path_; }
  const std::string &error() const { return error_; }

 private:
  void closeFile() {
    if (file_) std::fclose(file_);
    // The null keeps the destructor from closing the same stream again.
    file_ = nullptr;
  }

  std::string path_;
  uint64_t left_;
  std::FILE *file_ = nullptr;
  std::string error_;
};

// Both own paths are brought to comparable form once, here, because isOwnVolume compares them with
// the files met in the walk.
InputTree::InputTree(const std::string &archivePath, bool followLinks,
                     std::vector<std::string> excludes)
    : ownArchive_(comparablePath(archivePath)),
      ownStem_(comparablePath(volumeStem(archivePath))),
      followLinks_(followLinks),
      excludes_(std::move(excludes)) {}

InputTree::~InputTree() = default;

void InputTree::problem(const std::string &subject, const std::string &text) {
  printError(subject, text);
  ++counts_.notStored;
}

bool InputTree::isExcluded(const std::string &stored) {
  // The top, stored as "", cannot be excluded itself; its contents are still tested one by one.
  if (stored.empty() || !nameExcluded(excludes_, stored)) return false;
  ++counts_.excluded;
  return true;
}

bool InputTree::isOwnVolume(const std::string &path) const {
  std::string candidate = comparablePath(path);
  return candidate == ownArchive_ || isVolumeOf(ownStem_, candidate);
}

// Reports the first failure in the order the files were added. An empty result says only that no
// read so far has failed, so it is of use after the writer has run.
std::string InputTree::sourceFailure() const {
  for (const auto &source : sources_) {
    if (!source->error().empty()) return "cannot read " + source->path() + ": " + source->error();
  }
  return "";
}

void InputTree::add(const std::string &source, const std::string &stored) {
  // Exclusion comes first, so an operand left out on purpose raises no complaint about its name.
  if (isExcluded(stored)) return;
  size_t start = 0;
  while (start < stored.size()) {
    // npos is the largest size_t, so the minimum turns "no further slash" into the end of the
    // string: "a/b" gives the levels "a" and "b".
    size_t end = std::min(stored.find('/', start), stored.size());
    std::string level = stored.substr(start, end - start);
    std::string refusal = storedLevelRefusal(level);
    if (!refusal.empty()) {
      problem(source, "not stored: " + refusal);
      return;
    }
    if (!isValidUtf8(level)) ++counts_.namesNotUtf8;
    start = end + 1;
  }
  addNode(source, stored, true);
}

void InputTree::addNode(const std::string &source, const std::string &stored, bool named) {
  // The link itself must be looked at first, as targetInfo cannot tell that one was followed. From
  // here on, info describes the target if there was a link.
  NodeInfo info = nodeInfo(source);
  bool viaLink = info.kind == NodeKind::Link;
  if (viaLink) {
    if (!named && !followLinks_) {
      ++counts_.linksSkipped;
      return;
    }
    info = targetInfo(source);
    if (info.kind == NodeKind::Missing) {
      problem(source, "not stored: a symbolic link to nothing");
      return;
    }
  }
  if (info.kind == NodeKind::Folder && isOpen(info)) {
    // Nothing is lost: the folder is being stored already.
    printError(source, "not followed: a link back to a folder above it, which would loop");
    ++counts_.loopsSkipped;
    return;
  }
  switch (info.kind) {
    case NodeKind::File:
      if (viaLink) ++counts_.linksFollowed;
      addFile(source, stored, info);
      return;
    case NodeKind::Folder:
      if (viaLink) ++counts_.linksFollowed;
      addFolder(source, stored, info);
      return;
    case NodeKind::Missing:
      problem(source, "no such file or folder");
      return;
    case NodeKind::Unknown:
      problem(source, "cannot be read: " + info.error.text);
      return;
    default:
      problem(source, "not stored: not a file or a folder (a device, a pipe or a socket)");
      return;
  }
}

// Compares device and node number, not paths, since a loop reaches the same folder under a longer
// path each time. Only folders still being walked are listed, so two links side by side to one
// folder are both stored.
bool InputTree::isOpen(const NodeInfo &folder) const {
  Identity self{folder.device, folder.node};
  return std::find(openFolders_.begin(), openFolders_.end(), self) != openFolders_.end();
}

void InputTree::addFile(const std::string &source, const std::string &stored,
                        const NodeInfo &info) {
  // The archive's own volumes are passed over without a message or a count.
  if (isOwnVolume(source)) return;
  // A file of 4294967295 bytes passes; one of 4294967296 is refused.
  if (info.size > LARGEST_FILE) {
    problem(source, "too large for a B1 archive (at most 4 GiB less one byte)");
    return;
  }
  if (!storedPaths_.insert(stored).second) {
    problem(source, "given twice as " + stored + "; stored once");
    return;
  }
  // The first name of such a file only registers its identity, and later ones are counted. Three
  // names met in the walk give a count of 2, and all three are stored in full.
  if (info.links > 1 && !hardLinked_.insert({info.device, info.node}).second) {
    ++counts_.hardLinkCopies;
  }
  auto file = std::make_shared<FileSource>(source, info.size);
  b1writer::InputEntry entry;
  entry.path = stored;
  entry.size = info.size;
  // The lambda holds its own shared_ptr, so the source lives as long as the entry does.
  entry.source = [file](uint8_t *buffer, size_t capacity) { return file->read(buffer, capacity); };
  entries_.push_back(std::move(entry));
  sources_.push_back(file);
  ++counts_.files;
  counts_.bytes += info.size;
}

void InputTree::addFolder(const std::string &source, const std::string &stored,
                          const NodeInfo &info) {
  // The trailing '/' keeps folder keys apart from file keys in storedPaths_. A folder met again
  // under the same stored path gets no second entry, but its contents are walked, so two operands
  // can merge into one folder.
  if (!stored.empty() && storedPaths_.insert(stored + "/").second) {
    entries_.push_back(b1writer::folderEntry(stored));
    ++counts_.folders;
  }
  std::vector<std::string> names;
  SystemError error;
  // The folder's own entry stays in the list even when its names cannot be read.
  if (!folderNames(source, names, error)) {
    problem(source, "cannot read the folder: " + error.text);
    return;
  }
  // Sorting makes the entry order independent of the order in which the file system lists names.
  std::sort(names.begin(), names.end());
  // This push and the pop after the loop must stay paired. A return between them would leave the
  // folder marked as open, and a later link to it would be taken for a loop.
  openFolders_.push_back({info.device, info.node});
  for (const std::string &name : names) {
    std::string path = joinPath(source, name);
    std::string childStored = stored.empty() ? name : stored + "/" + name;
    if (isExcluded(childStored)) continue;
    std::string refusal = storedLevelRefusal(name);
    if (!refusal.empty()) {
      problem(path, "not stored: " + refusal);
      continue;
    }
    if (!isValidUtf8(name)) ++counts_.namesNotUtf8;
    addNode(path, childStored, false);
  }
  openFolders_.pop_back();
}

// Each nonzero count adds one part, in a fixed order. The totals of files, folders and bytes are
// not mentioned here.
std::string walkSummary(const WalkCounts &counts) {
  std::vector<std::string> parts;
  if (counts.linksFollowed) {
    parts.push_back("followed " + counted(counts.linksFollowed, "symbolic link", "symbolic links"));
  }
  if (counts.linksSkipped) {
    parts.push_back("skipped " + counted(counts.linksSkipped, "symbolic link", "symbolic links") +
                    " (--no-follow)");
  }
  if (counts.loopsSkipped) {
    parts.push_back("skipped " + counted(counts.loopsSkipped, "link loop", "link loops"));
  }
  if (counts.hardLinkCopies) {
    parts.push_back("stored " + counted(counts.hardLinkCopies, "hard link", "hard links") +
                    " as separate copies");
  }
  if (counts.namesNotUtf8) {
    parts.push_back(counted(counts.namesNotUtf8, "name", "names") +
                    " not UTF-8, stored byte for byte");
  }
  if (counts.excluded) {
    parts.push_back("left out " + counted(counts.excluded, "file or folder", "files or folders") +
                    " (--exclude)");
  }
  if (counts.notStored) {
    parts.push_back(counted(counts.notStored, "file or folder", "files or folders") +
                    " not stored (see above)");
  }
  std::string line;
  // line is empty only before the first part, so the separator falls between parts.
  for (const std::string &part : parts) line += (line.empty() ? "" : "; ") + part;
  return line;
}

}  // namespace b1cli
