// A file written under a temporary name in its final folder and renamed into
// place only once complete, so that a failed or interrupted write never
// leaves a partial file under the name the user sees. Temporary files still
// there when the process is stopped by a signal (Ctrl-C on Windows) are
// removed first. A file may be made on one thread and written, committed or
// discarded on another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files.h"

namespace b1cli {

// Installs the handlers that remove live temporary files on SIGINT,
// SIGTERM, SIGHUP and SIGXFSZ (a console Ctrl-C or close on Windows); the
// process then ends with the status the signal gives. Signals ignored when
// b1 started stay ignored.
void removeTemporaryFilesOnInterrupt();

class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();  // discards what was not committed
  StagedFile(const StagedFile &) = delete;
  StagedFile &operator=(const StagedFile &) = delete;

  // Creates a new temporary file in the folder of `target`, with the mode
  // the umask gives a new file.
  bool create(const std::string &target, SystemError &error);
  bool write(const void *bytes, size_t count, SystemError &error);
  // Writes out what is buffered and closes the file; it keeps its
  // temporary name.
  bool close(SystemError &error);
  // Opens the closed file again to write more, from its start (it is
  // written only after a close when it was empty then): files made ahead
  // of their writing hold no handle while they wait.
  bool reopen(SystemError &error);
  // Closes it and gives it its final name: with `replace`, an existing
  // file or link there is replaced; without, it is kept and this fails.
  bool commit(bool replace, SystemError &error) { return commitAs(target_, replace, error); }
  // The same with another final name in the same folder.
  bool commitAs(const std::string &target, bool replace, SystemError &error);
  // Closes and removes the temporary file.
  void discard();

  const std::string &target() const { return target_; }
  bool isOpen() const { return handle_ != NO_HANDLE; }

 private:
  static constexpr intptr_t NO_HANDLE = -1;
  bool flush(SystemError &error);
  void closeHandle();

  std::string target_;
  std::string temporary_;        // empty when there is no temporary file
  intptr_t handle_ = NO_HANDLE;  // a file descriptor, or a Windows HANDLE
  std::vector<uint8_t> buffer_;
};

}  // namespace b1cli
