/*
 * minimal-host: the smallest complete host of the b1reader module.
 *
 * It loads the module by name (LoadLibrary / dlopen), provides the host
 * records itself - an allocator, streams over files, a scratch stream over a
 * temporary file, and library loading for the support library that lies
 * beside the module - opens an archive from the path of its first volume,
 * lists its entries and extracts one of them to a file.
 *
 * usage: minimal-host ARCHIVE [ENTRY OUTPUT]
 *   ENTRY is a path as listed ('/' or '\' between levels).
 * Exit status: 0 done, 1 something failed (said on stderr), 2 bad usage.
 */
#if !defined(_WIN32)
#define _GNU_SOURCE          /* dladdr: where the module was loaded from */
#define _FILE_OFFSET_BITS 64 /* volumes and outputs may pass 2 GiB */
#endif

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "b1reader.h"

#if defined(_WIN32)
#include <windows.h>
#define MODULE_FILE_NAME "b1reader.dll"
#define SEEK64 _fseeki64
#define TELL64 _ftelli64
#else
#include <dlfcn.h>
#define MODULE_FILE_NAME "libb1reader.so"
#define SEEK64 fseeko
#define TELL64 ftello
#endif

/* ------------------------------------------------------------ platform */

static void *openLibrary(const char *path) {
#if defined(_WIN32)
  return (void *)LoadLibraryA(path);
#else
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

static void *libraryFunction(void *library, const char *name) {
#if defined(_WIN32)
  return (void *)GetProcAddress((HMODULE)library, name);
#else
  return dlsym(library, name);
#endif
}

static void closeLibrary(void *library) {
#if defined(_WIN32)
  FreeLibrary((HMODULE)library);
#else
  dlclose(library);
#endif
}

/* The folder of the file that `library` was loaded from, with its trailing
   separator, into `folder`; empty when unknown. `export` is a function of
   that library. */
static void libraryFolder(void *library, void *export, char *folder, size_t size) {
  char path[4096] = "";
#if defined(_WIN32)
  (void)export;
  DWORD length = GetModuleFileNameA((HMODULE)library, path, sizeof path);
  if (length == 0 || length >= sizeof path) path[0] = '\0';
#else
  Dl_info info;
  (void)library;
  if (dladdr(export, &info) != 0 && info.dli_fname != NULL && strlen(info.dli_fname) < sizeof path)
    strcpy(path, info.dli_fname);
#endif
  char *cut = strrchr(path, '/');
  char *backslash = strrchr(path, '\\');
  if (backslash != NULL && (cut == NULL || backslash > cut)) cut = backslash;
  size_t keep = cut == NULL ? 0 : (size_t)(cut - path) + 1;
  if (keep >= size) keep = 0;
  memcpy(folder, path, keep);
  folder[keep] = '\0';
}

/* A read-write temporary file that is gone once closed. */
static FILE *temporaryFile(void) {
#if defined(_WIN32)
  char folder[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > MAX_PATH) return NULL;
  if (GetTempFileNameA(folder, "b1s", 0, name) == 0) return NULL;
  FILE *file = fopen(name, "w+bD"); /* D: deleted when closed */
  if (file == NULL) DeleteFileA(name);
  return file;
#else
  return tmpfile();
#endif
}

/* ----------------------------------------------------------- allocator */

/* The module's memory, and what it hands back in an EntryInfo, come from
   here. A zero-byte request still gets a block: null means "no memory". */
static void *B1_CALL allocateBlock(HostAllocator *self, uint32_t size) {
  (void)self;
  return malloc(size == 0 ? 1 : size);
}

static void B1_CALL releaseBlock(HostAllocator *self, void *block) {
  (void)self;
  free(block);
}

/* ------------------------------------------------------------- streams */

/* Every stream this host makes: the InputStream record the module sees,
   then the host's own fields. */
typedef struct FileStream {
  InputStream record;
  FILE *file;
  const char *outputPath; /* output streams: created by open */
  int appending;          /* scratch streams: every write goes to the end */
  int lastWasWrite;       /* stdio wants a seek between a write and a read */
  int failed;             /* a write or the close failed */
} FileStream;

static FileStream *streamOf(InputStream *record) {
  return (FileStream *)record;
}

static int32_t B1_CALL streamOpen(InputStream *self) {
  FileStream *stream = streamOf(self);
  if (stream->file == NULL && stream->outputPath != NULL)
    stream->file = fopen(stream->outputPath, "wb");
  return stream->file != NULL;
}

static int32_t B1_CALL streamRead(InputStream *self, void *buffer, int32_t count) {
  FileStream *stream = streamOf(self);
  if (stream->file == NULL || count <= 0) return 0;
  if (stream->lastWasWrite) SEEK64(stream->file, 0, SEEK_CUR);
  stream->lastWasWrite = 0;
  return (int32_t)fread(buffer, 1, (size_t)count, stream->file);
}

static int32_t B1_CALL streamWrite(InputStream *self, const void *bytes, int32_t count) {
  FileStream *stream = streamOf(self);
  if (stream->file == NULL || count < 0) return 0;
  if (stream->appending) SEEK64(stream->file, 0, SEEK_END);
  stream->lastWasWrite = 1;
  size_t written = fwrite(bytes, 1, (size_t)count, stream->file);
  if (written != (size_t)count) stream->failed = 1;
  return (int32_t)written;
}

static int32_t B1_CALL streamSeek(InputStream *self, int64_t offset, int32_t origin) {
  FileStream *stream = streamOf(self);
  int whence = origin == B1_SEEK_CUR ? SEEK_CUR : origin == B1_SEEK_END ? SEEK_END : SEEK_SET;
  if (stream->file == NULL) return 0;
  stream->lastWasWrite = 0;
  return SEEK64(stream->file, offset, whence) == 0;
}

static int64_t B1_CALL streamTell(InputStream *self) {
  FileStream *stream = streamOf(self);
  return stream->file == NULL ? -1 : (int64_t)TELL64(stream->file);
}

static int32_t B1_CALL streamClose(InputStream *self) {
  FileStream *stream = streamOf(self);
  if (stream->file != NULL && fclose(stream->file) != 0) stream->failed = 1;
  stream->file = NULL;
  return 1;
}

/* Ends a stream's life: the module calls it for the streams that openStream
   gave it; this host calls it for its own. */
static void B1_CALL streamDestroy(InputStream *self) {
  streamClose(self);
  free(streamOf(self));
}

/* A stream over `file` (null for an output that open creates). */
static InputStream *newStream(FILE *file, const char *outputPath, int appending) {
  FileStream *stream = calloc(1, sizeof *stream);
  if (stream == NULL) {
    if (file != NULL) fclose(file);
    return NULL;
  }
  stream->record.open = streamOpen;
  stream->record.read = streamRead;
  stream->record.write = streamWrite;
  stream->record.seek = streamSeek;
  stream->record.tell = streamTell;
  stream->record.close = streamClose;
  stream->record.destroy = streamDestroy;
  stream->file = file;
  stream->outputPath = outputPath;
  stream->appending = appending;
  return &stream->record;
}

/* ------------------------------------------------------------ the host */

/* The HostContext the module is given, then the host's own fields. */
typedef struct Host {
  HostContext record;
  char moduleFolder[4096]; /* where the support library is looked for */
} Host;

/* The module asks for "dizir.dll": on Linux that is libdizir.so. Both lie
   in the module's folder. */
static int32_t B1_CALL hostLoadLibrary(HostContext *self, const char *fileName, void **handle) {
  const Host *host = (const Host *)self;
  char path[sizeof host->moduleFolder + 256];
#if defined(_WIN32)
  snprintf(path, sizeof path, "%s%s", host->moduleFolder, fileName);
#else
  size_t length = strlen(fileName);
  if (length > 4 && strcmp(fileName + length - 4, ".dll") == 0)
    snprintf(path, sizeof path, "%slib%.*s.so", host->moduleFolder, (int)(length - 4), fileName);
  else
    snprintf(path, sizeof path, "%s%s", host->moduleFolder, fileName);
#endif
  void *library = openLibrary(path);
  if (library == NULL) return 0;
  *handle = library;
  return 1;
}

static void *B1_CALL hostGetFunction(HostContext *self, void *handle, const char *name) {
  (void)self;
  return libraryFunction(handle, name);
}

static int32_t B1_CALL hostFreeLibrary(HostContext *self, void *handle) {
  (void)self;
  closeLibrary(handle);
  return 1;
}

/* Mode "r" with a path: a further volume (null when it cannot be opened).
   Mode "a+" without a path: an empty scratch stream, read and written. */
static InputStream *B1_CALL hostOpenStream(HostContext *self, const char *path, const char *mode) {
  (void)self;
  if (mode == NULL) return NULL;
  if (path == NULL && strcmp(mode, "a+") == 0) {
    FILE *file = temporaryFile();
    return file == NULL ? NULL : newStream(file, NULL, 1);
  }
  if (path != NULL && strcmp(mode, "r") == 0) {
    FILE *file = fopen(path, "rb");
    return file == NULL ? NULL : newStream(file, NULL, 0);
  }
  return NULL;
}

/* ------------------------------------------------------- using it all */

static const char *resultText(int32_t code) {
  switch (code) {
    case OVERR_OK:
      return "done";
    case OVERR_NO_MEMORY:
      return "out of memory";
    case OVERR_BAD_INPUT:
      return "not a B1 archive, a damaged or missing volume, or damaged data";
    case OVERR_GENERAL:
      return "the module failed, or the output could not be opened";
    case OVERR_UNSUPPORTED:
      return "encrypted archives are not supported";
    case OVERR_NO_SUPPORT_LIBRARY:
      return "the support library is not beside the module";
    case OVERR_NO_TEMP_STREAM:
      return "no scratch stream (temporary file)";
    case OVERR_BAD_ARGUMENT:
      return "bad argument";
    default:
      return "unknown result";
  }
}

/* Whether the module's entry name (levels joined by '\') is `wanted`,
   which may use '/' instead. */
static int sameEntryName(const char *name, const char *wanted) {
  for (; *name != '\0' && *wanted != '\0'; ++name, ++wanted) {
    char a = *name == '\\' ? '/' : *name;
    char b = *wanted == '\\' ? '/' : *wanted;
    if (a != b) return 0;
  }
  return *name == *wanted;
}

/* Prints the entries and finds `wanted` among them: its index, or -1. */
static int32_t listEntries(const ContainerReaderInterface *reader, ReaderContext *context,
                           HostCallContext *call, const char *wanted, int *failed) {
  ContainerInfo info;
  memset(&info, 0, sizeof info);
  int32_t code = reader->getContainerInfo(context, &info, &info);
  if (code != OVERR_OK) {
    fprintf(stderr, "minimal-host: cannot count the entries: %s\n", resultText(code));
    *failed = 1;
    return -1;
  }
  int32_t found = -1;
  for (int32_t index = 0; index < info.numEntries; ++index) {
    EntryInfo entry;
    memset(&entry, 0, sizeof entry);
    code = reader->getEntryInfo(context, index, &entry, call);
    if (code != OVERR_OK) {
      fprintf(stderr, "minimal-host: entry %d: %s\n", (int)index, resultText(code));
      *failed = 1;
    } else if (entry.kind == INFO_KIND_FILE) {
      printf("file   %10lu  %s\n", (unsigned long)entry.size, entry.name);
    } else {
      printf("folder %10s  %s\n", "", entry.name);
    }
    if (entry.name != NULL && wanted != NULL && found < 0 && entry.kind == INFO_KIND_FILE &&
        sameEntryName(entry.name, wanted))
      found = index;
    /* What the module hands back belongs to the host now. */
    call->allocator->release(call->allocator, entry.name);
    call->allocator->release(call->allocator, entry.children);
  }
  return found;
}

/* Writes entry `index` to the file `outputPath`: 0, or the failure's code. */
static int32_t extractToFile(const ContainerReaderInterface *reader, ReaderContext *context,
                             HostCallContext *call, int32_t index, const char *outputPath) {
  InputStream *output = newStream(NULL, outputPath, 0);
  if (output == NULL) return OVERR_NO_MEMORY;
  /* The module opens the output, rewinds it, writes and closes it. */
  int32_t code = reader->extractEntry(context, index, output, 0, call, 0);
  streamClose(output);
  if (code == OVERR_OK && streamOf(output)->failed) {
    fprintf(stderr, "minimal-host: cannot write %s\n", outputPath);
    code = OVERR_GENERAL;
  }
  streamDestroy(output);
  return code;
}

/* Opens the archive, lists it and extracts `entryName` when given. */
static int readArchive(const ContainerReaderInterface *reader, Host *host, const char *archivePath,
                       const char *entryName, const char *outputPath) {
  FILE *file = fopen(archivePath, "rb");
  if (file == NULL) {
    fprintf(stderr, "minimal-host: cannot open %s\n", archivePath);
    return 1;
  }
  InputStream *input = newStream(file, NULL, 0);
  if (input == NULL) return 1;
  /* Further volumes are found by name from the first one's path. */
  strcpy(host->record.filePath, archivePath);

  int32_t error = 0;
  ReaderContext *context = reader->openContainer(input, &host->record, 0, 0, 0, &error);
  if (context == NULL) {
    fprintf(stderr, "minimal-host: %s: %s (%d)\n", archivePath, resultText(error), (int)error);
    streamDestroy(input);
    return 1;
  }

  HostAllocator callAllocator = {0, allocateBlock, releaseBlock};
  HostCallContext call = {0, &callAllocator};
  int failed = 0;
  int32_t index = listEntries(reader, context, &call, entryName, &failed);
  if (entryName != NULL && index < 0) {
    fprintf(stderr, "minimal-host: no file entry %s\n", entryName);
    failed = 1;
  } else if (entryName != NULL) {
    int32_t code = extractToFile(reader, context, &call, index, outputPath);
    if (code != OVERR_OK) {
      fprintf(stderr, "minimal-host: %s: %s (%d)\n", entryName, resultText(code), (int)code);
      failed = 1;
    } else {
      printf("extracted %s to %s\n", entryName, outputPath);
    }
  }

  reader->closeContainer(context);
  streamDestroy(input); /* the input stays the host's: the module never closes it */
  return failed;
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr, "usage: minimal-host ARCHIVE [ENTRY OUTPUT]\n");
    return 2;
  }
  if (strlen(argv[1]) >= HOST_FILE_PATH_SIZE) {
    fprintf(stderr, "minimal-host: the archive's path is longer than %d bytes\n",
            HOST_FILE_PATH_SIZE - 1);
    return 2;
  }

  /* By name: the platform's search finds it (beside this program on
     Windows; through the run path, LD_LIBRARY_PATH or the system folders
     on Linux). */
  void *module = openLibrary(MODULE_FILE_NAME);
  if (module == NULL) {
    fprintf(stderr, "minimal-host: cannot load %s\n", MODULE_FILE_NAME);
    return 1;
  }
  GetContainerReaderInterfaceFn getInterface =
      (GetContainerReaderInterfaceFn)libraryFunction(module, B1_EXPORT_NAME);
  if (getInterface == NULL) {
    fprintf(stderr, "minimal-host: %s has no %s\n", MODULE_FILE_NAME, B1_EXPORT_NAME);
    closeLibrary(module);
    return 1;
  }
  ContainerReaderInterface reader;
  memset(&reader, 0, sizeof reader);
  getInterface(&reader);

  /* Every word the module does not use stays zero. */
  Host *host = calloc(1, sizeof *host);
  if (host == NULL) {
    closeLibrary(module);
    return 1;
  }
  host->record.loadLibrary = hostLoadLibrary;
  host->record.getFunction = hostGetFunction;
  host->record.freeLibrary = hostFreeLibrary;
  host->record.openStream = hostOpenStream;
  host->record.allocator.allocate = allocateBlock;
  host->record.allocator.release = releaseBlock;
  libraryFolder(module, (void *)getInterface, host->moduleFolder, sizeof host->moduleFolder);

  int status =
      readArchive(&reader, host, argv[1], argc == 4 ? argv[2] : NULL, argc == 4 ? argv[3] : NULL);
  free(host);
  closeLibrary(module);
  return status;
}
