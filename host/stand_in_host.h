// The stand-in host: what a document-filtering host gives the module - an
// accounted allocator, library loading, streams and scratch streams - with
// fault injection for every service. The module never links this.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "b1reader.h"

namespace b1host {

// ---------------------------------------------------------------- allocators

struct AllocationStats {
  uint64_t liveBlocks = 0;
  uint64_t liveBytes = 0;
  uint64_t peakBytes = 0;
  uint64_t allocateCalls = 0;  // every call, refused ones included
  uint64_t releaseCalls = 0;
  uint64_t refused = 0;
};

struct AllocationFaults {
  uint64_t failNth = 0;             // refuse the N-th allocate call (1-based); 0: none
  bool failFromNthOn = false;       // refuse that call and every later one
  uint64_t failAbove = UINT64_MAX;  // refuse any request larger than this
};

// A HostAllocator record with exact accounting. Word 0 of the record holds
// the address of this object. Releasing a block it did not give aborts;
// releasing null does nothing. A new block's first 64 KiB are filled with
// 0xA5 so that code relying on zeroed memory shows. Blocks still live when
// the allocator goes are not freed: the leak checker reports them.
class AccountedAllocator {
 public:
  AccountedAllocator();
  ~AccountedAllocator();
  AccountedAllocator(const AccountedAllocator &) = delete;
  AccountedAllocator &operator=(const AccountedAllocator &) = delete;

  // Wires `record` (for example HostContext::allocator) to this allocator.
  void bind(HostAllocator *record);
  HostAllocator *record() { return &own_; }  // a record of its own, already bound

  const AllocationStats &stats() const { return stats_; }
  AllocationFaults faults;
  void resetCounts();  // allocateCalls/releaseCalls/refused/peak to the live state

 private:
  friend struct AllocatorAccess;
  HostAllocator own_{};
  AllocationStats stats_;
  std::map<void *, uint64_t> blocks_;
};

// ------------------------------------------------------------------- streams

struct StreamStats {
  uint64_t openCalls = 0, readCalls = 0, writeCalls = 0, seekCalls = 0, tellCalls = 0,
           closeCalls = 0, destroyCalls = 0;
  uint64_t bytesRead = 0, bytesWritten = 0;
  int32_t smallestWrite = INT32_MAX, largestWrite = 0;
};

struct StreamFaults {
  bool failOpen = false;       // open returns 0
  bool failSeek = false;       // every seek returns 0 and does not move
  uint64_t emptyReadFrom = 0;  // from the k-th read call on (1-based), deliver nothing
  uint64_t shortReadFrom = 0;  // from the k-th read call on, deliver at most shortReadCount
  int32_t shortReadCount = 1;
};

// Every stream this host makes starts with an InputStream record (its
// first two reserved words tag it) and carries these; null for a stream the
// host did not make.
StreamStats *statsOf(InputStream *stream);
StreamFaults *faultsOf(InputStream *stream);

// A pinned stream survives its own destroy operation, which then only
// counts (StreamStats::destroyCalls); destroyStream still frees it. For
// streams the module must never destroy: the input and the outputs.
void pinStream(InputStream *stream);

// Read-only file; null when the file cannot be opened.
InputStream *newFileStream(const std::string &path);
// Read-only view of a copy of `bytes`.
InputStream *newMemoryStream(std::string bytes);
// Output file: open creates or truncates it.
InputStream *newOutputFileStream(const std::string &path);
// Output into memory; also readable. bytesOf gives what was written.
InputStream *newCollectingStream();
const std::string &bytesOf(InputStream *collectingStream);
// Output that counts and discards.
InputStream *newNullStream();
// Empty, readable and writable, writes at its end: memory up to
// `memoryLimit` bytes, then an unnamed temporary file.
InputStream *newScratchStream(uint64_t memoryLimit);

struct ScratchUsage {
  uint64_t size = 0;         // bytes written so far
  uint64_t memoryBytes = 0;  // capacity of the in-memory buffer: at most the limit
  uint64_t bufferBytes = 0;  // fixed buffers for the temporary file
  bool spilled = false;      // the bytes live in the temporary file
};
// Empty for a stream that is not a scratch stream.
std::optional<ScratchUsage> scratchUsageOf(InputStream *stream);

// Frees a stream this host made (pinned or not); null does nothing.
void destroyStream(InputStream *stream);

// ---------------------------------------------------------------- the host

struct HostConfig {
  std::string libraryFolder;  // where loadLibrary looks
  std::string filePath;       // HostContext::filePath (truncated to fit)
  uint64_t scratchMemoryLimit = 8u << 20;
  // When not empty, openStream(path, "r") serves these bytes instead of
  // files (null for a path not in the map).
  std::map<std::string, std::string> memoryFiles;
};

struct HostFaults {
  bool failLoadLibrary = false;
  bool failGetFunction = false;
  bool failScratchStream = false;    // openStream(null, "a+") gives null
  bool failOpenStream = false;       // openStream(path, "r") gives null
  StreamFaults volumeStreamFaults;   // applied to every stream openStream(path, "r") gives
  StreamFaults scratchStreamFaults;  // applied to every scratch stream
};

struct HostCounts {
  uint64_t loadLibraryCalls = 0, getFunctionCalls = 0, freeLibraryCalls = 0;
  int64_t librariesLoaded = 0;  // loads minus frees
  uint64_t scratchStreamsMade = 0, scratchStreamsLive = 0;
  std::vector<std::string> openedPaths;  // every openStream path, in order ("<scratch>" for null)
  std::vector<std::string> openedModes;
  uint64_t volumeStreamsLive = 0;    // made by openStream("r") and not yet destroyed
  uint64_t unknownLibraryFrees = 0;  // freeLibrary of a handle not loaded (or freed twice)
};

// Streams that openStream made must be destroyed before their host.
class StandInHost {
 public:
  explicit StandInHost(HostConfig config);
  ~StandInHost();
  StandInHost(const StandInHost &) = delete;
  StandInHost &operator=(const StandInHost &) = delete;

