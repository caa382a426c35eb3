#define _FILE_OFFSET_BITS 64

#include "staged_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace b1cli {

namespace {

constexpr size_t BUFFER_SIZE = 256 * 1024;
constexpr int NAME_ATTEMPTS = 100;

// The temporary files that exist now, made and removed on any thread. The
// interrupt handler removes them. A file is made and listed with the
// handler held off (MakingFile), and the list changes only with the
// handler held off (ListChange), so that no file is left behind: on
// Windows both take one lock, which the handler takes too; elsewhere the
// calling thread's signals are blocked, and the handler, run on another
// thread, first stops the making of files, waits for those being made to be
// listed, and takes the list's spin lock for good.
struct LiveTemporary {
  LiveTemporary *next;
#ifdef _WIN32
  std::wstring path;
#else
  std::string path;
#endif
};
LiveTemporary *liveTemporaries = nullptr;

#ifdef _WIN32

CRITICAL_SECTION listLock;
bool listLockReady = false;

class HandlerHeldOff {
 public:
  HandlerHeldOff() {
    if (listLockReady) EnterCriticalSection(&listLock);
  }
  ~HandlerHeldOff() {
    if (listLockReady) LeaveCriticalSection(&listLock);
  }
  HandlerHeldOff(const HandlerHeldOff &) = delete;
  HandlerHeldOff &operator=(const HandlerHeldOff &) = delete;
};
using MakingFile = HandlerHeldOff;
using ListChange = HandlerHeldOff;

// Runs on a thread of its own; the files are open with delete sharing, so
// they go as soon as the process has ended.
BOOL WINAPI removeOnControlEvent(DWORD) {
  EnterCriticalSection(&listLock);
  for (LiveTemporary *file = liveTemporaries; file; file = file->next) {
    DeleteFileW(file->path.c_str());
  }
  LeaveCriticalSection(&listLock);
  return FALSE;  // the default handler ends the process
}

#else

const int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// Lock-free, so that the handler may use them.
std::atomic_flag listLock = ATOMIC_FLAG_INIT;
std::atomic<int> filesBeingMade{0};
std::atomic<bool> handlerRuns{false};

void lockList() {
  while (listLock.test_and_set(std::memory_order_acquire)) {
  }
}

class SignalsHeldOff {
 public:
  SignalsHeldOff() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : HANDLED_SIGNALS) sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
  }
  ~SignalsHeldOff() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeldOff(const SignalsHeldOff &) = delete;
  SignalsHeldOff &operator=(const SignalsHeldOff &) = delete;

 private:
  sigset_t saved_;
};

class MakingFile {
 public:
  MakingFile() {
    filesBeingMade.fetch_add(1);
    if (!handlerRuns.load()) return;
    // The handler has begun and the process is ending: make nothing more.
    filesBeingMade.fetch_sub(1);
    for (;;) pause();
  }
  ~MakingFile() { filesBeingMade.fetch_sub(1); }
  MakingFile(const MakingFile &) = delete;
  MakingFile &operator=(const MakingFile &) = delete;

 private:
  SignalsHeldOff held_;
};

class ListChange {
 public:
  ListChange() { lockList(); }
  ~ListChange() { listLock.clear(std::memory_order_release); }
  ListChange(const ListChange &) = delete;
  ListChange &operator=(const ListChange &) = delete;

 private:
  SignalsHeldOff held_;
};

// Removes the temporary files, then lets the signal take its default
// course once the handler returns, so the exit status is the usual one.
// The threads making a file or changing the list have their signals
// blocked, so they are others, which go on.
void removeOnSignal(int sig) {
  handlerRuns.store(true);
  while (filesBeingMade.load() != 0) {
  }
  lockList();
  for (LiveTemporary *file = liveTemporaries; file; file = file->next) unlink(file->path.c_str());
  signal(sig, SIG_DFL);
  raise(sig);
}

#endif

// Called with a ListChange held.
LiveTemporary *registerTemporary(const std::string &path) {
  auto *file = new LiveTemporary{nullptr, {}};
#ifdef _WIN32
  file->path = widened(path);
#else
  file->path = path;
#endif
  file->next = liveTemporaries;
  liveTemporaries = file;
  return file;
}

void unregisterTemporary(const std::string &path) {
#ifdef _WIN32
  std::wstring key = widened(path);
#else
  const std::string &key = path;
#endif
  LiveTemporary *gone = nullptr;
  {
    ListChange change;
    for (LiveTemporary **link = &liveTemporaries; *link; link = &(*link)->next) {
      if ((*link)->path == key) {
        gone = *link;
        *link = gone->next;
        break;
      }
    }
  }
  delete gone;
}

std::string temporaryName(const std::string &target, int attempt) {
  static std::atomic<unsigned> counter{0};
#ifdef _WIN32
  unsigned long process = GetCurrentProcessId();
#else
  unsigned long process = static_cast<unsigned long>(getpid());
#endif
  std::string name = ".b1tmp-" + std::to_string(process) + "-" + std::to_string(++counter) + "-" +
                     std::to_string(attempt);
  std::string folder = folderOf(target);
  return folder == "." ? name : joinPath(folder, name);
}

