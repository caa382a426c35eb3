// The few operating-system services the stand-in host needs: files with
// 64-bit positioned I/O, dynamic libraries and the executable's path. All
// platform-specific code sits behind these functions (platform.cpp). Paths
// are UTF-8; on Windows they go to the wide API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace b1host::platform {

// An open file read and written at explicit 64-bit offsets.
class RawFile {
 public:
  enum class Mode {
    Read,         // an existing file, read-only
    CreateWrite,  // created or truncated, write-only
    Temporary,    // unnamed, read-write, gone when closed
  };
  // Null when the file cannot be opened or created (path unused for Temporary).
  static std::unique_ptr<RawFile> open(const std::string &path, Mode mode);
  ~RawFile();
  RawFile(const RawFile &) = delete;
  RawFile &operator=(const RawFile &) = delete;

  int64_t size() const;  // -1 when it cannot be told
  // Bytes read: fewer than `count` only at the end of the file; -1 on error.
  int64_t readAt(int64_t offset, void *buffer, size_t count);
  bool writeAt(int64_t offset, const void *bytes, size_t count);

 private:
  explicit RawFile(intptr_t native) : native_(native) {}
  intptr_t native_;  // a file descriptor, or a Windows HANDLE
};

// A loaded library: null with `error` set on failure. `keepMapped` leaves
// the code mapped after closeLibrary where the platform allows it.
void *openLibrary(const std::string &path, bool keepMapped, std::string *error);
void *libraryFunction(void *library, const char *name);
void closeLibrary(void *library);

std::string executablePath();  // empty when unknown
char pathSeparator();

}  // namespace b1host::platform
