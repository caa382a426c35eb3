// Drives one archive through the built module as a host does - open, list
// every entry, extract every entry, close - under a chosen set of host
// faults, and records every result and what was left behind. Used by the
// fault sweeps and the decompression-bomb tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "b1reader.h"
#include "b1writer.h"
#include "stand_in_host.h"

namespace b1run {

using Volumes = std::vector<std::string>;

inline std::string volumeName(size_t number) {
  char name[64];
  std::snprintf(name, sizeof name, "run.part%04zu.b1", number);
  return name;
}

struct RunFaults {
  b1host::AllocationFaults host;  // the HostContext's allocator
  b1host::AllocationFaults call;  // the HostCallContext's allocator
  b1host::StreamFaults input;     // the first volume's stream
  b1host::HostFaults hostFaults;  // further volumes, scratch streams, library
};

struct Listed {
  int32_t code = -1;
  std::string name;
  int32_t kind = -1;
  uint32_t size = 0;
};

struct Extracted {
  int32_t code = -1;
  std::string bytes;
  uint64_t writes = 0;
  int32_t smallestWrite = INT32_MAX, largestWrite = 0;
};

struct RunResult {
  int32_t openCode = -1;
  bool opened = false;
  int32_t infoCode = -1;
  int32_t count = 0;
  std::vector<Listed> listed;
  std::vector<Extracted> extracted;
  // Left behind after close (or after a failed open): empty when nothing.
  std::string leftovers;
  uint64_t inputClosedOrDestroyed = 0;  // the host's own stream: must stay 0
  // Sizes of the clean run, the bounds of the sweeps.
  uint64_t hostAllocations = 0, callAllocations = 0;
  uint64_t inputReads = 0, mostVolumeReads = 0, mostScratchReads = 0;
};

// Stream requests pass through here so that the read counts of streams the
// module destroys are still known afterwards.
struct StreamWatch {
  using OpenStreamFn = InputStream *(B1_CALL *)(HostContext *, const char *, const char *);
  using DestroyFn = void(B1_CALL *)(InputStream *);
  struct Watched {
    InputStream *stream;
    DestroyFn hostDestroy;
    bool scratch;
  };
  OpenStreamFn hostOpenStream = nullptr;
  std::vector<Watched> live;
  uint64_t mostVolumeReads = 0, mostScratchReads = 0;

  static StreamWatch &current() {
    static StreamWatch watch;
    return watch;
  }
  static void B1_CALL destroy(InputStream *stream) {
    StreamWatch &watch = current();
    auto at = std::find_if(watch.live.begin(), watch.live.end(),
                           [&](const Watched &w) { return w.stream == stream; });
    if (at == watch.live.end()) {
      std::fprintf(stderr, "the module destroyed a stream it was not given\n");
      std::abort();
    }
    const Watched watched = *at;
    watch.live.erase(at);
    uint64_t &most = watched.scratch ? watch.mostScratchReads : watch.mostVolumeReads;
    most = std::max(most, b1host::statsOf(stream)->readCalls);
    watched.hostDestroy(stream);
  }
  static InputStream *B1_CALL openStream(HostContext *host, const char *path, const char *mode) {
    StreamWatch &watch = current();
    InputStream *stream = watch.hostOpenStream(host, path, mode);
    if (stream != nullptr) {
      watch.live.push_back({stream, stream->destroy, path == nullptr});
      stream->destroy = destroy;
    }
    return stream;
  }
};

// The module, loaded once for the whole test binary: a process that loads
// and unloads it a thousand times runs out of what the platform gives each
// load (see the Windows build), and a sweep makes thousands of runs.
inline const ContainerReaderInterface &moduleTable() {
  static b1host::LoadedModule *module = [] {
    auto *loaded = new b1host::LoadedModule;
    const std::string path = b1host::executableFolder() + "/" + b1host::moduleFileName();
    if (!loaded->load(path)) {
      std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), loaded->error().c_str());
      std::abort();
    }
    return loaded;
  }();
  return module->table();
}

// What a host and a call context still hold: empty when nothing.
inline std::string leftoversOf(const b1host::StandInHost &host, const b1host::CallContext &call) {
  std::string left;
  auto note = [&left](const char *what, int64_t count) {
    if (count != 0)
      left += std::string(left.empty() ? "" : ", ") + what + " " + std::to_string(count);
  };
  note("host allocator blocks", static_cast<int64_t>(host.allocator().stats().liveBlocks));
  note("call allocator blocks", static_cast<int64_t>(call.allocator().stats().liveBlocks));
  note("libraries loaded", host.counts().librariesLoaded);
  note("volume streams", static_cast<int64_t>(host.counts().volumeStreamsLive));
  note("scratch streams", static_cast<int64_t>(host.counts().scratchStreamsLive));
  note("unknown library frees", static_cast<int64_t>(host.counts().unknownLibraryFrees));
  return left;
}