  HostContext *context() { return &context_; }
  AccountedAllocator &allocator() { return allocator_; }
  const AccountedAllocator &allocator() const { return allocator_; }
  HostFaults faults;
  const HostCounts &counts() const { return counts_; }
  void setFilePath(const std::string &path);
  void addMemoryFile(const std::string &path, std::string bytes);
  void setLibraryFolder(const std::string &folder) { config_.libraryFolder = folder; }
  void setScratchMemoryLimit(uint64_t bytes) { config_.scratchMemoryLimit = bytes; }
  const HostConfig &config() const { return config_; }

 private:
  friend struct HostAccess;
  HostContext context_{};
  AccountedAllocator allocator_;
  HostConfig config_;
  HostCounts counts_;
  std::map<void *, uint64_t> libraries_;  // handle -> loads not yet freed
};

// A HostCallContext with its own accounted allocator.
class CallContext {
 public:
  CallContext();
  HostCallContext *get() { return &record_; }
  AccountedAllocator &allocator() { return allocator_; }
  const AccountedAllocator &allocator() const { return allocator_; }
  // Releases a name or children array that the module handed back.
  void release(void *block);

 private:
  AccountedAllocator allocator_;
  HostCallContext record_{};
};

// ------------------------------------------------------------ the module

// The module loaded as a host loads it: dlopen or LoadLibrary, then the export.
class LoadedModule {
 public:
  LoadedModule() = default;
  ~LoadedModule();
  LoadedModule(const LoadedModule &) = delete;
  LoadedModule &operator=(const LoadedModule &) = delete;

  // Loads the module file and fills table() through the export; false with
  // error() set on failure. The library stays mapped after unloading so
  // that leak reports can still name its functions.
  bool load(const std::string &path);
  bool loaded() const { return entry_ != nullptr; }
  const ContainerReaderInterface &table() const { return table_; }
  GetContainerReaderInterfaceFn entry() const { return entry_; }  // the export itself
  const std::string &error() const { return error_; }
  const std::string &folder() const { return folder_; }

 private:
  void unload();

  void *handle_ = nullptr;
  GetContainerReaderInterfaceFn entry_ = nullptr;
  ContainerReaderInterface table_{};
  std::string error_, folder_;
};

// File name of the module and of the support library on this platform
// (b1reader.dll / libb1reader.so; dizir.dll / libdizir.so).
std::string moduleFileName();
std::string platformLibraryName(const std::string &dllName);
// Folder of the running executable.
std::string executableFolder();

}  // namespace b1host
