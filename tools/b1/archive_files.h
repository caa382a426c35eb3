// The volumes of an archive being created, as files. Each is written under a
// temporary name in the archive's folder, and all get their final names only
// once the whole archive is written, so that a failed or interrupted create
// leaves no partial archive (and, with --force, the old one stays until the
// new one is complete). One volume takes the name the user gave; volumes
// asked for with --volume-size, or forced by the 2 GiB a volume can hold,
// are named STEM.part0001.b1, STEM.part0002.b1, ...
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "b1writer.h"
#include "staged_file.h"

namespace b1cli {

class ArchiveFiles : public b1writer::VolumeOutput {
 public:
  // `parts`: name the volumes STEM.partNNNN.b1 even when there is only one.
  ArchiveFiles(std::string archivePath, bool parts);

  bool beginVolume(int32_t number) override;
  bool write(const void *bytes, size_t count) override;
  bool endVolume() override;
  // The final names of the volumes written so far.
  std::vector<std::string> volumePaths() const override;

  // The name the first volume gets when it is the only one.
  std::string firstPath() const;
  // Gives every volume its final name; false with a message naming the
  // file that is in the way or cannot be renamed.
  bool commit(bool replace, std::string &message);
  // Why a volume could not be begun or written, with the system's reason.
  const std::string &failure() const { return failure_; }

 private:
  std::string finalPath(size_t index) const;

  std::string archivePath_;
  bool parts_;
  std::vector<std::unique_ptr<StagedFile>> volumes_;
  std::string failure_;
};

}  // namespace b1cli
