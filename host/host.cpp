/*
 * Fills a HostContext with callbacks that load libraries and open streams for a StandInHost. The
 * constructor stores the host's address in reserved0[0], and the callbacks read it back to reach
 * the configuration, fault switches and counts. Loads are counted per handle in libraries_, which
 * getFunction and freeLibrary consult before they use a handle. Opened streams hold a pointer to a
 * live counter inside the host, so that pointer dangles if the host moves or goes away first.
 */
#include <algorithm>
#include <cstring>

#include "platform.h"
#include "stream_shell.h"

namespace b1host {

namespace {

std::string joinPath(const std::string &folder, const std::string &name) {
  // An empty folder leaves the name bare; adding a separator would turn it into a path from the
  // root.
  if (folder.empty()) return name;
  char last = folder.back();
  if (last == '/' || last == '\\') return folder + name;
  return folder + platform::pathSeparator() + name;
}

}  // namespace

// Outside Windows "b1.dll" becomes "libb1.so"; a name that does not end in exactly ".dll" passes
// unchanged.
std::string platformLibraryName(const std::string &dllName) {
#ifdef _WIN32
  return dllName;
#else
  const std::string dll = ".dll";
  if (dllName.size() < dll.size() ||
      dllName.compare(dllName.size() - dll.size(), dll.size(), dll) != 0) {
    return dllName;
  }
  return "lib" + dllName.substr(0, dllName.size() - 4) + ".so";
#endif
}

struct HostAccess {
  static StandInHost &host(HostContext *context) {
    return *reinterpret_cast<StandInHost *>(context->reserved0[0]);
  }

  static int32_t B1_CALL loadLibrary(HostContext *context, const char *fileName, void **handle) {
    StandInHost &self = host(context);
    ++self.counts_.loadLibraryCalls;
    if (self.faults.failLoadLibrary || !fileName || !handle) return 0;
    std::string path = joinPath(self.config_.libraryFolder, platformLibraryName(fileName));
    std::string error;
    void *library = platform::openLibrary(path, false, &error);
    if (!library) return 0;
    *handle = library;
    // Opening one library twice can yield the same handle, so the map holds a load count for each
    // handle instead of a mere presence mark.
    ++self.libraries_[library];
    ++self.counts_.librariesLoaded;
    return 1;
  }

  static void *B1_CALL getFunction(HostContext *context, void *handle, const char *name) {
    StandInHost &self = host(context);
    ++self.counts_.getFunctionCalls;
    if (self.faults.failGetFunction || !name || !self.libraries_.count(handle)) return nullptr;
    return platform::libraryFunction(handle, name);
  }

  static int32_t B1_CALL freeLibrary(HostContext *context, void *handle) {
    StandInHost &self = host(context);
    ++self.counts_.freeLibraryCalls;
    auto found = self.libraries_.find(handle);
    // An unknown handle is counted and refused before it can reach closeLibrary.
    if (found == self.libraries_.end()) {
      ++self.counts_.unknownLibraryFrees;
      return 0;
    }
    // The entry goes with its last load, after which getFunction refuses the handle.
    if (--found->second == 0) self.libraries_.erase(found);
    --self.counts_.librariesLoaded;
    platform::closeLibrary(handle);
    return 1;
  }

  static InputStream *B1_CALL openStream(HostContext *context, const char *path, const char *mode) {
    StandInHost &self = host(context);
    // Recorded before any check, so refused opens are listed too and both lists keep matching
    // indexes.
    self.counts_.openedPaths.push_back(path ? path : "<scratch>");
    self.counts_.openedModes.push_back(mode ? mode : "<null>");
    if (!mode) return nullptr;
    // A null path asks for a scratch stream and is accepted only with "a+"; a named path is
    // accepted only with "r".
    if (!path) return std::strcmp(mode, "a+") == 0 ? openScratch(self) : nullptr;
    return std::strcmp(mode, "r") == 0 ? openVolume(self, path) : nullptr;
  }

  static InputStream *openScratch(StandInHost &self) {
    if (self.faults.failScratchStream) return nullptr;
    InputStream *stream = newScratchStream(self.config_.scratchMemoryLimit);
    StreamShell *made = shellOf(stream);
    made->faults = self.faults.scratchStreamFaults;
    made->liveCount = &self.counts_.scratchStreamsLive;
    ++self.counts_.scratchStreamsMade;
    ++self.counts_.scratchStreamsLive;
    return stream;
  }

  static InputStream *openVolume(StandInHost &self, const char *path) {
    if (self.faults.failOpenStream) return nullptr;
    InputStream *stream = nullptr;
    // Once the map has an entry, the disk is no longer consulted, and a path missing from the map
    // fails to open.
    if (self.config_.memoryFiles.empty()) {
      stream = newFileStream(path);
    } else {
      auto found = self.config_.memoryFiles.find(path);
      if (found != self.config_.memoryFiles.end()) stream = newMemoryStream(found->second);
    }
    if (!stream) return nullptr;
    StreamShell *made = shellOf(stream);
    made->faults = self.faults.volumeStreamFaults;
    made->liveCount = &self.counts_.volumeStreamsLive;
    ++self.counts_.volumeStreamsLive;
    return stream;
  }
};

StandInHost::StandInHost(HostConfig config) : config_(std::move(config)) {
  context_.reserved0[0] = reinterpret_cast<B1Word>(this);
  context_.loadLibrary = &HostAccess::loadLibrary;
  context_.getFunction = &HostAccess::getFunction;
  context_.freeLibrary = &HostAccess::freeLibrary;
  context_.openStream = &HostAccess::openStream;
  // The context embeds its own allocator record, so binding it here makes allocations through the
  // context count in allocator_.
  allocator_.bind(&context_.allocator);
  setFilePath(config_.filePath);
}

StandInHost::~StandInHost() {
  // Closes each library once for every load that was not freed.
  for (auto &[library, loads] : libraries_) {
    for (uint64_t i = 0; i < loads; ++i) platform::closeLibrary(library);
  }
}

void StandInHost::setFilePath(const std::string &path) {
  config_.filePath = path;
  // A longer path is cut to leave room for the terminator, while config_ keeps it whole. Clearing
  // the field first also removes the tail of a longer earlier path.
  size_t length = std::min<size_t>(path.size(), HOST_FILE_PATH_SIZE - 1);
  std::memset(context_.filePath, 0, sizeof context_.filePath);
  std::memcpy(context_.filePath, path.data(), length);
}

// Replaces the bytes already stored under the same path; streams opened earlier are not reopened.
void StandInHost::addMemoryFile(const std::string &path, std::string bytes) {
  config_.memoryFiles[path] = std::move(bytes);
}

}  // namespace b1host
