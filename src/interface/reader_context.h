// The per-open context: the handle openContainer gives the host.
#pragma once

#include <cstdint>

#include "b1reader.h"

namespace b1 {
class CB1;
}

// Declared opaque in the public header; its fields are the module's own.
struct ReaderContext {
  HostContext *host;
  uint32_t flags;
  InputStream *input;
  b1::CB1 *archive;
  void *library;
};
