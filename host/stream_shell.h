// How the host's streams are built: a StreamShell holds the InputStream
// record the module calls, the stream's stats and faults, and a backend that
// does the actual work. The record's operations count, apply the faults and
// hand over to the backend.
#pragma once

#include <cstdint>
#include <memory>

#include "stand_in_host.h"

namespace b1host {

class StreamBackend {
 public:
  virtual ~StreamBackend() = default;
  virtual int32_t open() { return 1; }
  virtual int32_t read(void *buffer, int32_t count) = 0;        // count > 0, buffer not null
  virtual int32_t write(const void *bytes, int32_t count) = 0;  // count > 0, bytes not null
  virtual int32_t close() { return 1; }
  virtual int64_t size() const = 0;
  // Moves `position` (origins 0/1/2); 0 for a bad origin or a negative result.
  virtual int32_t seek(int64_t offset, int32_t origin);

  int64_t position = 0;
};

struct StreamShell {
  InputStream record;  // first: the module sees only this
  StreamStats stats;
  StreamFaults faults;
  StreamBackend *backend;
  uint64_t *liveCount;  // a host counter stepped down when the stream goes; may be null
  bool pinned;
};

// Wraps a backend into a stream of this host (takes ownership).
InputStream *makeStream(std::unique_ptr<StreamBackend> backend);
// The shell of a stream this host made; null for any other stream.
StreamShell *shellOf(InputStream *stream);

// Target position of a seek: false for a bad origin, a negative result or an overflow.
bool seekTarget(int64_t position, int64_t size, int64_t offset, int32_t origin, int64_t *target);

std::unique_ptr<StreamBackend> makeScratchBackend(uint64_t memoryLimit);
std::optional<ScratchUsage> scratchUsageOfBackend(const StreamBackend *backend);

}  // namespace b1host