inline RunResult runArchive(const Volumes &volumes, const RunFaults &faults, uint32_t flags = 0) {
  const ContainerReaderInterface &api = moduleTable();
  b1host::HostConfig config;
  config.libraryFolder = b1host::executableFolder();
  config.filePath = volumeName(1);
  for (size_t i = 1; i < volumes.size(); ++i) config.memoryFiles[volumeName(i + 1)] = volumes[i];
  config.memoryFiles.emplace("never-asked-for", "");  // serve from memory only, never from files
  b1host::StandInHost host(config);
  host.faults = faults.hostFaults;
  host.allocator().faults = faults.host;
  b1host::CallContext call;
  call.allocator().faults = faults.call;
  StreamWatch &watch = StreamWatch::current();
  watch = StreamWatch{};
  watch.hostOpenStream = host.context()->openStream;
  host.context()->openStream = StreamWatch::openStream;

  InputStream *input = b1host::newMemoryStream(volumes.at(0));
  b1host::pinStream(input);
  *b1host::faultsOf(input) = faults.input;

  RunResult result;
  ReaderContext *context = api.openContainer(input, host.context(), flags, 0, 0, &result.openCode);
  result.opened = context != nullptr;
  if (context != nullptr) {
    ContainerInfo info{};
    result.infoCode = api.getContainerInfo(context, &info, &info);
    result.count = result.infoCode == OVERR_OK ? info.numEntries : 0;
    for (int32_t i = 0; i < result.count; ++i) {
      EntryInfo entry{};
      Listed listed;
      listed.code = api.getEntryInfo(context, i, &entry, call.get());
      if (entry.name != nullptr) listed.name = entry.name;
      listed.kind = entry.kind;
      listed.size = entry.size;
      call.release(entry.name);
      call.release(entry.children);
      result.listed.push_back(listed);
    }
    for (int32_t i = 0; i < result.count; ++i) {
      InputStream *output = b1host::newCollectingStream();
      b1host::pinStream(output);
      Extracted extracted;
      extracted.code = api.extractEntry(context, i, output, 0, call.get(), 0);
      extracted.bytes = b1host::bytesOf(output);
      const b1host::StreamStats &stats = *b1host::statsOf(output);
      extracted.writes = stats.writeCalls;
      extracted.smallestWrite = stats.smallestWrite;
      extracted.largestWrite = stats.largestWrite;
      b1host::destroyStream(output);
      result.extracted.push_back(std::move(extracted));
    }
    api.closeContainer(context);
  }
  result.leftovers = leftoversOf(host, call);
  result.inputClosedOrDestroyed =
      b1host::statsOf(input)->closeCalls + b1host::statsOf(input)->destroyCalls;
  result.hostAllocations = host.allocator().stats().allocateCalls;
  result.callAllocations = call.allocator().stats().allocateCalls;
  result.inputReads = b1host::statsOf(input)->readCalls;
  result.mostVolumeReads = watch.mostVolumeReads;
  result.mostScratchReads = watch.mostScratchReads;
  b1host::destroyStream(input);
  return result;
}

template <typename Codes>
bool isOneOf(int32_t code, const Codes &allowed) {
  return std::find(allowed.begin(), allowed.end(), code) != allowed.end();
}
inline bool isOneOf(int32_t code, std::initializer_list<int32_t> allowed) {
  return std::find(allowed.begin(), allowed.end(), code) != allowed.end();
}

// Aborts the test binary when no run finishes for `limit`: a hang in the
// module must fail the suite, not stall it.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Called before each run with what the run is, for the message.
  void starting(const std::string &what) {
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = what;
    ++runs_;
    wake_.notify_all();
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      const uint64_t seen = runs_;
      if (!wake_.wait_for(lock, limit_, [&] { return done_ || runs_ != seen; })) {
        std::fprintf(stderr, "watchdog: no progress for %llds in: %s\n",
                     static_cast<long long>(limit_.count()), what_.c_str());
        std::abort();
      }
    }
  }
  std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string what_;
  uint64_t runs_ = 0;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace b1run
