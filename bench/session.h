// The module as a host uses it: loaded through its export from the build's
// bin folder, archives opened over host file streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "b1reader.h"
#include "stand_in_host.h"

namespace b1bench {

// The built module (libb1reader.so beside this executable, dizir with it).
class Module {
 public:
  Module();  // fails the benchmark when the module cannot be loaded
  // The module and dizir of another build's bin folder.
  explicit Module(std::string folder);
  const ContainerReaderInterface &table() const { return module_.table(); }
  const std::string &folder() const { return folder_; }

 private:
  b1host::LoadedModule module_;
  std::string folder_;
};

struct EntryFacts {
  int32_t result = 0;
  std::string name;
  bool file = false;
  uint32_t size = 0;
};

// One open archive with a stand-in host of its own, so that the host's
// allocator figures belong to this archive alone.
class OpenArchive {
 public:
  OpenArchive(const Module &module, const std::string &firstVolume, uint32_t flags = 0);
  ~OpenArchive();
  OpenArchive(const OpenArchive &) = delete;
  OpenArchive &operator=(const OpenArchive &) = delete;

  bool ok() const { return context_ != nullptr; }
  int32_t openError() const { return openError_; }
  int32_t entryCount();
  EntryFacts entry(int32_t index);
  // getEntryInfo for one index, the name released again; the result code.
  int32_t touchEntry(int32_t index);
  int32_t extract(int32_t index, InputStream *output);
  b1host::StandInHost &host() { return *host_; }

 private:
  const Module &module_;
  std::unique_ptr<b1host::StandInHost> host_;
  b1host::CallContext call_;
  InputStream *input_ = nullptr;
  ReaderContext *context_ = nullptr;
  int32_t openError_ = 0;
};

// Bytes written to a host output stream so far.
uint64_t bytesWrittenTo(InputStream *output);

// A host output that counts and discards; destroyed with the holder.
class NullOutput {
 public:
  NullOutput();
  ~NullOutput();
  NullOutput(const NullOutput &) = delete;
  NullOutput &operator=(const NullOutput &) = delete;
  InputStream *stream() { return stream_; }
  uint64_t bytes() const { return bytesWrittenTo(stream_); }

 private:
  InputStream *stream_;
};

// Reads `path` through a host file stream in OUTPUT_WRITE_MAX pieces and
// writes each piece to `output`: a plain copy through the host's streams.
uint64_t plainCopy(const std::string &path, InputStream *output);

const char *errorName(int32_t code);

}  // namespace b1bench
