// The entry points the exported table holds.
#pragma once

#include "b1reader.h"

extern "C" {

// `error` may be null. A failed open tears down whatever it had built and returns null.
ReaderContext *B1_CALL openContainer(InputStream *input, HostContext *host, uint32_t flags,
                                     uint32_t ignored1, uint32_t ignored2, int32_t *error);
void B1_CALL closeContainer(ReaderContext *context);
int32_t B1_CALL getContainerInfo(ReaderContext *context, ContainerInfo *info, void *third);
int32_t B1_CALL getEntryInfo(ReaderContext *context, int32_t index, EntryInfo *info,
                             HostCallContext *call);
// With the root entry flag set, host index 1 means catalog entry 0. Once prepared, `output` is
// closed even when extraction fails.
int32_t B1_CALL extractEntry(ReaderContext *context, int32_t index, InputStream *output,
                             uint32_t ignored1, HostCallContext *call, uint32_t ignored2);
}
