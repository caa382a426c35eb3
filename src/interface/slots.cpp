// The entry points: opening and closing a container, listing it, and
// extracting an entry. Each checks its arguments first and runs its inner
// work in a guarded region.
#include "interface/slots.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "archive/cb1.h"
#include "interface/guarded.h"
#include "interface/reader_context.h"

namespace {

constexpr char SUPPORT_LIBRARY_STEM[] = "dizir";
constexpr char SUPPORT_LIBRARY_SUFFIX[] = ".dll";
constexpr char ROOT_ENTRY_NAME[] = "root/";
constexpr int32_t NO_PARENT = -1;
constexpr int32_t ROOT_PARENT = 0;

bool HasRootEntry(const ReaderContext *context) {
  return (context->flags & ROOT_ENTRY_FLAG) != 0;
}

// Frees the library, destroys the archive, then releases the context: the
// order of both a failed open and a close.
void TearDown(ReaderContext *context) {
  HostContext *host = context->host;
  if (context->library != nullptr) {
    host->freeLibrary(host, context->library);
    context->library = nullptr;
  }
  if (context->archive != nullptr) {
    delete context->archive;
    context->archive = nullptr;
  }
  host->allocator.release(&host->allocator, context);
}

// Loads the support library and checks that it has its function, which is
// never called. 0, or OVERR_NO_SUPPORT_LIBRARY.
int32_t LoadSupportLibrary(ReaderContext *context) {
  HostContext *host = context->host;
  char name[sizeof SUPPORT_LIBRARY_STEM + sizeof SUPPORT_LIBRARY_SUFFIX];
  std::snprintf(name, sizeof name, "%s%s", SUPPORT_LIBRARY_STEM, SUPPORT_LIBRARY_SUFFIX);
  if (host->loadLibrary(host, name, &context->library) == 0) {
    context->library = nullptr;  // nothing was loaded, so nothing is freed
    return OVERR_NO_SUPPORT_LIBRARY;
  }
  if (host->getFunction(host, context->library, B1_SUPPORT_FUNCTION_NAME) == nullptr) {
    return OVERR_NO_SUPPORT_LIBRARY;
  }
  return OVERR_OK;
}

int32_t OpenArchive(ReaderContext *context) {
  context->archive = new (std::nothrow) b1::CB1(context->host, context->input);
  if (context->archive == nullptr) {
    return OVERR_NO_MEMORY;
  }
  return context->archive->Open();
}

// Allocates `size` bytes from the caller's allocator and copies `bytes` in.
char *CopyToHost(HostAllocator *allocator, const char *bytes, uint32_t size) {
  auto *copy = static_cast<char *>(allocator->allocate(allocator, size));
  if (copy != nullptr) {
    std::memcpy(copy, bytes, size);
  }
  return copy;
}

// The "root/" folder above every catalog entry; its children are the host
// indices 1 to the number of catalog entries.
int32_t FillRootEntry(ReaderContext *context, EntryInfo *info, HostAllocator *allocator) {
  const int32_t count = context->archive->entryCount();
  info->childCount = count;
  if (count != 0) {
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(int32_t);
    auto *children =
        bytes <= UINT32_MAX
            ? static_cast<int32_t *>(allocator->allocate(allocator, static_cast<uint32_t>(bytes)))
            : nullptr;
    info->children = children;
    if (children == nullptr) {
      return OVERR_NO_MEMORY;
    }
    for (int32_t k = 0; k < count; ++k) {
      children[k] = k + 1;
    }
  }
  info->parent = NO_PARENT;
  info->flags = 0;
  info->name = CopyToHost(allocator, ROOT_ENTRY_NAME, sizeof ROOT_ENTRY_NAME);
  if (info->name == nullptr) {
    return OVERR_NO_MEMORY;
  }
  info->kind = INFO_KIND_FOLDER;
  return OVERR_OK;
}

// The output must have what the extraction uses; it is opened and rewound.
int32_t PrepareOutput(InputStream *output) {
  if (output->open == nullptr || output->open(output) == 0) {
    return OVERR_GENERAL;
  }
  if (output->seek == nullptr || output->seek(output, 0, B1_SEEK_SET) == 0) {
    return OVERR_GENERAL;
  }
  if (output->write == nullptr || output->close == nullptr) {
    return OVERR_GENERAL;
  }
  return OVERR_OK;
}

}  // namespace

extern "C" {

ReaderContext *B1_CALL openContainer(InputStream *input, HostContext *host, uint32_t flags,
                                     uint32_t /*ignored1*/, uint32_t /*ignored2*/, int32_t *error) {
  int32_t ignoredError = 0;
  if (error == nullptr) {
    error = &ignoredError;
  }
  *error = OVERR_OK;
  if (host == nullptr) {
    *error = OVERR_BAD_ARGUMENT;
    return nullptr;
  }
  auto *context = static_cast<ReaderContext *>(
      host->allocator.allocate(&host->allocator, sizeof(ReaderContext)));
  if (context == nullptr) {
    *error = OVERR_NO_MEMORY;
    return nullptr;
  }
  context->host = host;
  context->flags = flags;
  context->input = input;
  context->archive = nullptr;
  context->library = nullptr;

  *error = LoadSupportLibrary(context);
  if (*error == OVERR_OK) {
    *error = b1::RunGuarded([context] { return OpenArchive(context); });
    if (*error == OVERR_OK) {
      return context;
    }
  }
  TearDown(context);
  return nullptr;
}

void B1_CALL closeContainer(ReaderContext *context) {
  if (context == nullptr || context->host == nullptr) {
    return;
  }
  TearDown(context);
}

int32_t B1_CALL getContainerInfo(ReaderContext *context, ContainerInfo *info, void *third) {
  if (context == nullptr || info == nullptr || third == nullptr) {
    return OVERR_BAD_ARGUMENT;
  }
  info->infoValid = 1;
  return b1::RunGuarded([context, info] {
    info->numEntries = context->archive->entryCount() + (HasRootEntry(context) ? 1 : 0);
    return OVERR_OK;
  });
}

int32_t B1_CALL getEntryInfo(ReaderContext *context, int32_t index, EntryInfo *info,
                             HostCallContext *call) {
  if (context == nullptr || info == nullptr || index < 0 || call == nullptr ||
      call->allocator == nullptr) {
    return OVERR_BAD_ARGUMENT;
  }
  HostAllocator *allocator = call->allocator;
  const bool root = HasRootEntry(context);
  if (root && index == 0) {
    return FillRootEntry(context, info, allocator);
  }
  info->parent = root ? ROOT_PARENT : NO_PARENT;
  const uint32_t catalogIndex = static_cast<uint32_t>(root ? index - 1 : index);
  return b1::RunGuarded([context, catalogIndex, root, info, allocator] {
    return context->archive->fillEntryInfo(catalogIndex, root, info, allocator);
  });
}

int32_t B1_CALL extractEntry(ReaderContext *context, int32_t index, InputStream *output,
                             uint32_t /*ignored1*/, HostCallContext *call, uint32_t /*ignored2*/) {
  if (context == nullptr || index < 0 || output == nullptr || call == nullptr ||
      call->allocator == nullptr) {
    return OVERR_BAD_ARGUMENT;
  }
  const int32_t prepared = PrepareOutput(output);
  if (prepared != OVERR_OK) {
    return prepared;
  }
  const int32_t catalogIndex = HasRootEntry(context) ? index - 1 : index;
  const int32_t result = b1::RunGuarded([context, catalogIndex, output] {
    return context->archive->ExtractEntry(catalogIndex, output);
  });
  output->close(output);
  return result;
}

}  // extern "C"
