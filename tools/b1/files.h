// The few file-system services the b1 tool needs, with the platform code
// kept in files.cpp. Paths are byte strings in the platform's narrow form,
// the same form the stand-in host opens files with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace b1cli {

enum class NodeKind { Missing, File, Folder, Link, Other };

// What is at `path`, without following a final symbolic link (a Windows
// reparse point counts as a link).
NodeKind nodeKind(const std::string &path);
// What is at `path` after following links.
NodeKind targetKind(const std::string &path);

// Creates one folder; false with `error` set.
bool makeFolder(const std::string &path, std::string &error);
// Creates a folder and its missing parents, following links as the user's
// own paths may; false with `error` set.
bool makeFolderTree(const std::string &path, std::string &error);
// Removes a file or a link (never what a link points to).
bool removeFile(const std::string &path, std::string &error);

// Names in a folder, without "." and ".."; false with `error` set.
bool folderNames(const std::string &path, std::vector<std::string> &names, std::string &error);
// Size of a file after following links; false with `error` set.
bool fileSize(const std::string &path, uint64_t &size, std::string &error);

// The absolute path of an existing file, links resolved; `path` itself when
// that cannot be told.
std::string fullPath(const std::string &path);
// `folder` + the platform's separator + `name`.
std::string joinPath(const std::string &folder, const std::string &name);
char nativeSeparator();
bool isSeparator(char c);

bool isTerminal(std::FILE *stream);
// Switches a standard stream to binary mode (Windows; elsewhere a no-op).
void setBinaryMode(std::FILE *stream);
// Text of the last system error (errno, or GetLastError on Windows).
std::string lastSystemError();

}  // namespace b1cli
