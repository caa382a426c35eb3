// Drives one archive through the built module as a host does - open, list
// every entry, extract every entry, close - under a chosen set of host
// faults, and records every result and what was left behind. Used by the
// fault sweeps and the decompression-bomb tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
#include "module_fixture.h"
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

inline RunResult runArchive(const Volumes &volumes, const RunFaults &faults, uint32_t flags = 0) {
  b1test::ModuleFixture m;
  if (!m.ready()) {
    std::fprintf(stderr, "cannot load the module: %s\n", m.error().c_str());
    std::abort();
  }
  m.host.setFilePath(volumeName(1));
  for (size_t i = 1; i < volumes.size(); ++i) m.host.addMemoryFile(volumeName(i + 1), volumes[i]);
  m.host.addMemoryFile("never-asked-for", "");  // serve from memory only, never from files
  m.host.faults = faults.hostFaults;
  m.host.allocator().faults = faults.host;
  m.call.allocator().faults = faults.call;
  StreamWatch &watch = StreamWatch::current();
  watch = StreamWatch{};
  watch.hostOpenStream = m.host.context()->openStream;
  m.host.context()->openStream = StreamWatch::openStream;

  InputStream *input = b1host::newMemoryStream(volumes.at(0));
  b1host::pinStream(input);
  *b1host::faultsOf(input) = faults.input;

  RunResult result;
  b1test::OpenedArchive opened = m.openInput(input, flags);
  result.openCode = opened.error;
  result.opened = opened.context != nullptr;
  if (opened.context != nullptr) {
    ContainerInfo info{};
    result.infoCode = m.api().getContainerInfo(opened.context, &info, &info);
    result.count = result.infoCode == OVERR_OK ? info.numEntries : 0;
    for (int32_t i = 0; i < result.count; ++i) {
      b1test::EntryListing entry = m.entryInfo(opened.context, i);
      result.listed.push_back({entry.code, entry.name, entry.kind, entry.size});
    }
    for (int32_t i = 0; i < result.count; ++i) {
      b1test::Extraction extraction = m.extractToString(opened.context, i);
      result.extracted.push_back({extraction.code, std::move(extraction.bytes),
                                  extraction.stats.writeCalls, extraction.stats.smallestWrite,
                                  extraction.stats.largestWrite});
    }
    m.closeArchive(opened.context);
  }
  result.leftovers = m.leftovers();
  result.inputClosedOrDestroyed =
      b1host::statsOf(input)->closeCalls + b1host::statsOf(input)->destroyCalls;
  result.hostAllocations = m.host.allocator().stats().allocateCalls;
  result.callAllocations = m.call.allocator().stats().allocateCalls;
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