// Opens an existing file for writing; NO_HANDLE on failure.
intptr_t openExisting(const std::string &path, SystemError &error) {
#ifdef _WIN32
  HANDLE handle =
      CreateFileW(widened(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = lastSystemError();
    return -1;
  }
  return reinterpret_cast<intptr_t>(handle);
#else
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) error = lastSystemError();
  return fd;
#endif
}

// Creates the file only when nothing has that name; NO_HANDLE on failure.
intptr_t createNew(const std::string &path, SystemError &error) {
#ifdef _WIN32
  HANDLE handle =
      CreateFileW(widened(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = lastSystemError();
    return -1;
  }
  return reinterpret_cast<intptr_t>(handle);
#else
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) error = lastSystemError();
  return fd;
#endif
}

bool nameTaken(const SystemError &error) {
#ifdef _WIN32
  return error.code == ERROR_FILE_EXISTS || error.code == ERROR_ALREADY_EXISTS;
#else
  return error.code == EEXIST;
#endif
}

bool writeAll(intptr_t handle, const uint8_t *bytes, size_t count, SystemError &error) {
  while (count > 0) {
#ifdef _WIN32
    DWORD piece = static_cast<DWORD>(count > (1u << 30) ? (1u << 30) : count);
    DWORD put = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle), bytes, piece, &put, nullptr) || put == 0) {
      error = lastSystemError();
      return false;
    }
#else
    ssize_t put = ::write(static_cast<int>(handle), bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = put < 0 ? lastSystemError() : SystemError{ENOSPC, std::strerror(ENOSPC)};
      return false;
    }
#endif
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

void removeTemporaryFilesOnInterrupt() {
#ifdef _WIN32
  if (!listLockReady) {
    InitializeCriticalSection(&listLock);
    listLockReady = true;
    SetConsoleCtrlHandler(&removeOnControlEvent, TRUE);
  }
#else
  for (int sig : HANDLED_SIGNALS) {
    struct sigaction action {};
    struct sigaction previous {};
    sigaction(sig, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;
    action.sa_handler = &removeOnSignal;
    sigemptyset(&action.sa_mask);
    for (int other : HANDLED_SIGNALS) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
  }
#endif
}

StagedFile::~StagedFile() {
  discard();
}

bool StagedFile::create(const std::string &target, SystemError &error) {
  discard();
  target_ = target;
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string candidate = temporaryName(target, attempt);
    {
      // Made and listed in one step, so that no signal can leave it behind.
      MakingFile making;
      handle_ = createNew(candidate, error);
      if (handle_ != NO_HANDLE) {
        ListChange change;
        registerTemporary(candidate);
      }
    }
    if (handle_ != NO_HANDLE) {
      temporary_ = candidate;
      buffer_.reserve(BUFFER_SIZE);
      return true;
    }
    if (!nameTaken(error)) return false;
  }
  return false;
}

bool StagedFile::reopen(SystemError &error) {
  if (isOpen()) return true;
  if (temporary_.empty()) {
    error = {EBADF, "the file is gone"};
    return false;
  }
  handle_ = openExisting(temporary_, error);
  if (!isOpen()) return false;
  buffer_.reserve(BUFFER_SIZE);
  return true;
}

bool StagedFile::flush(SystemError &error) {
  if (buffer_.empty()) return true;
  bool ok = writeAll(handle_, buffer_.data(), buffer_.size(), error);
  buffer_.clear();
  return ok;
}

bool StagedFile::write(const void *bytes, size_t count, SystemError &error) {
  if (!isOpen()) {
    error = {EBADF, "the file is not open"};
    return false;
  }
  const auto *from = static_cast<const uint8_t *>(bytes);
  if (buffer_.size() + count > BUFFER_SIZE && !flush(error)) return false;
  if (count >= BUFFER_SIZE) return writeAll(handle_, from, count, error);
  buffer_.insert(buffer_.end(), from, from + count);
  return true;
}

void StagedFile::closeHandle() {
  if (!isOpen()) return;
#ifdef _WIN32
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
  ::close(static_cast<int>(handle_));
#endif
  handle_ = NO_HANDLE;
}

bool StagedFile::close(SystemError &error) {
  if (!isOpen()) return !temporary_.empty();
  bool ok = flush(error);
#ifdef _WIN32
  if (!CloseHandle(reinterpret_cast<HANDLE>(handle_)) && ok) {
    error = lastSystemError();
    ok = false;
  }
#else
  if (::close(static_cast<int>(handle_)) != 0 && ok) {
    error = lastSystemError();
    ok = false;
  }
#endif
  handle_ = NO_HANDLE;
  return ok;
}

bool StagedFile::commitAs(const std::string &target, bool replace, SystemError &error) {
  if (!close(error)) return false;
  if (!renameFile(temporary_, target, replace, error)) return false;
  target_ = target;
  unregisterTemporary(temporary_);
  temporary_.clear();
  return true;
}

void StagedFile::discard() {
  buffer_.clear();
  closeHandle();
  if (temporary_.empty()) return;
  SystemError ignored;
  removeFile(temporary_, ignored);
  unregisterTemporary(temporary_);
  temporary_.clear();
}

}  // namespace b1cli
