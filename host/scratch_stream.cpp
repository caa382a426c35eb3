// The scratch stream: starts empty, takes writes at its end, can be read and
// positioned anywhere. Its bytes stay in memory up to a limit; past it they
// all move to an unnamed temporary file, so memory stays bounded whatever
// the size of the data.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform.h"
#include "stream_shell.h"

namespace b1host {

namespace {

constexpr size_t SCRATCH_BUFFER_SIZE = 256 * 1024;

class ScratchBackend : public StreamBackend {
 public:
  explicit ScratchBackend(uint64_t memoryLimit) : memoryLimit_(memoryLimit) {}

  int32_t read(void *buffer, int32_t count) override {
    auto *out = static_cast<uint8_t *>(buffer);
    size_t wanted = static_cast<size_t>(count), done = 0;
    while (done < wanted && position < size()) {
      size_t piece =
          file_ ? readSpilled(out + done, wanted - done) : readMemory(out + done, wanted - done);
      if (piece == 0) break;
      position += static_cast<int64_t>(piece);
      done += piece;
    }
    return static_cast<int32_t>(done);
  }

  int32_t write(const void *bytes, int32_t count) override {
    const auto *from = static_cast<const uint8_t *>(bytes);
    size_t length = static_cast<size_t>(count);
    if (!file_ && memory_.size() + length > memoryLimit_ && !spill()) {
      appendToMemory(from, length, true);
    } else if (!file_) {
      appendToMemory(from, length, false);
    } else {
      appendToFile(from, length);
    }
    position = size();  // "a+": the position follows the write to the end
    return count;
  }

  int64_t size() const override {
    if (!file_) return static_cast<int64_t>(memory_.size());
    return fileBytes_ + static_cast<int64_t>(pending_.size());
  }

  ScratchUsage usage() const {
    ScratchUsage usage;
    usage.size = static_cast<uint64_t>(size());
    usage.memoryBytes = memory_.capacity();
    usage.bufferBytes = pending_.capacity() + readBuffer_.capacity();
    usage.spilled = file_ != nullptr;
    return usage;
  }

 private:
  // Grows the buffer in steps that never pass the limit (unless `overLimit`:
  // no temporary file could be made, and losing bytes would be worse).
  void appendToMemory(const uint8_t *from, size_t length, bool overLimit) {
    size_t needed = memory_.size() + length;
    if (needed > memory_.capacity()) {
      size_t grown = std::max(needed, memory_.capacity() * 2);
      if (!overLimit) grown = static_cast<size_t>(std::min<uint64_t>(grown, memoryLimit_));
      memory_.reserve(grown);
    }
    memory_.insert(memory_.end(), from, from + length);
  }

  bool spill() {
    file_ = platform::RawFile::open("", platform::RawFile::Mode::Temporary);
    if (!file_ || !file_->writeAt(0, memory_.data(), memory_.size())) {
      file_.reset();
      std::fprintf(stderr, "scratch stream: no temporary file; keeping the bytes in memory\n");
      return false;
    }
    fileBytes_ = static_cast<int64_t>(memory_.size());
    std::vector<uint8_t>().swap(memory_);
    pending_.reserve(SCRATCH_BUFFER_SIZE);
    return true;
  }

  void appendToFile(const uint8_t *from, size_t length) {
    if (pending_.size() + length > SCRATCH_BUFFER_SIZE) flushPending();
    if (length >= SCRATCH_BUFFER_SIZE) {
      writeToFile(from, length);
    } else {
      pending_.insert(pending_.end(), from, from + length);
    }
  }

  void flushPending() {
    if (pending_.empty()) return;
    writeToFile(pending_.data(), pending_.size());
    pending_.clear();
  }

  void writeToFile(const uint8_t *from, size_t length) {
    if (!file_->writeAt(fileBytes_, from, length)) {
      std::fprintf(stderr, "scratch stream: writing the temporary file failed\n");
    }
    fileBytes_ += static_cast<int64_t>(length);
  }

  size_t readMemory(uint8_t *out, size_t wanted) {
    size_t piece = std::min(wanted, memory_.size() - static_cast<size_t>(position));
    std::memcpy(out, memory_.data() + position, piece);
    return piece;
  }

  // Bytes at `position` from the file (through the read buffer) or from the
  // writes not yet flushed.
  size_t readSpilled(uint8_t *out, size_t wanted) {
    if (position >= fileBytes_) {
      size_t skip = static_cast<size_t>(position - fileBytes_);
      size_t piece = std::min(wanted, pending_.size() - skip);
      std::memcpy(out, pending_.data() + skip, piece);
      return piece;
    }
    size_t inFile =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(wanted), fileBytes_ - position));
    if (inFile >= SCRATCH_BUFFER_SIZE) {
      int64_t got = file_->readAt(position, out, inFile);
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
    if (!bufferHolds(position) && !refillReadBuffer()) return 0;
    size_t skip = static_cast<size_t>(position - readStart_);
    size_t piece = std::min(inFile, readBuffer_.size() - skip);
    std::memcpy(out, readBuffer_.data() + skip, piece);
    return piece;
  }

  bool bufferHolds(int64_t at) const {
    return at >= readStart_ && at < readStart_ + static_cast<int64_t>(readBuffer_.size());
  }

  // File bytes never change once written, so the buffer stays valid.
  bool refillReadBuffer() {
    readBuffer_.resize(SCRATCH_BUFFER_SIZE);
    int64_t got = file_->readAt(position, readBuffer_.data(), readBuffer_.size());
    readBuffer_.resize(got > 0 ? static_cast<size_t>(got) : 0);
    readStart_ = position;
    return got > 0;
  }

  uint64_t memoryLimit_;
  std::vector<uint8_t> memory_;
  std::unique_ptr<platform::RawFile> file_;
  int64_t fileBytes_ = 0;         // bytes in the file
  std::vector<uint8_t> pending_;  // bytes after those, not yet written to the file
  std::vector<uint8_t> readBuffer_;
  int64_t readStart_ = 0;
};

}  // namespace

std::unique_ptr<StreamBackend> makeScratchBackend(uint64_t memoryLimit) {
  return std::make_unique<ScratchBackend>(memoryLimit);
}

std::optional<ScratchUsage> scratchUsageOfBackend(const StreamBackend *backend) {
  auto *scratch = dynamic_cast<const ScratchBackend *>(backend);
  if (!scratch) return std::nullopt;
  return scratch->usage();
}

}  // namespace b1host
