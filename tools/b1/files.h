// The few file-system services the b1 tool needs, with the platform code
// kept in files.cpp. Paths are UTF-8 byte strings; on Windows they are
// converted to UTF-16 for the wide API, so that any name works.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace b1cli {

// Why a file operation failed: the system's code (errno, or a Windows error
// code) and its text ("No space left on device").
struct SystemError {
  int code = 0;
  std::string text;
};

// The error of the call that just failed.
SystemError lastSystemError();

// True for failures that concern the folder rather than one name in it
// (permission denied, read-only, no space left): every later file there
// would fail the same way.
bool concernsFolder(const SystemError &error);

enum class NodeKind {
  Missing,  // nothing there
  File,
  Folder,
  Link,     // a symbolic link (on Windows, any reparse point)
  Other,    // a device, a pipe, a socket
  Unknown,  // cannot be told (permission denied, name too long, ...): see `error`
};

struct NodeInfo {
  NodeKind kind = NodeKind::Missing;
  uint64_t size = 0;    // files
  uint64_t device = 0;  // device and node number together identify a file or folder
  uint64_t node = 0;
  uint32_t links = 1;  // hard links to a file
  SystemError error;   // kind Unknown: why
};

// What is at `path`, without following a final symbolic link.
NodeInfo nodeInfo(const std::string &path);
// What is at `path` after following links (a link to nothing: Missing).
NodeInfo targetInfo(const std::string &path);
inline NodeKind nodeKind(const std::string &path) {
  return nodeInfo(path).kind;
}
inline NodeKind targetKind(const std::string &path) {
  return targetInfo(path).kind;
}

// Creates one folder; false with `error` set.
bool makeFolder(const std::string &path, SystemError &error);
// Creates a folder and its missing parents, following links as the user's
// own paths may; false with `error` set.
bool makeFolderTree(const std::string &path, SystemError &error);
// Removes a file or a link (never what a link points to).
bool removeFile(const std::string &path, SystemError &error);
// Renames `from` to `to` in the same folder. With `replace`, a file or link
// at `to` is replaced in one step; without it, an existing `to` is an error.
bool renameFile(const std::string &from, const std::string &to, bool replace, SystemError &error);

// Names in a folder, without "." and ".."; false with `error` set.
bool folderNames(const std::string &path, std::vector<std::string> &names, SystemError &error);
// fopen with a UTF-8 path; null with `error` set.
std::FILE *openFile(const std::string &path, const char *mode, SystemError &error);

// The absolute path of an existing file, links resolved; `path` itself when
// that cannot be told.
std::string fullPath(const std::string &path);
// A key that two paths built the same way share when they name the same
// file: the path itself, on Windows with case ignored, as its file
// systems ignore it.
std::string sameFileKey(const std::string &path);
// `folder` + the platform's separator + `name`.
std::string joinPath(const std::string &folder, const std::string &name);
// The folder part of a path ("." when there is none).
std::string folderOf(const std::string &path);
char nativeSeparator();
bool isSeparator(char c);

bool isTerminal(std::FILE *stream);
// Switches a standard stream to binary mode (Windows; elsewhere a no-op).
void setBinaryMode(std::FILE *stream);

#ifdef _WIN32
// UTF-8 to UTF-16 and back. A byte string that is not UTF-8 is taken in the
// ANSI code page; a lone surrogate becomes U+FFFD.
std::wstring widened(const std::string &utf8);
std::string narrowed(const wchar_t *text, size_t length);
#endif

}  // namespace b1cli
