// What `b1 create` stores: the files and folders given, walked in name order,
// with their bytes read from disk only when the writer asks. Symbolic links
// are followed (with --no-follow, only those named on the command line), a
// link back to a folder above it is skipped as a loop, and what the archive
// cannot hold (modes, owners, times, links as links) is counted for the
// summary.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "b1writer.h"
#include "files.h"

namespace b1cli {

class FileSource;

struct WalkCounts {
  uint64_t files = 0, folders = 0, bytes = 0;
  uint64_t linksFollowed = 0;
  uint64_t linksSkipped = 0;    // met in the walk with --no-follow
  uint64_t loopsSkipped = 0;    // links back to a folder above them
  uint64_t hardLinkCopies = 0;  // files met again through another hard link
  uint64_t namesNotUtf8 = 0;
  uint64_t excluded = 0;   // files and folders an exclude pattern left out
  uint64_t notStored = 0;  // problems: each reported when met
};

class InputTree {
 public:
  // `archivePath`: the archive being made, which is never stored in itself
  // (nor are its volumes STEM.partNNNN.b1). `excludes`: patterns (as
  // typedPatterns gives them) whose files and folders are left out, by the
  // paths they would be stored under.
  InputTree(const std::string &archivePath, bool followLinks, std::vector<std::string> excludes);
  ~InputTree();
  InputTree(const InputTree &) = delete;
  InputTree &operator=(const InputTree &) = delete;

  // Adds an operand: `source` on disk, stored as `stored` ("" for the top).
  void add(const std::string &source, const std::string &stored);

  const std::vector<b1writer::InputEntry> &entries() const { return entries_; }
  const WalkCounts &counts() const { return counts_; }
  // Why a file could not be read while the archive was written, if one could not.
  std::string sourceFailure() const;

 private:
  using Identity = std::pair<uint64_t, uint64_t>;  // device and node

  void addNode(const std::string &source, const std::string &stored, bool named);
  void addFile(const std::string &source, const std::string &stored, const NodeInfo &info);
  void addFolder(const std::string &source, const std::string &stored, const NodeInfo &info);
  bool isOwnVolume(const std::string &path) const;
  // True, and counted, when an exclude pattern leaves the stored path out.
  bool isExcluded(const std::string &stored);
  // True when the folder is one of those being walked: a link to it loops.
  bool isOpen(const NodeInfo &folder) const;
  void problem(const std::string &subject, const std::string &text);

  std::string ownArchive_;  // comparable forms of the archive path and its stem
  std::string ownStem_;
  bool followLinks_;
  std::vector<std::string> excludes_;
  std::vector<b1writer::InputEntry> entries_;
  std::vector<std::shared_ptr<FileSource>> sources_;
  std::set<std::string> storedPaths_;
  std::set<Identity> hardLinked_;      // files with more than one link, stored once already
  std::vector<Identity> openFolders_;  // the folders being walked, outermost first
  WalkCounts counts_;
};

// One line of what was followed, skipped or flattened, with counts; empty
// when there was nothing of the kind.
std::string walkSummary(const WalkCounts &counts);

}  // namespace b1cli
