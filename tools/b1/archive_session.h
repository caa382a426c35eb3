// One archive opened through the reader module, the way a host opens it:
// the module loaded from beside this program, the stand-in host's services,
// the first volume as the input stream and its path as the host's file
// path, so that the module finds the further volumes itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "b1reader.h"
#include "stand_in_host.h"

namespace b1cli {

struct ArchiveEntry {
  int32_t index = 0;  // the module's index
  std::string name;   // as the module gives it: levels joined by backslashes
  bool folder = false;
  uint32_t size = 0;  // files only
};

// For b1 --version: "module: PATH" with the module file an open loads, or
// why it cannot be loaded; a line.
std::string moduleReport();

class ArchiveSession {
 public:
  ArchiveSession() = default;
  ~ArchiveSession();
  ArchiveSession(const ArchiveSession &) = delete;
  ArchiveSession &operator=(const ArchiveSession &) = delete;

  // Loads the module, opens the archive and reads every entry's record.
  // False with a message for the user (without the archive's name).
  bool open(const std::string &archivePath, bool rootEntry, std::string &message);
  // Opens the archive as open does, without the root entry and without
  // reading the entries' records: a further reader of an archive that
  // another session has listed. entries() stays empty.
  bool openAgain(const std::string &archivePath, std::string &message);

  const std::vector<ArchiveEntry> &entries() const { return entries_; }
  // Volumes the archive was found to have: the first plus each further one
  // the module asked the host for.
  int32_t volumeCount() const;
  // The module's extractEntry into `output`; its result code.
  int32_t extract(int32_t index, InputStream *output);

 private:
  bool openContext(const std::string &archivePath, bool rootEntry, std::string &message);
  bool loadModule(std::string &message);
  bool readEntries(std::string &message);
  std::string describeOpenFailure(int32_t code) const;
  void close();

  b1host::LoadedModule module_;
  std::unique_ptr<b1host::StandInHost> host_;
  b1host::CallContext call_;
  InputStream *input_ = nullptr;
  ReaderContext *context_ = nullptr;
  std::vector<ArchiveEntry> entries_;
};

}  // namespace b1cli
