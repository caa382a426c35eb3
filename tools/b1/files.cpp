// Gives the tool one set of file operations on UTF-8 paths, written once for Windows and once for
// POSIX, with the folder tree and path helpers at the end shared by both. On Windows paths go to
// the system through widened and names come back through narrowed; elsewhere the bytes pass
// straight through. Functions with a SystemError parameter fill it right after the failing call,
// before another call can overwrite the system's code. The macro has to precede every include, so
// that 32-bit POSIX builds get 64-bit file sizes.
#define _FILE_OFFSET_BITS 64

#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace b1cli {

#ifdef _WIN32

namespace {

std::string windowsErrorText(DWORD code) {
  wchar_t text[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text / sizeof text[0], nullptr);
  // System messages usually end in a full stop and a line break, which would split the tool's own
  // one-line message.
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                        text[length - 1] == L'.' || text[length - 1] == L' ')) {
    --length;
  }
  if (length == 0) return "system error " + std::to_string(code);
  return narrowed(text, length);
}

SystemError windowsError(DWORD code) {
  return {static_cast<int>(code), windowsErrorText(code)};
}

bool isAbsence(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Kind, size, identity and link count through a handle on the node itself
// (`follow` false: a reparse point is looked at, not what it points to).
NodeInfo infoOf(const std::string &path, bool follow) {
  NodeInfo info;
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. The access of 0 below asks
  // for no rights to the content, so a file that cannot be read can still be described.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle =
      CreateFileW(widened(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // An absent path is an answer, not an error: info goes back with its defaults.
    if (!isAbsence(code)) {
      info.kind = NodeKind::Unknown;
      info.error = windowsError(code);
    }
    return info;
  }
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle, &data)) {
    info.kind = NodeKind::Unknown;
    info.error = windowsError(GetLastError());
    CloseHandle(handle);
    return info;
  }
  CloseHandle(handle);
  DWORD attributes = data.dwFileAttributes;
  // Tested before the folder attribute, because a link to a folder carries both.
  if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    info.kind = NodeKind::Link;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = NodeKind::Folder;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    info.kind = NodeKind::Other;
  } else {
    info.kind = NodeKind::File;
  }
  // The size arrives in two 32-bit halves: high 1 and low 5 make 4294967301. The cast comes first,
  // as shifting a 32-bit value by 32 is undefined.
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.device = data.dwVolumeSerialNumber;
  info.node = (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  info.links = data.nNumberOfLinks;
  return info;
}

}  // namespace

std::wstring widened(const std::string &utf8) {
  // The conversion calls treat a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  int length = static_cast<int>(utf8.size());
  UINT page = CP_UTF8;
  int wide = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  // With MB_ERR_INVALID_CHARS, bytes that are not UTF-8 give 0, and the text is then read in the
  // ANSI code page. The second call has to use the same page and flags, or the measured length
  // would not fit.
  if (wide == 0) {
    page = CP_ACP;
    wide = MultiByteToWideChar(page, 0, utf8.data(), length, nullptr, 0);
  }
  std::wstring out(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(page, page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, utf8.data(), length,
                      out.data(), wide);
  return out;
}

std::string narrowed(const wchar_t *text, size_t length) {
  if (length == 0) return {};
  int count = static_cast<int>(length);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, count, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, count, out.data(), bytes, nullptr, nullptr);
  return out;
}

SystemError lastSystemError() {
  DWORD code = GetLastError();
  // With no Windows code set, the reason is taken from errno, where the C runtime leaves it.
  if (code != 0) return windowsError(code);
  return {errno, std::strerror(errno)};
}

