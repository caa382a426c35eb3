/*
 * Builds the host's streams as records of function pointers over interchangeable backends. A call
 * through the record is cast back to its shell, counted, subjected to the configured faults and
 * then passed to the backend, which moves the shared position itself. makeStream wires the record
 * and tags it; the functions that take an arbitrary stream check that tag through shellOf before
 * they touch the shell. The shell owns its backend until freeShell deletes both.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "faults.h"
#include "platform.h"
#include "stream_shell.h"

namespace b1host {

namespace {

// Tags a record as one of ours: reserved word 0 holds this, word 1 the
// record's own address.
constexpr B1Word STREAM_TAG = 0xB157EA11u;
// Serves as the refill size for file reads, the length from which a read bypasses the buffer, and
// the fill level at which output is flushed.
constexpr size_t FILE_BUFFER_SIZE = 256 * 1024;

// The cast holds because the record is the first member of StreamShell. Nothing is checked here,
// so the pointer must come from makeStream; shellOf is the checked way in.
StreamShell &shell(InputStream *stream) {
  return *reinterpret_cast<StreamShell *>(stream);
}

// Deleting the backend can still do work: an output file writes its pending bytes in its
// destructor.
void freeShell(StreamShell *stream) {
  if (stream->liveCount) --*stream->liveCount;
  delete stream->backend;
  stream->record.reserved0[0] = 0;
  delete stream;
}

int32_t B1_CALL streamOpen(InputStream *stream) {
  StreamShell &self = shell(stream);
  ++self.stats.openCalls;
  if (self.faults.failOpen) return 0;
  return self.backend->open();
}

int32_t B1_CALL streamRead(InputStream *stream, void *buffer, int32_t count) {
  StreamShell &self = shell(stream);
  ++self.stats.readCalls;
  // Backends rely on a positive count and a real buffer, so other calls end here, though they have
  // already been counted.
  if (count <= 0 || !buffer) return 0;
  // readCalls already includes this call, so the first read is tested as number 1, matching the
  // 1-based fault settings.
  int32_t allowed = allowedReadCount(self.faults, self.stats.readCalls, count);
  if (allowed <= 0) return 0;
  int32_t got = self.backend->read(buffer, allowed);
  self.stats.bytesRead += static_cast<uint64_t>(got);
  return got;
}

int32_t B1_CALL streamWrite(InputStream *stream, const void *bytes, int32_t count) {
  StreamShell &self = shell(stream);
  ++self.stats.writeCalls;
  // Sizes are recorded before the argument check, so a write of 0 bytes sets smallestWrite to 0
  // even though the backend never sees it.
  self.stats.smallestWrite = std::min(self.stats.smallestWrite, count);
  self.stats.largestWrite = std::max(self.stats.largestWrite, count);
  if (count <= 0 || !bytes) return 0;
  int32_t put = self.backend->write(bytes, count);
  self.stats.bytesWritten += static_cast<uint64_t>(put);
  return put;
}

int32_t B1_CALL streamSeek(InputStream *stream, int64_t offset, int32_t origin) {
  StreamShell &self = shell(stream);
  ++self.stats.seekCalls;
  if (self.faults.failSeek) return 0;
  return self.backend->seek(offset, origin);
}

int64_t B1_CALL streamTell(InputStream *stream) {
  StreamShell &self = shell(stream);
  ++self.stats.tellCalls;
  return self.backend->position;
}

int32_t B1_CALL streamClose(InputStream *stream) {
  StreamShell &self = shell(stream);
  ++self.stats.closeCalls;
  return self.backend->close();
}

void B1_CALL streamDestroy(InputStream *stream) {
  StreamShell &self = shell(stream);
  // Counted before freeing, because the stats go away with the shell. A pinned stream keeps them.
  ++self.stats.destroyCalls;
  if (!self.pinned) freeShell(&self);
}

// Read-only file, read through a buffer or, for large reads, directly.
class FileBackend : public StreamBackend {
 public:
  // file_ is declared before size_, so it is already filled when its size is asked for; swapping
  // the two members would break this. An unknown size of -1 is stored as 0, which affects seeks
  // from the end but not reads.
  explicit FileBackend(std::unique_ptr<platform::RawFile> file)
      : file_(std::move(file)), size_(std::max<int64_t>(file_->size(), 0)) {}

  int32_t read(void *buffer, int32_t count) override {
    auto *out = static_cast<uint8_t *>(buffer);
    size_t wanted = static_cast<size_t>(count), done = 0;
    // Each pass drains the buffer first, then reads directly or refills. With 100 KiB buffered, a
    // 300 KiB read copies those 100; the remaining 200 are below the 256 KiB threshold, so the
    // buffer is refilled and copied from again. A short file ends the loop with fewer bytes.
    while (done < wanted) {
      size_t fromBuffer = copyFromBuffer(out + done, wanted - done);
      if (fromBuffer > 0) {
        done += fromBuffer;
      } else if (wanted - done >= FILE_BUFFER_SIZE) {
        int64_t got = file_->readAt(position, out + done, wanted - done);
        if (got <= 0) break;
        position += got;
        done += static_cast<size_t>(got);
      } else if (!refill()) {
        break;
      }
    }
    return static_cast<int32_t>(done);
  }

  int32_t write(const void *, int32_t) override { return 0; }
  int64_t size() const override { return size_; }

 private:
  size_t copyFromBuffer(uint8_t *out, size_t wanted) {
    // A seek does not clear the buffer; this range test decides whether it still covers the
    // position. The initial length of 0 matches no position.
    if (position < bufferStart_ || position >= bufferStart_ + static_cast<int64_t>(bufferLength_)) {
      return 0;
    }
    size_t skip = static_cast<size_t>(position - bufferStart_);
    size_t piece = std::min(wanted, bufferLength_ - skip);
    std::memcpy(out, buffer_.data() + skip, piece);
    position += static_cast<int64_t>(piece);
    return piece;
  }

  bool refill() {
    buffer_.resize(FILE_BUFFER_SIZE);
    int64_t got = file_->readAt(position, buffer_.data(), buffer_.size());
    if (got <= 0) return false;
    bufferStart_ = position;
    bufferLength_ = static_cast<size_t>(got);
    return true;
  }

  std::unique_ptr<platform::RawFile> file_;
  int64_t size_;
  std::vector<uint8_t> buffer_;
  int64_t bufferStart_ = 0;
  size_t bufferLength_ = 0;
};

// Read-only bytes in memory.
class MemoryBackend : public StreamBackend {
 public:
  explicit MemoryBackend(std::string bytes) : bytes_(std::move(bytes)) {}

  int32_t read(void *buffer, int32_t count) override {
    // Seeks may go past the end, and without this check the subtraction below would wrap around.
    if (position >= size()) return 0;
    size_t piece =
        std::min(static_cast<size_t>(count), bytes_.size() - static_cast<size_t>(position));
    std::memcpy(buffer, bytes_.data() + position, piece);
    position += static_cast<int64_t>(piece);
    return static_cast<int32_t>(piece);
  }

  int32_t write(const void *, int32_t) override { return 0; }
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::string bytes_;
};

// Output file: open creates or truncates it; writes go out through a buffer.
class OutputFileBackend : public StreamBackend {
 public:
  explicit OutputFileBackend(std::string path) : path_(std::move(path)) {}
  // Writes out what is pending when the stream is destroyed without a close.
  ~OutputFileBackend() override { close(); }

  int32_t open() override {
    // Pending bytes of an earlier open must reach the file before it is truncated and the position
    // and size restart at 0.
    close();
    file_ = platform::RawFile::open(path_, platform::RawFile::Mode::CreateWrite);
    position = size_ = 0;
    good_ = file_ != nullptr;
    return good_ ? 1 : 0;
  }

  int32_t read(void *, int32_t) override { return 0; }

  int32_t write(const void *bytes, int32_t count) override {
    if (!file_) return 0;
    // pending_ holds one contiguous run starting at pendingStart_. After 100 bytes at 0 and a seek
    // to 10, a write of 4 first flushes the 100, then starts a new run at 10; size_ stays 100.
    if (!pending_.empty() && position != pendingStart_ + static_cast<int64_t>(pending_.size())) {
      flush();
    }
    if (pending_.empty()) pendingStart_ = position;
    const auto *from = static_cast<const uint8_t *>(bytes);
    pending_.insert(pending_.end(), from, from + count);
    position += count;
    size_ = std::max(size_, position);
    if (pending_.size() >= FILE_BUFFER_SIZE) flush();
    // A failed flush makes this and later writes return 0 until the next open, even if the bytes
    // of this call were only buffered.
    return good_ ? count : 0;
  }

  int32_t close() override {
    // Closing a stream that is not open, or closing it twice, returns 0.
    if (!file_) return 0;
    flush();
    file_.reset();
    return good_ ? 1 : 0;
  }

  int64_t size() const override { return size_; }

 private:
  void flush() {
    if (pending_.empty()) return;
    // writeAt stands first so that it runs even after an earlier failure, while good_ keeps that
    // failure. The pending bytes are dropped either way and not tried again.
    good_ = file_->writeAt(pendingStart_, pending_.data(), pending_.size()) && good_;
    pending_.clear();
  }

  std::string path_;
  std::unique_ptr<platform::RawFile> file_;
  std::vector<uint8_t> pending_;
  int64_t pendingStart_ = 0;
  int64_t size_ = 0;
  bool good_ = false;
};

// Output into memory, readable too; open empties it like a file being created.
class CollectingBackend : public StreamBackend {
 public:
  int32_t open() override {
    bytes.clear();
    position = 0;
    return 1;
  }

  int32_t read(void *buffer, int32_t count) override {
    if (position >= size()) return 0;
    size_t piece =
        std::min(static_cast<size_t>(count), bytes.size() - static_cast<size_t>(position));
    std::memcpy(buffer, bytes.data() + position, piece);
    position += static_cast<int64_t>(piece);
    return static_cast<int32_t>(piece);
  }

  int32_t write(const void *data, int32_t count) override {
    size_t end = static_cast<size_t>(position) + static_cast<size_t>(count);
    // Growing fills a gap left by a seek with zeros: with 3 bytes stored and the position at 5,
    // writing 2 gives 7 bytes, of which 3 and 4 are zero. A write inside the data keeps what
    // follows it.
    if (bytes.size() < end) bytes.resize(end);
    std::memcpy(&bytes[static_cast<size_t>(position)], data, static_cast<size_t>(count));
    position += count;
    return count;
  }

  int64_t size() const override { return static_cast<int64_t>(bytes.size()); }

  std::string bytes;
};

// Counts and discards.
class NullBackend : public StreamBackend {
 public:
  int32_t read(void *, int32_t) override { return 0; }
  int32_t write(const void *, int32_t count) override {
    // Position and size advance as for a real output, so tell and seeks from the end give matching
    // results.
    position += count;
    size_ = std::max(size_, position);
    return count;
  }
  int64_t size() const override { return size_; }

 private:
  int64_t size_ = 0;
};

}  // namespace

// With size 100, offset -10 from the end gives 90 and -101 is refused. There is no upper limit, so
// a target past the end is accepted. The target is written only on success.
bool seekTarget(int64_t position, int64_t size, int64_t offset, int32_t origin, int64_t *target) {
  int64_t base = 0;
  if (origin == B1_SEEK_SET) {
    base = 0;
  } else if (origin == B1_SEEK_CUR) {
    base = position;
  } else if (origin == B1_SEEK_END) {
    base = size;
  } else {
    return false;
  }
  int64_t result = 0;
  if (__builtin_add_overflow(base, offset, &result) || result < 0) return false;
  *target = result;
  return true;
}

int32_t StreamBackend::seek(int64_t offset, int32_t origin) {
  // position can be both input and target because a refused seek leaves it untouched.
  return seekTarget(position, size(), offset, origin, &position) ? 1 : 0;
}

InputStream *makeStream(std::unique_ptr<StreamBackend> backend) {
  // Value initialization leaves the stream unpinned, without a live counter and with the default
  // faults; callers that need more set it on the shell afterwards.
  auto *stream = new StreamShell{};
  stream->backend = backend.release();
  InputStream &record = stream->record;
  record.reserved0[0] = STREAM_TAG;
  // Storing the record's own address means a byte copy of it elsewhere fails the check in shellOf,
  // although it carries the tag.
  record.reserved0[1] = reinterpret_cast<B1Word>(&record);
  record.open = &streamOpen;
  record.read = &streamRead;
  record.write = &streamWrite;
  record.seek = &streamSeek;
  record.tell = &streamTell;
  record.close = &streamClose;
  record.destroy = &streamDestroy;
  return &record;
}

StreamShell *shellOf(InputStream *stream) {
  if (!stream || stream->reserved0[0] != STREAM_TAG ||
      stream->reserved0[1] != reinterpret_cast<B1Word>(stream)) {
    return nullptr;
  }
  return &shell(stream);
}

StreamStats *statsOf(InputStream *stream) {
  StreamShell *self = shellOf(stream);
  return self ? &self->stats : nullptr;
}

StreamFaults *faultsOf(InputStream *stream) {
  StreamShell *self = shellOf(stream);
  return self ? &self->faults : nullptr;
}

void pinStream(InputStream *stream) {
  if (StreamShell *self = shellOf(stream)) self->pinned = true;
}

// Ignores the pin and leaves destroyCalls alone, unlike the record's own destroy operation.
void destroyStream(InputStream *stream) {
  if (StreamShell *self = shellOf(stream)) freeShell(self);
}

InputStream *newFileStream(const std::string &path) {
  auto file = platform::RawFile::open(path, platform::RawFile::Mode::Read);
  if (!file) return nullptr;
  return makeStream(std::make_unique<FileBackend>(std::move(file)));
}

InputStream *newMemoryStream(std::string bytes) {
  return makeStream(std::make_unique<MemoryBackend>(std::move(bytes)));
}

// The path is not touched until the stream's open runs, so a bad path shows there as a 0 result,
// whereas newFileStream reports it at once with null.
InputStream *newOutputFileStream(const std::string &path) {
  return makeStream(std::make_unique<OutputFileBackend>(path));
}

InputStream *newCollectingStream() {
  return makeStream(std::make_unique<CollectingBackend>());
}

// The reference points into the backend: later writes and opens change it, and it ends with the
// stream. Any other stream aborts, as there is no string to refer to.
const std::string &bytesOf(InputStream *collectingStream) {
  StreamShell *self = shellOf(collectingStream);
  auto *collecting = self ? dynamic_cast<CollectingBackend *>(self->backend) : nullptr;
  if (!collecting) {
    std::fprintf(stderr, "bytesOf: %p is not a collecting stream\n",
                 static_cast<void *>(collectingStream));
    std::abort();
  }
  return collecting->bytes;
}

InputStream *newNullStream() {
  return makeStream(std::make_unique<NullBackend>());
}

InputStream *newScratchStream(uint64_t memoryLimit) {
  return makeStream(makeScratchBackend(memoryLimit));
}

std::optional<ScratchUsage> scratchUsageOf(InputStream *stream) {
  StreamShell *self = shellOf(stream);
  if (!self) return std::nullopt;
  return scratchUsageOfBackend(self->backend);
}

}  // namespace b1host
