/*
 * b1reader.h - the interface between a document-filtering host and the B1
 * container-reader module.
 *
 * The host loads the module as a dynamic library, calls its one export,
 * b1GetContainerReaderInterfaceEx, and from then on talks to it through the
 * slots of ContainerReaderInterface. The module reaches the outside world
 * only through the host records declared here.
 *
 * Calling convention: every function pointer in these records, and the
 * export itself, use the C calling convention (cdecl on 32-bit Windows).
 *
 * Layout rule. The records are given for a 32-bit process: pointers, int32
 * and uint32 take 4 bytes, little-endian, and the byte offsets noted beside
 * each member are part of the interface (static assertions below check them
 * on every 32-bit build). On a 64-bit build every record keeps the same
 * members in the same order with the same meaning; each 4-byte word that
 * the module never touches is declared as one pointer-sized word
 * (B1Word), int32/uint32 members stay 4 bytes, and the compiler's natural
 * alignment applies. A 64-bit host must therefore be built against this
 * header; it cannot reuse 32-bit offsets.
 */
#ifndef B1READER_H
#define B1READER_H

#include <stdint.h>

/* The release this header belongs to (the build checks it against the
   project's version). */
#define B1READER_VERSION "0.1.0"

#if defined(_WIN32) && !defined(_WIN64)
#define B1_CALL __cdecl
#else
#define B1_CALL
#endif

#if defined(_WIN32)
#define B1_EXPORT __declspec(dllexport)
#else
#define B1_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A word of a host record that the module never reads or writes. */
typedef uintptr_t B1Word;

/* Results of the slots. */
typedef enum tag_OVErrorCode {
  OVERR_OK = 0,
  OVERR_NO_MEMORY = 2,
  OVERR_BAD_INPUT = 4,
  OVERR_GENERAL = 6,
  OVERR_UNSUPPORTED = 8,
  OVERR_NO_SUPPORT_LIBRARY = 12,
  OVERR_NO_TEMP_STREAM = 15,
  OVERR_BAD_ARGUMENT = 34
} tag_OVErrorCode;

/* Open flag: present a "root/" folder as entry 0 above all catalog entries. */
#define ROOT_ENTRY_FLAG 0x40000u

/* EntryInfo.kind values. */
#define INFO_KIND_FILE 0
#define INFO_KIND_FOLDER 3

/* EntryInfo.flags bit set for a file. */
#define INFO_FLAG_FILE 1u

/* Length of HostContext.filePath, terminator included. */
#define HOST_FILE_PATH_SIZE 260

/* Size in bytes of a copy-out piece: no write to an output exceeds it. */
#define OUTPUT_WRITE_MAX 4096

typedef struct HostAllocator HostAllocator;
typedef struct HostContext HostContext;
typedef struct HostCallContext HostCallContext;
typedef struct InputStream InputStream;
typedef struct ContainerInfo ContainerInfo;
typedef struct EntryInfo EntryInfo;
typedef struct ReaderContext ReaderContext; /* opaque to the host */

/* 12 bytes. Each call passes the allocator itself as the first argument. */
struct HostAllocator {
  B1Word reserved0;                                              /*  0 */
  void *(B1_CALL *allocate)(HostAllocator *self, uint32_t size); /*  4 */
  void(B1_CALL *release)(HostAllocator *self, void *block);      /*  8 */
};

/* A host stream: volumes, extraction outputs and scratch streams. */
struct InputStream {
  B1Word reserved0[11];                                                         /*  0 */
  int32_t(B1_CALL *open)(InputStream *self);                                    /* 44 */
  int32_t(B1_CALL *read)(InputStream *self, void *buffer, int32_t count);       /* 48 */
  int32_t(B1_CALL *write)(InputStream *self, const void *bytes, int32_t count); /* 52 */
  int32_t(B1_CALL *seek)(InputStream *self, int64_t offset, int32_t origin);    /* 56 */
  int64_t(B1_CALL *tell)(InputStream *self);                                    /* 60 */
  int32_t(B1_CALL *close)(InputStream *self);                                   /* 64 */
  B1Word reserved68;                                                            /* 68 */
  void(B1_CALL *destroy)(InputStream *self);                                    /* 72 */
};

/* seek origins */
#define B1_SEEK_SET 0
#define B1_SEEK_CUR 1
#define B1_SEEK_END 2

/* The host object given to openContainer. */
struct HostContext {
  B1Word reserved0[3];                                                                     /*   0 */
  int32_t(B1_CALL *loadLibrary)(HostContext *self, const char *fileName, void **handle);   /*  12 */
  void *(B1_CALL *getFunction)(HostContext *self, void *handle, const char *functionName); /*  16 */
  int32_t(B1_CALL *freeLibrary)(HostContext *self, void *handle);                          /*  20 */
  B1Word reserved24[21];                                                                   /*  24 */
  InputStream *(B1_CALL *openStream)(HostContext *self, const char *path,
                                     const char *mode); /* 108 */
  B1Word reserved112[12];                               /* 112 */
  HostAllocator allocator;                              /* 160 */
  B1Word reserved172[106];                              /* 172 */
  char filePath[HOST_FILE_PATH_SIZE];                   /* 596 */
};

/* Passed to getEntryInfo and extractEntry. */
struct HostCallContext {
  B1Word reserved0;         /* 0 */
  HostAllocator *allocator; /* 4 */
};

/* Filled by getContainerInfo. */
struct ContainerInfo {
  B1Word reserved0[3];  /*  0 */
  int32_t numEntries;   /* 12 */
  B1Word reserved16[5]; /* 16 */
  uint32_t infoValid;   /* 36: set to 1 */
  B1Word reserved40[6]; /* 40 */
};

