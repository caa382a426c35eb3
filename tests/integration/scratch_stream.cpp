/*
 * Builds memory-backed streams out of plain function pointers and slips them under a host. While
 * the hook lives, the host's openStream leads here; a null path gets a new Stream whose record
 * carries the handlers, and each handler casts that record back to its Stream. Handlers reach the
 * behaviour and the totals through pointers into the hook, so streams must be destroyed before the
 * hook is.
 */
#include "scratch_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace scratch {
namespace {

struct Stream {
  InputStream record{};  // first: the module sees only this
  std::string bytes;
  int64_t position = 0;
  const Behaviour *behaviour = nullptr;
  Usage *usage = nullptr;
};

Stream *streamOf(InputStream *record) {
  return reinterpret_cast<Stream *>(record);
}

// The hook being served: openStream is a bare function pointer with no argument for one.
ScratchHook *current = nullptr;

int32_t B1_CALL streamOpen(InputStream *) {
  return 1;
}

int32_t B1_CALL streamRead(InputStream *record, void *buffer, int32_t count) {
  Stream *stream = streamOf(record);
  const int64_t left = static_cast<int64_t>(stream->bytes.size()) - stream->position;
  // A seek past the end makes `left` negative; the clamp turns that, or a negative count, into an
  // empty read.
  const int64_t delivered = std::clamp<int64_t>(std::min<int64_t>(count, left), 0, INT32_MAX);
  if (delivered == 0) return 0;
  std::memcpy(buffer, stream->bytes.data() + stream->position, static_cast<size_t>(delivered));
  stream->position += delivered;
  stream->usage->bytesRead += static_cast<uint64_t>(delivered);
  // With overReport 3, a request for 4 of 10 bytes copies 4, counts 4 and returns 7; an empty read
  // has already returned a plain 0.
  return static_cast<int32_t>(delivered) + stream->behaviour->overReport;
}

int32_t B1_CALL streamWrite(InputStream *record, const void *bytes, int32_t count) {
  Stream *stream = streamOf(record);
  if (count <= 0) return 0;
  if (!stream->behaviour->writeAtPosition) {
    stream->position = static_cast<int64_t>(stream->bytes.size());
  }
  const size_t at = static_cast<size_t>(stream->position);
  if (stream->bytes.size() < at + static_cast<size_t>(count)) {
    // Writing past the end after a seek fills the gap with zero bytes.
    stream->bytes.resize(at + static_cast<size_t>(count));
  }
  std::memcpy(&stream->bytes[at], bytes, static_cast<size_t>(count));
  stream->position += count;
  stream->usage->bytesWritten += static_cast<uint64_t>(count);
  return count;
}

int32_t B1_CALL streamSeek(InputStream *record, int64_t offset, int32_t origin) {
  Stream *stream = streamOf(record);
  int64_t base = 0;
  if (origin == B1_SEEK_CUR) base = stream->position;
  if (origin == B1_SEEK_END) base = static_cast<int64_t>(stream->bytes.size());
  // A refused seek leaves the position alone; an unknown origin counts from the start.
  if (base + offset < 0) return 0;
  stream->position = base + offset;
  return 1;
}

int64_t B1_CALL streamTell(InputStream *record) {
  return streamOf(record)->position;
}

int32_t B1_CALL streamClose(InputStream *) {
  return 1;
}

void B1_CALL streamDestroy(InputStream *record) {
  Stream *stream = streamOf(record);
  --stream->usage->live;
  delete stream;
}

}  // namespace

ScratchHook::ScratchHook(HostContext *host, Behaviour behaviour)
    : host_(host), hostOpenStream_(host->openStream), behaviour_(behaviour) {
  if (current != nullptr) std::abort();
  current = this;
  host->openStream = openStream;
}

ScratchHook::~ScratchHook() {
  host_->openStream = hostOpenStream_;
  current = nullptr;
}

InputStream *B1_CALL ScratchHook::openStream(HostContext *host, const char *path,
                                             const char *mode) {
  if (path != nullptr) return current->hostOpenStream_(host, path, mode);
  auto *stream = new Stream;
  stream->record.open = streamOpen;
  stream->record.read = streamRead;
  stream->record.write = streamWrite;
  stream->record.seek = streamSeek;
  stream->record.tell = streamTell;
  stream->record.close = streamClose;
  stream->record.destroy = streamDestroy;
  stream->behaviour = &current->behaviour_;
  stream->usage = &current->usage_;
  ++current->usage_.made;
  ++current->usage_.live;
  return &stream->record;
}

}  // namespace scratch
