// Output streams the tool hands to the module's extraction: a meter that
// wraps any stream and remembers what went wrong, and standard output.
#pragma once

#include <cstdint>
#include <cstdio>

#include "b1reader.h"
#include "progress.h"
#include "staged_file.h"

namespace b1cli {

// Forwards every operation to `inner`, counts the bytes written and notes a
// failed open, write or close: the module does not look at write or close
// results, so the tool must.
struct MeteredOutput {
  InputStream record{};  // first: the module sees only this
  InputStream *inner = nullptr;
  Progress *progress = nullptr;  // may be null
  uint64_t bytesWritten = 0;
  bool openFailed = false;
  bool writeFailed = false;
  bool closeFailed = false;
  char openError[160] = {};  // the system's reason, when the open failed

  bool failed() const { return openFailed || writeFailed || closeFailed; }
};

// Wires `meter` to forward to `inner`; returns the record to hand over.
InputStream *meterOutput(MeteredOutput &meter, InputStream *inner, Progress *progress);

// A staged file as a stream: open and a rewind to where it stands succeed
// (the file is created before the extraction starts), writes go to it, and
// the first failure is kept with the system's reason.
struct StagedOutput {
  InputStream record{};
  StagedFile *file = nullptr;
  int64_t position = 0;
  bool failed = false;
  SystemError error;
};

InputStream *stagedOutput(StagedOutput &out, StagedFile &file);

// Standard output as a stream (binary mode on Windows). It accepts only the
// rewind to offset 0 that the extraction does before writing.
struct StdoutOutput {
  InputStream record{};
  std::FILE *file = nullptr;
  int64_t position = 0;
  bool failed = false;
  SystemError error;
};

InputStream *stdoutOutput(StdoutOutput &out);

}  // namespace b1cli
