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
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace b1cli {

#ifdef _WIN32

namespace {

std::string windowsErrorText(DWORD code) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) return "system error " + std::to_string(code);
  return std::string(text, length);
}

NodeKind kindOfAttributes(DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return NodeKind::Missing;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return NodeKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return NodeKind::Folder;
  return NodeKind::File;
}

}  // namespace

NodeKind nodeKind(const std::string &path) {
  return kindOfAttributes(GetFileAttributesA(path.c_str()));
}

NodeKind targetKind(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return NodeKind::Missing;
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? NodeKind::Folder : NodeKind::File;
}

bool makeFolder(const std::string &path, std::string &error) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  error = windowsErrorText(GetLastError());
  return false;
}

bool removeFile(const std::string &path, std::string &error) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  bool ok = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                ? RemoveDirectoryA(path.c_str())  // a folder link: removes only the link
                : DeleteFileA(path.c_str());
  if (!ok) error = windowsErrorText(GetLastError());
  return ok;
}

bool folderNames(const std::string &path, std::vector<std::string> &names, std::string &error) {
  names.clear();
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(joinPath(path, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    error = windowsErrorText(GetLastError());
    return false;
  }
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  DWORD last = GetLastError();
  FindClose(search);
  if (last != ERROR_NO_MORE_FILES) {
    error = windowsErrorText(last);
    return false;
  }
  return true;
}

bool fileSize(const std::string &path, uint64_t &size, std::string &error) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    error = windowsErrorText(GetLastError());
    return false;
  }
  size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

std::string fullPath(const std::string &path) {
  char full[MAX_PATH + 1];
  DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length > MAX_PATH) return path;
  return std::string(full, length);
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
  _setmode(_fileno(stream), _O_BINARY);
}

std::string lastSystemError() {
  DWORD code = GetLastError();
  if (code != 0) return windowsErrorText(code);
  return std::strerror(errno);
}

#else

namespace {

NodeKind kindOfMode(mode_t mode) {
  if (S_ISLNK(mode)) return NodeKind::Link;
  if (S_ISDIR(mode)) return NodeKind::Folder;
  if (S_ISREG(mode)) return NodeKind::File;
  return NodeKind::Other;
}

}  // namespace

NodeKind nodeKind(const std::string &path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return NodeKind::Missing;
  return kindOfMode(info.st_mode);
}

NodeKind targetKind(const std::string &path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return NodeKind::Missing;
  return kindOfMode(info.st_mode);
}

bool makeFolder(const std::string &path, std::string &error) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  error = std::strerror(errno);
  return false;
}

bool removeFile(const std::string &path, std::string &error) {
  if (unlink(path.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

bool folderNames(const std::string &path, std::vector<std::string> &names, std::string &error) {
  names.clear();
  DIR *folder = opendir(path.c_str());
  if (!folder) {
    error = std::strerror(errno);
    return false;
  }
  errno = 0;
  while (dirent *item = readdir(folder)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  int failure = errno;
  closedir(folder);
  if (failure != 0) {
    error = std::strerror(failure);
    return false;
  }
  return true;
}

bool fileSize(const std::string &path, uint64_t &size, std::string &error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    error = std::strerror(errno);
    return false;
  }
  size = static_cast<uint64_t>(info.st_size);
  return true;
}

std::string fullPath(const std::string &path) {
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

std::string lastSystemError() {
  return std::strerror(errno);
}

#endif

bool makeFolderTree(const std::string &path, std::string &error) {
  if (path.empty() || targetKind(path) == NodeKind::Folder) return true;
  size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  size_t cut = path.find_last_of(nativeSeparator() == '\\' ? "\\/" : "/", end ? end - 1 : 0);
  if (cut != std::string::npos && cut > 0) {
    std::string parent = path.substr(0, cut);
    bool driveRoot = parent.size() == 2 && parent[1] == ':';
    if (!driveRoot && !makeFolderTree(parent, error)) return false;
  }
  if (makeFolder(path.substr(0, end), error)) return true;
  if (targetKind(path) == NodeKind::Folder) return true;  // made meanwhile
  return false;
}

std::string joinPath(const std::string &folder, const std::string &name) {
  if (folder.empty()) return name;
  if (isSeparator(folder.back())) return folder + name;
  return folder + nativeSeparator() + name;
}

}  // namespace b1cli