/* Filled by getEntryInfo. */
struct EntryInfo {
  B1Word reserved0[3];  /*  0 */
  char *name;           /* 12: allocated with the call's allocator */
  int32_t kind;         /* 16: INFO_KIND_FILE or INFO_KIND_FOLDER */
  uint32_t size;        /* 20: low 32 bits of a file's size */
  uint32_t flags;       /* 24: INFO_FLAG_FILE for a file, 0 for a folder */
  B1Word reserved28[4]; /* 28 */
  int32_t parent;       /* 44: -1 at the top, 0 under "root/" */
  int32_t childCount;   /* 48: "root/" only */
  int32_t *children;    /* 52: "root/" only, allocated with the call's allocator */
  B1Word reserved56[4]; /* 56 */
};

typedef ReaderContext *(B1_CALL *OpenContainerFn)(InputStream *input, HostContext *host,
                                                  uint32_t flags, uint32_t ignored1,
                                                  uint32_t ignored2, int32_t *error);
typedef void(B1_CALL *CloseContainerFn)(ReaderContext *context);
typedef int32_t(B1_CALL *GetContainerInfoFn)(ReaderContext *context, ContainerInfo *info,
                                             void *third);
typedef int32_t(B1_CALL *GetEntryInfoFn)(ReaderContext *context, int32_t index, EntryInfo *info,
                                         HostCallContext *call);
typedef int32_t(B1_CALL *ExtractEntryFn)(ReaderContext *context, int32_t index, InputStream *output,
                                         uint32_t ignored1, HostCallContext *call,
                                         uint32_t ignored2);

/* The table the export fills. The host owns it; the word at offset 16 is
   never written. */
typedef struct ContainerReaderInterface {
  OpenContainerFn openContainer;       /*  0 */
  CloseContainerFn closeContainer;     /*  4 */
  GetContainerInfoFn getContainerInfo; /*  8 */
  GetEntryInfoFn getEntryInfo;         /* 12 */
  B1Word fifthSlot;                    /* 16: left as the host set it */
  ExtractEntryFn extractEntry;         /* 20 */
} ContainerReaderInterface;

/* Fills the five slots and returns the table's address. */
B1_EXPORT ContainerReaderInterface *B1_CALL
b1GetContainerReaderInterfaceEx(ContainerReaderInterface *table);

typedef ContainerReaderInterface *(B1_CALL *GetContainerReaderInterfaceFn)(
    ContainerReaderInterface *table);

#define B1_EXPORT_NAME "b1GetContainerReaderInterfaceEx"

/* The support library the module needs beside it, and the function it must export. */
#define B1_SUPPORT_FUNCTION_NAME "QDinflateZmembuf"

#ifdef __cplusplus
}
#endif

/* The 32-bit layout is the host interface: check every offset. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#include <cstddef>
#define B1_ASSERT_OFFSET(type, member, offset) \
  static_assert(offsetof(type, member) == (offset), #type "." #member " offset")
#define B1_ASSERT_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")
#else
#include <stddef.h>
#define B1_ASSERT_OFFSET(type, member, offset) \
  _Static_assert(offsetof(type, member) == (offset), #type "." #member " offset")
#define B1_ASSERT_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#endif
B1_ASSERT_SIZE(HostAllocator, 12);
B1_ASSERT_OFFSET(HostAllocator, allocate, 4);
B1_ASSERT_OFFSET(HostAllocator, release, 8);
B1_ASSERT_OFFSET(InputStream, open, 44);
B1_ASSERT_OFFSET(InputStream, read, 48);
B1_ASSERT_OFFSET(InputStream, write, 52);
B1_ASSERT_OFFSET(InputStream, seek, 56);
B1_ASSERT_OFFSET(InputStream, tell, 60);
B1_ASSERT_OFFSET(InputStream, close, 64);
B1_ASSERT_OFFSET(InputStream, destroy, 72);
B1_ASSERT_OFFSET(HostContext, loadLibrary, 12);
B1_ASSERT_OFFSET(HostContext, getFunction, 16);
B1_ASSERT_OFFSET(HostContext, freeLibrary, 20);
B1_ASSERT_OFFSET(HostContext, openStream, 108);
B1_ASSERT_OFFSET(HostContext, allocator, 160);
B1_ASSERT_OFFSET(HostContext, filePath, 596);
B1_ASSERT_OFFSET(HostCallContext, allocator, 4);
B1_ASSERT_OFFSET(ContainerInfo, numEntries, 12);
B1_ASSERT_OFFSET(ContainerInfo, infoValid, 36);
B1_ASSERT_OFFSET(EntryInfo, name, 12);
B1_ASSERT_OFFSET(EntryInfo, kind, 16);
B1_ASSERT_OFFSET(EntryInfo, size, 20);
B1_ASSERT_OFFSET(EntryInfo, flags, 24);
B1_ASSERT_OFFSET(EntryInfo, parent, 44);
B1_ASSERT_OFFSET(EntryInfo, childCount, 48);
B1_ASSERT_OFFSET(EntryInfo, children, 52);
B1_ASSERT_SIZE(ContainerReaderInterface, 24);
B1_ASSERT_OFFSET(ContainerReaderInterface, openContainer, 0);
B1_ASSERT_OFFSET(ContainerReaderInterface, closeContainer, 4);
B1_ASSERT_OFFSET(ContainerReaderInterface, getContainerInfo, 8);
B1_ASSERT_OFFSET(ContainerReaderInterface, getEntryInfo, 12);
B1_ASSERT_OFFSET(ContainerReaderInterface, fifthSlot, 16);
B1_ASSERT_OFFSET(ContainerReaderInterface, extractEntry, 20);
#undef B1_ASSERT_OFFSET
#undef B1_ASSERT_SIZE
#endif

#endif /* B1READER_H */
