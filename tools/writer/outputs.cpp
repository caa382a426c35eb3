// Where volumes go: files on disk or strings in memory.
#include <cstdio>

#include "b1writer.h"

namespace b1writer {

namespace {

// Swaps a trailing ".b1" for a numbered one: "a.b1" with number 7 gives "a.part0007.b1", while "a"
// gives the same. Numbers above 9999 simply take more digits.
std::string partPath(const std::string &archivePath, int32_t number) {
  std::string stem = archivePath;
  if (stem.size() >= 3 && stem.compare(stem.size() - 3, 3, ".b1") == 0) {
    stem.resize(stem.size() - 3);
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(number));
  return stem + ".part" + digits + ".b1";
}

class FileOutput : public VolumeOutput {
 public:
  FileOutput(std::string archivePath, bool parts)
      : archivePath_(std::move(archivePath)), parts_(parts) {}
  // Closes a volume abandoned midway, as when a write failed and endVolume was never reached.
  ~FileOutput() override {
    if (file_) std::fclose(file_);
  }

  bool beginVolume(int32_t number) override {
    // Without parts every volume would map to the same path, and "wb" would truncate the first
    // one, so only number 1 is accepted.
    if (file_ || (!parts_ && number != 1)) return false;
    std::string path = parts_ ? partPath(archivePath_, number) : archivePath_;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    paths_.push_back(path);
    return true;
  }
  bool write(const void *bytes, size_t count) override {
    // A short write counts as failure; an empty one succeeds, which finish() needs when the run
    // end is empty.
    return file_ && std::fwrite(bytes, 1, count, file_) == count;
  }
  bool endVolume() override {
    if (!file_) return false;
    // Buffered bytes are flushed here, so a full disk may show up only now.
    bool ok = std::fclose(file_) == 0;
    // Cleared even on failure, or the destructor would close the stream twice.
    file_ = nullptr;
    return ok;
  }
  std::vector<std::string> volumePaths() const override { return paths_; }

 private:
  std::string archivePath_;
  bool parts_;
  std::FILE *file_ = nullptr;
  std::vector<std::string> paths_;
};

class MemoryOutput : public VolumeOutput {
 public:
  explicit MemoryOutput(std::vector<std::string> *volumes) : volumes_(volumes) {}
  bool beginVolume(int32_t) override {
    volumes_->emplace_back();
    return true;
  }
  bool write(const void *bytes, size_t count) override {
    if (volumes_->empty()) return false;
    volumes_->back().append(static_cast<const char *>(bytes), count);
    return true;
  }
  bool endVolume() override { return true; }

 private:
  // Not owned: the vector must outlive this object.
  std::vector<std::string> *volumes_;
};

}  // namespace

std::unique_ptr<VolumeOutput> fileOutput(const std::string &archivePath, bool parts) {
  return std::make_unique<FileOutput>(archivePath, parts);
}

std::unique_ptr<VolumeOutput> memoryOutput(std::vector<std::string> *volumes) {
  return std::make_unique<MemoryOutput>(volumes);
}

}  // namespace b1writer
