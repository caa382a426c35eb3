// Scratch streams of the test's own, served in place of the host's while a
// ScratchHook lives: bytes in memory, with a behaviour the test chooses, so
// that a test shows what the module relies on and what it must not.
#pragma once

#include <cstdint>

#include "b1reader.h"

namespace scratch {

struct Behaviour {
  // Writes land at the current position, overwriting what is there, as a
  // stream that does not append by itself does. Otherwise every write goes
  // to the end, as "a+" promises.
  bool writeAtPosition = false;
  // A read that delivers bytes reports this many more than it delivered.
  int32_t overReport = 0;
};

// Summed over every scratch stream served.
struct Usage {
  uint64_t made = 0;
  uint64_t live = 0;
  uint64_t bytesRead = 0;  // bytes actually delivered
  uint64_t bytesWritten = 0;
};

// Replaces the host's openStream: a null path gives a scratch stream of
// this kind, anything else goes to the host as before. One hook at a time.
class ScratchHook {
 public:
  ScratchHook(HostContext *host, Behaviour behaviour);
  ~ScratchHook();  // gives the host its openStream back
  ScratchHook(const ScratchHook &) = delete;
  ScratchHook &operator=(const ScratchHook &) = delete;

  const Usage &usage() const { return usage_; }

 private:
  using OpenStreamFn = InputStream *(B1_CALL *)(HostContext *, const char *, const char *);
  static InputStream *B1_CALL openStream(HostContext *host, const char *path, const char *mode);

  HostContext *host_;
  OpenStreamFn hostOpenStream_;
  Behaviour behaviour_;
  Usage usage_;
};

}  // namespace scratch
