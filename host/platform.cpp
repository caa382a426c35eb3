/*
 * Implements positioned file access, library loading and the executable path twice, over Win32 and
 * over POSIX calls, with the preprocessor choosing one set. RawFile holds its native handle as an
 * integer: the static open is where a handle is obtained, and the destructor closes it. Reads and
 * writes carry their own offset and loop over pieces until the request is done, so callers need no
 * seek and no retry after a partial transfer.
 */
#include "platform.h"

#include <cstdio>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#endif

namespace b1host::platform {

#ifdef _WIN32

namespace {

HANDLE handleOf(intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

// Splits a 64-bit offset into the two 32-bit halves Win32 expects: 0x100000010 becomes Offset 0x10
// and OffsetHigh 1. ReadFile and WriteFile take their position from this record even on a handle
// opened for synchronous use.
OVERLAPPED at(int64_t offset) {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  place.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return place;
}

// Paths are UTF-8 and go to the wide API, so that any name opens; a path
// that is not UTF-8 is taken in the ANSI code page, as the narrow API would.
std::wstring widePath(const std::string &path) {
  // MultiByteToWideChar treats a length of 0 as an error, so an empty path has to return early.
  if (path.empty()) return {};
  const int length = static_cast<int>(path.size());
  UINT page = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  // This call only measures. With MB_ERR_INVALID_CHARS it returns 0 for malformed UTF-8, and that
  // result selects the ANSI fallback. The second conversion below must use the same page and
  // flags, or the measured size would not fit.
  int wide = MultiByteToWideChar(page, flags, path.data(), length, nullptr, 0);
  if (wide == 0) {
    page = CP_ACP;
    flags = 0;
    wide = MultiByteToWideChar(page, flags, path.data(), length, nullptr, 0);
  }
  std::wstring out(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(page, flags, path.data(), length, out.data(), wide);
  return out;
}

std::string utf8Path(const wchar_t *path, size_t length) {
  const int count = static_cast<int>(length);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, path, count, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path, count, out.data(), bytes, nullptr, nullptr);
  return out;
}

HANDLE createTemporary() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  // When the buffer is too small, GetTempPathW returns the size it needs instead of failing, hence
  // the upper check.
  if (length == 0 || length > MAX_PATH) return INVALID_HANDLE_VALUE;
  // Passing 0 as the unique number makes this call create the file to reserve its name, so the
  // open below uses CREATE_ALWAYS on a file that already exists. Delete-on-close then removes it
  // along with the handle.
  if (GetTempFileNameW(folder, L"b1s", 0, name) == 0) return INVALID_HANDLE_VALUE;
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

}  // namespace

std::unique_ptr<RawFile> RawFile::open(const std::string &path, Mode mode) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (mode == Mode::Read) {
    // Sharing for writing lets the open succeed while another handle is still writing the file.
    handle = CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  } else if (mode == Mode::CreateWrite) {
    handle = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    handle = createTemporary();
  }
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not with null.
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<RawFile>(new RawFile(reinterpret_cast<intptr_t>(handle)));
}

RawFile::~RawFile() {
  CloseHandle(handleOf(native_));
}

int64_t RawFile::size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handleOf(native_), &size)) return -1;
  return size.QuadPart;
}

