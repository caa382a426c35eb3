/*
 * Implements output streams as records of function pointers: one for standard output, one for a
 * StagedFile, and a meter that wraps another stream. Each maker resets the caller's struct, fills
 * in its record and returns a pointer to that record, which the callbacks cast back to reach their
 * state. The struct must outlive every use of the record, and destroy frees nothing. Failures are
 * noted in the struct, because the callbacks themselves return only numbers.
 */
#include "output_streams.h"

#include <cerrno>
#include <cstdio>

#include "files.h"

namespace b1cli {

namespace {

MeteredOutput &meterOf(InputStream *stream) {
  // The cast relies on record lying at the very start of the struct, so no member may be placed
  // before it. The same holds for the two other casts of this kind.
  return *reinterpret_cast<MeteredOutput *>(stream);
}

int32_t B1_CALL meterOpen(InputStream *self) {
  MeteredOutput &meter = meterOf(self);
  int32_t result = meter.inner->open ? meter.inner->open(meter.inner) : 0;
  if (!result) {
    meter.openFailed = true;
    // The system error is read at once, before another call can replace it. snprintf cuts a long
    // text to the size of the buffer.
    std::snprintf(meter.openError, sizeof meter.openError, "%s", lastSystemError().text.c_str());
  }
  return result;
}

int32_t B1_CALL meterRead(InputStream *self, void *buffer, int32_t count) {
  MeteredOutput &meter = meterOf(self);
  return meter.inner->read ? meter.inner->read(meter.inner, buffer, count) : 0;
}

int32_t B1_CALL meterWrite(InputStream *self, const void *bytes, int32_t count) {
  MeteredOutput &meter = meterOf(self);
  int32_t put = meter.inner->write ? meter.inner->write(meter.inner, bytes, count) : 0;
  if (put != count) meter.writeFailed = true;
  // Bytes of a short write still count: 60 of 100 sets writeFailed and adds 60. A negative result
  // must not reach the unsigned cast, where it would become a huge number.
  if (put > 0) {
    meter.bytesWritten += static_cast<uint64_t>(put);
    if (meter.progress) meter.progress->add(static_cast<uint64_t>(put));
  }
  return put;
}

int32_t B1_CALL meterSeek(InputStream *self, int64_t offset, int32_t origin) {
  MeteredOutput &meter = meterOf(self);
  return meter.inner->seek ? meter.inner->seek(meter.inner, offset, origin) : 0;
}

int64_t B1_CALL meterTell(InputStream *self) {
  MeteredOutput &meter = meterOf(self);
  // The fallback is -1, since 0 would be a valid position.
  return meter.inner->tell ? meter.inner->tell(meter.inner) : -1;
}

int32_t B1_CALL meterClose(InputStream *self) {
  MeteredOutput &meter = meterOf(self);
  int32_t result = meter.inner->close ? meter.inner->close(meter.inner) : 0;
  if (!result) meter.closeFailed = true;
  return result;
}

void B1_CALL keepStream(InputStream *) {}

StdoutOutput &stdoutOf(InputStream *stream) {
  return *reinterpret_cast<StdoutOutput *>(stream);
}

int32_t B1_CALL stdoutOpen(InputStream *) {
  return 1;
}

// Serves both write-only streams, so that their read callback is never null.
int32_t B1_CALL readNothing(InputStream *, void *, int32_t) {
  return 0;
}

int32_t B1_CALL stdoutWrite(InputStream *self, const void *bytes, int32_t count) {
  StdoutOutput &out = stdoutOf(self);
  // Cleared first, so that an old code is not reported as the cause if fwrite falls short without
  // setting one.
  errno = 0;
  size_t put = std::fwrite(bytes, 1, static_cast<size_t>(count), out.file);
  // Only the first failure is recorded; later ones leave its error in place.
  if (put != static_cast<size_t>(count) && !out.failed) {
    out.failed = true;
    out.error = lastSystemError();
  }
  // The position is counted by hand because standard output may be a pipe, which has none to ask
  // for.
  out.position += static_cast<int64_t>(put);
  return static_cast<int32_t>(put);
}

int32_t B1_CALL stdoutSeek(InputStream *self, int64_t offset, int32_t origin) {
  StdoutOutput &out = stdoutOf(self);
  // Written bytes cannot be revisited, so a seek succeeds only if it moves nothing: at position
  // 100, that is offset 100 from the start or 0 from the current place.
  bool stays =
      (origin == B1_SEEK_SET && offset == out.position) || (origin == B1_SEEK_CUR && offset == 0);
  return stays ? 1 : 0;
}

int64_t B1_CALL stdoutTell(InputStream *self) {
  return stdoutOf(self).position;
}

int32_t B1_CALL stdoutClose(InputStream *self) {
  StdoutOutput &out = stdoutOf(self);
  errno = 0;
  // Buffered bytes may meet a full disk only now, so the flush decides the result too. The stream
  // is not closed, as it belongs to the process.
  if (std::fflush(out.file) != 0 && !out.failed) {
    out.failed = true;
    out.error = lastSystemError();
  }
  return out.failed ? 0 : 1;
}

StagedOutput &stagedOf(InputStream *stream) {
  return *reinterpret_cast<StagedOutput *>(stream);
}

int32_t B1_CALL stagedOpen(InputStream *self) {
  // Opens nothing: the StagedFile must be open already, and this only reports whether it is.
  return stagedOf(self).file->isOpen() ? 1 : 0;
}

int32_t B1_CALL stagedWrite(InputStream *self, const void *bytes, int32_t count) {
  StagedOutput &out = stagedOf(self);
  // After one failure all further writes are refused, so no later data can follow a gap. A count
  // of 0 or less is turned away before the cast to size_t.
  if (out.failed || count <= 0) return 0;
  // A failed write is reported as 0 bytes and leaves position unchanged.
  if (!out.file->write(bytes, static_cast<size_t>(count), out.error)) {
    out.failed = true;
    return 0;
  }
  out.position += count;
  return count;
}

int32_t B1_CALL stagedSeek(InputStream *self, int64_t offset, int32_t origin) {
  StagedOutput &out = stagedOf(self);
  // The same rule as in stdoutSeek: only a seek to the present position succeeds.
  bool stays =
      (origin == B1_SEEK_SET && offset == out.position) || (origin == B1_SEEK_CUR && offset == 0);
  return stays ? 1 : 0;
}

int64_t B1_CALL stagedTell(InputStream *self) {
  return stagedOf(self).position;
}

int32_t B1_CALL stagedClose(InputStream *self) {
  StagedOutput &out = stagedOf(self);
  // After a failed write close is not called, so error keeps the first cause; the file is then
  // left to the owner of the StagedFile.
  if (!out.failed && !out.file->close(out.error)) out.failed = true;
  return out.failed ? 0 : 1;
}

}  // namespace

InputStream *meterOutput(MeteredOutput &meter, InputStream *inner, Progress *progress) {
  // The reset clears flags and counts of an earlier use, so one struct can serve several streams
  // in turn. Read the old results before calling this again.
  meter = MeteredOutput{};
  meter.inner = inner;
  meter.progress = progress;
  meter.record.open = &meterOpen;
  meter.record.read = &meterRead;
  meter.record.write = &meterWrite;
  meter.record.seek = &meterSeek;
  meter.record.tell = &meterTell;
  meter.record.close = &meterClose;
  meter.record.destroy = &keepStream;
  return &meter.record;
}

InputStream *stagedOutput(StagedOutput &out, StagedFile &file) {
  out = StagedOutput{};
  out.file = &file;
  out.record.open = &stagedOpen;
  out.record.read = &readNothing;
  out.record.write = &stagedWrite;
  out.record.seek = &stagedSeek;
  out.record.tell = &stagedTell;
  out.record.close = &stagedClose;
  out.record.destroy = &keepStream;
  return &out.record;
}

InputStream *stdoutOutput(StdoutOutput &out) {
  out = StdoutOutput{};
  out.file = stdout;
  // Without binary mode, Windows would write each line feed in the data as a carriage return and a
  // line feed.
  setBinaryMode(stdout);
  out.record.open = &stdoutOpen;
  out.record.read = &readNothing;
  out.record.write = &stdoutWrite;
  out.record.seek = &stdoutSeek;
  out.record.tell = &stdoutTell;
  out.record.close = &stdoutClose;
  out.record.destroy = &keepStream;
  return &out.record;
}

}  // namespace b1cli
