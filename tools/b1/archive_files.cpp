/*
 * Collects the volumes of an archive as staged files and names them at the end. The writer calls
 * beginVolume, write and endVolume for each volume in turn, and the latter two act on the last
 * element of volumes_. Final names depend on how many volumes there are, so they are computed on
 * demand and not stored. Once writing has succeeded, commit moves the files into place.
 */
#include "archive_files.h"

#include "volume_names.h"

namespace b1cli {

ArchiveFiles::ArchiveFiles(std::string archivePath, bool parts)
    : archivePath_(std::move(archivePath)), parts_(parts) {}

std::string ArchiveFiles::finalPath(size_t index) const {
  // A second volume changes the first one's name too, from the given path to STEM.part0001.b1;
  // index 0 is part 1.
  if (!parts_ && volumes_.size() == 1) return archivePath_;
  return volumePath(volumeStem(archivePath_), static_cast<int32_t>(index + 1));
}

std::string ArchiveFiles::firstPath() const {
  return parts_ ? volumePath(volumeStem(archivePath_), 1) : archivePath_;
}

bool ArchiveFiles::beginVolume(int32_t) {
  auto volume = std::make_unique<StagedFile>();
  SystemError error;
  if (!volume->create(firstPath(), error)) {
    failure_ = "cannot create a file in " + folderOf(firstPath()) + ": " + error.text;
    return false;
  }
  volumes_.push_back(std::move(volume));
  return true;
}

bool ArchiveFiles::write(const void *bytes, size_t count) {
  SystemError error;
  if (!volumes_.empty() && volumes_.back()->write(bytes, count, error)) return true;
  // An earlier reason is kept, as it is the likelier cause.
  if (failure_.empty()) failure_ = "cannot write the archive: " + error.text;
  return false;
}

bool ArchiveFiles::endVolume() {
  SystemError error;
  if (!volumes_.empty() && volumes_.back()->close(error)) return true;
  if (failure_.empty()) failure_ = "cannot write the archive: " + error.text;
  return false;
}

std::vector<std::string> ArchiveFiles::volumePaths() const {
  std::vector<std::string> paths;
  for (size_t i = 0; i < volumes_.size(); ++i) paths.push_back(finalPath(i));
  return paths;
}

bool ArchiveFiles::commit(bool replace, std::string &message) {
  // Every name is checked before the first file is moved, so a conflict on the third volume leaves
  // the first two uncommitted.
  for (size_t i = 0; i < volumes_.size(); ++i) {
    std::string path = finalPath(i);
    NodeKind kind = nodeKind(path);
    if (kind == NodeKind::Folder) {
      message = path + " is a folder";
      return false;
    }
    if (kind != NodeKind::Missing && !replace) {
      message = path + " exists (--force overwrites it)";
      return false;
    }
  }
  for (size_t i = 0; i < volumes_.size(); ++i) {
    SystemError error;
    if (!volumes_[i]->commitAs(finalPath(i), replace, error)) {
      message = "cannot put " + finalPath(i) + " in place: " + error.text;
      return false;
    }
  }
  return true;
}

}  // namespace b1cli