int64_t RawFile::readAt(int64_t offset, void *buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    OVERLAPPED place = at(offset + static_cast<int64_t>(done));
    // ReadFile counts in 32 bits, so one call is capped at 1 GiB: a request for 2.5 GiB goes out
    // as 1, 1 and 0.5 GiB.
    DWORD piece = static_cast<DWORD>(count - done > (1u << 30) ? (1u << 30) : count - done);
    DWORD got = 0;
    if (!ReadFile(handleOf(native_), static_cast<char *>(buffer) + done, piece, &got, &place)) {
      // A read that starts at the end of the file with an OVERLAPPED fails with this code instead
      // of delivering zero bytes. It ends the loop normally; other errors give -1 and drop the
      // count of pieces already read.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

bool RawFile::writeAt(int64_t offset, const void *bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    OVERLAPPED place = at(offset + static_cast<int64_t>(done));
    DWORD piece = static_cast<DWORD>(count - done > (1u << 30) ? (1u << 30) : count - done);
    DWORD put = 0;
    // A write that succeeds but moves no bytes also counts as failure, since the loop would
    // otherwise never advance.
    if (!WriteFile(handleOf(native_), static_cast<const char *>(bytes) + done, piece, &put,
                   &place) ||
        put == 0) {
      return false;
    }
    done += put;
  }
  return true;
}

void *openLibrary(const std::string &path, bool, std::string *error) {
  // Loads exactly the named file: a trailing dot stops LoadLibrary from
  // adding ".dll" to a name that has no extension.
  std::string exact = path;
  size_t name = exact.find_last_of("/\\");
  // The search starts at the last separator, so a dot in a folder name does not count:
  // "C:\v1.2\mod" becomes "C:\v1.2\mod.".
  if (exact.find('.', name == std::string::npos ? 0 : name) == std::string::npos) exact += '.';
  HMODULE library = LoadLibraryW(widePath(exact).c_str());
  if (!library)
    *error = "LoadLibrary failed for " + path + " (" + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void *>(library);
}

void *libraryFunction(void *library, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void *library) {
  FreeLibrary(static_cast<HMODULE>(library));
}

std::string executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A buffer that is too small gets a truncated path and a return value equal to its size, so
    // only a smaller length proves the path complete. The buffer doubles from 260 characters;
    // after a try with 33280 the loop gives up.
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    if (length < path.size()) return utf8Path(path.data(), length);
    if (path.size() >= 32768) return "";
    path.resize(path.size() * 2);
  }
}

char pathSeparator() {
  return '\\';
}

#else

// The casts to off_t in the pread and pwrite calls would cut larger offsets if the type had 32
// bits.
static_assert(sizeof(off_t) == 8, "the host needs 64-bit file offsets");

namespace {

// Closing the FILE releases only its own descriptor; the duplicate keeps the file open. If dup
// fails, its -1 passes through and open returns null.
int openTemporary() {
  std::FILE *file = std::tmpfile();
  if (!file) return -1;
  int fd = dup(fileno(file));  // the unnamed file lives as long as this descriptor
  std::fclose(file);
  return fd;
}

}  // namespace

std::unique_ptr<RawFile> RawFile::open(const std::string &path, Mode mode) {
  int fd = -1;
  if (mode == Mode::Read) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } else if (mode == Mode::CreateWrite) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } else {
    fd = openTemporary();
  }
  if (fd < 0) return nullptr;
  return std::unique_ptr<RawFile>(new RawFile(fd));
}

RawFile::~RawFile() {
  ::close(static_cast<int>(native_));
}

int64_t RawFile::size() const {
  struct stat status;
  if (fstat(static_cast<int>(native_), &status) != 0) return -1;
  return status.st_size;
}

int64_t RawFile::readAt(int64_t offset, void *buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    size_t piece = count - done > (1u << 30) ? (1u << 30) : count - done;
    ssize_t got = pread(static_cast<int>(native_), static_cast<char *>(buffer) + done, piece,
                        static_cast<off_t>(offset + static_cast<int64_t>(done)));
    // An error in a later piece discards the count so far: the caller gets -1, not a partial
    // length.
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool RawFile::writeAt(int64_t offset, const void *bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    size_t piece = count - done > (1u << 30) ? (1u << 30) : count - done;
    ssize_t put = pwrite(static_cast<int>(native_), static_cast<const char *>(bytes) + done, piece,
                         static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

void *openLibrary(const std::string &path, bool keepMapped, std::string *error) {
  // RTLD_NOW resolves the library's functions during loading, so a missing one fails here and not
  // at its first call. RTLD_NODELETE is what keeps the code mapped after dlclose.
  int flags = RTLD_NOW | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0);
  void *library = dlopen(path.c_str(), flags);
  if (!library) {
    // dlerror may return null, which must not be assigned to a std::string, hence the fallback
    // text.
    const char *why = dlerror();
    *error = why ? why : "dlopen failed for " + path;
  }
  return library;
}

void *libraryFunction(void *library, const char *name) {
  return dlsym(library, name);
}

void closeLibrary(void *library) {
  dlclose(library);
}

std::string executablePath() {
  char path[PATH_MAX + 1];
  ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  if (length <= 0) return "";
  // readlink does not terminate the string, so the length has to come from its result.
  return std::string(path, static_cast<size_t>(length));
}

char pathSeparator() {
  return '/';
}

#endif

}  // namespace b1host::platform