bool concernsFolder(const SystemError &error) {
  switch (error.code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_PATH_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

NodeInfo nodeInfo(const std::string &path) {
  return infoOf(path, false);
}

NodeInfo targetInfo(const std::string &path) {
  return infoOf(path, true);
}

bool makeFolder(const std::string &path, SystemError &error) {
  if (CreateDirectoryW(widened(path).c_str(), nullptr)) return true;
  error = lastSystemError();
  return false;
}

bool removeFile(const std::string &path, SystemError &error) {
  std::wstring wide = widened(path);
  // DeleteFileW does not remove a link to a folder, so the attributes choose the call. If they
  // cannot be read, DeleteFileW is tried and its error is the one returned.
  DWORD attributes = GetFileAttributesW(wide.c_str());
  bool ok = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                ? RemoveDirectoryW(wide.c_str())  // a folder link: removes only the link
                : DeleteFileW(wide.c_str());
  if (!ok) error = lastSystemError();
  return ok;
}

bool renameFile(const std::string &from, const std::string &to, bool replace, SystemError &error) {
  // Without the flag the move fails when `to` exists. Copying is not allowed either, so a file
  // cannot be moved to another volume this way.
  DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  if (MoveFileExW(widened(from).c_str(), widened(to).c_str(), flags)) return true;
  error = lastSystemError();
  return false;
}

bool folderNames(const std::string &path, std::vector<std::string> &names, SystemError &error) {
  names.clear();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(widened(joinPath(path, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    error = lastSystemError();
    return false;
  }
  // FindFirstFileW has already delivered one item, so it is handled before the next is asked for.
  do {
    std::string name = narrowed(found.cFileName, wcslen(found.cFileName));
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  // Read before FindClose, which may change it. Any code but ERROR_NO_MORE_FILES means the listing
  // broke off, and names then holds only part of it.
  DWORD last = GetLastError();
  FindClose(search);
  if (last != ERROR_NO_MORE_FILES) {
    error = windowsError(last);
    return false;
  }
  return true;
}

std::FILE *openFile(const std::string &path, const char *mode, SystemError &error) {
  std::FILE *file = _wfopen(widened(path).c_str(), widened(mode).c_str());
  if (!file) error = {errno, std::strerror(errno)};
  return file;
}

std::string fullPath(const std::string &path) {
  const std::wstring wide = widened(path);
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  // The first call counts the closing null and the second does not: "C:\a" gives 5, then 4. A
  // length that is not smaller means the path grew in between and did not fit.
  if (length == 0 || length >= size) return path;
  return narrowed(full.data(), length);
}

char nativeSeparator() {
  return '\\';
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isTerminal(std::FILE *stream) {
  return _isatty(_fileno(stream)) != 0;
}

void setBinaryMode(std::FILE *stream) {
  // In text mode the C runtime would write each '\n' as "\r\n" and so alter binary output.
  _setmode(_fileno(stream), _O_BINARY);
}

#else

namespace {

NodeKind kindOfMode(mode_t mode) {
  if (S_ISLNK(mode)) return NodeKind::Link;
  if (S_ISDIR(mode)) return NodeKind::Folder;
  if (S_ISREG(mode)) return NodeKind::File;
  return NodeKind::Other;
}

SystemError errnoError(int code) {
  return {code, std::strerror(code)};
}

NodeInfo infoOf(const std::string &path, bool follow) {
  NodeInfo info;
  struct stat status;
  int result = follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status);
  if (result != 0) {
    // ENOTDIR means a level above is not a folder, so nothing can exist at the path. When
    // following, a link whose target is gone also counts as absent, though nodeInfo reports it as
    // a Link.
    if (errno != ENOENT && errno != ENOTDIR) {
      info.kind = NodeKind::Unknown;
      info.error = errnoError(errno);
    }
    return info;
  }
  info.kind = kindOfMode(status.st_mode);
  info.size = static_cast<uint64_t>(status.st_size);
  info.device = static_cast<uint64_t>(status.st_dev);
  info.node = static_cast<uint64_t>(status.st_ino);
  info.links = static_cast<uint32_t>(status.st_nlink);
  return info;
}

}  // namespace

SystemError lastSystemError() {
  return errnoError(errno);
}

bool concernsFolder(const SystemError &error) {
  switch (error.code) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case ENOTDIR:
    case ENOENT:
      return true;
    default:
      return false;
  }
}

NodeInfo nodeInfo(const std::string &path) {
  return infoOf(path, false);
}

NodeInfo targetInfo(const std::string &path) {
  return infoOf(path, true);
}

bool makeFolder(const std::string &path, SystemError &error) {
  // The mode is only an upper limit; the process's umask takes rights away from it.
  if (mkdir(path.c_str(), 0777) == 0) return true;
  error = lastSystemError();
  return false;
}

bool removeFile(const std::string &path, SystemError &error) {
  // Removes a link itself, not what it points to.
  if (unlink(path.c_str()) == 0) return true;
  error = lastSystemError();
  return false;
}

bool renameFile(const std::string &from, const std::string &to, bool replace, SystemError &error) {
  if (replace) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    error = lastSystemError();
    return false;
  }
  // A hard link fails when `to` exists, so nothing is replaced unasked;
  // where hard links are not supported, a check and a rename do.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  // This is the final answer; other errors may only mean that hard links do not work here, so they
  // go on to the check below.
  if (errno == EEXIST) {
    error = lastSystemError();
    return false;
  }
  struct stat status;
  // lstat, not stat: a link at `to` whose target is missing still occupies the name.
  if (lstat(to.c_str(), &status) == 0) {
    error = errnoError(EEXIST);
    return false;
  }
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  error = lastSystemError();
  return false;
}

bool folderNames(const std::string &path, std::vector<std::string> &names, SystemError &error) {
  names.clear();
  DIR *folder = opendir(path.c_str());
  if (!folder) {
    error = lastSystemError();
    return false;
  }
  // readdir returns null both at the end and on failure; only errno tells them apart, so it has to
  // start at 0.
  errno = 0;
  while (dirent *item = readdir(folder)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // Saved before closedir, which may set errno itself.
  int failure = errno;
  closedir(folder);
  if (failure != 0) {
    error = errnoError(failure);
    return false;
  }
  return true;
}

std::FILE *openFile(const std::string &path, const char *mode, SystemError &error) {
  std::FILE *file = std::fopen(path.c_str(), mode);
  if (!file) error = lastSystemError();
  return file;
}

std::string fullPath(const std::string &path) {
  // realpath resolves links and needs the path to exist; otherwise the path goes back as given.
  // The buffer it allocates is the caller's to free.
  char *full = realpath(path.c_str(), nullptr);
  if (!full) return path;
  std::string result = full;
  std::free(full);
  return result;
}

char nativeSeparator() {
  return '/';
}

bool isSeparator(char c) {
  return c == '/';
}

bool isTerminal(std::FILE *stream) {
  return isatty(fileno(stream)) != 0;
}

void setBinaryMode(std::FILE *) {}

#endif

bool makeFolderTree(const std::string &path, SystemError &error) {
  if (path.empty() || targetKind(path) == NodeKind::Folder) return true;
  size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  // The search starts at the last character that is not a separator: for "a/b/" end is 3, the cut
  // is 1 and the parent is "a".
  size_t cut = path.find_last_of(nativeSeparator() == '\\' ? "\\/" : "/", end ? end - 1 : 0);
  if (cut != std::string::npos && cut > 0) {
    std::string parent = path.substr(0, cut);
    // For "C:\x" the parent is "C:", a drive and not a folder that can be made.
    bool driveRoot = parent.size() == 2 && parent[1] == ':';
    // Parents come first, since makeFolder makes one level only.
    if (!driveRoot && !makeFolderTree(parent, error)) return false;
  }
  if (makeFolder(path.substr(0, end), error)) return true;
  // error stays filled in here, so callers must go by the result.
  if (targetKind(path) == NodeKind::Folder) return true;  // made meanwhile
  return false;
}

std::string sameFileKey(const std::string &path) {
#ifdef _WIN32
  std::wstring wide = widened(path);
  // Makes paths that differ only in case give one key. Only the text is compared: links and
  // relative paths are not resolved.
  if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return narrowed(wide.data(), wide.size());
#else
  return path;
#endif
}

std::string joinPath(const std::string &folder, const std::string &name) {
  // An empty folder must not add a separator, or "b" would become "/b", a path from the root.
  if (folder.empty()) return name;
  if (isSeparator(folder.back())) return folder + name;
  return folder + nativeSeparator() + name;
}

std::string folderOf(const std::string &path) {
  size_t cut = path.size();
  while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
  if (cut == 0) return ".";
  // The separator is kept, so "/b" gives "/" and not an empty path, and joinPath adds no second
  // one.
  return path.substr(0, cut);
}

}  // namespace b1cli
