// Entry names as the module gives them (levels joined by backslashes) and
// the forms the tool shows and writes.
#pragma once

#include <string>
#include <vector>

namespace b1cli {

// The name with every backslash shown as '/'.
std::string displayPath(const std::string &entryName);

// The levels of an entry name that can be written below the extraction
// folder, or why it cannot be. '/' and '\' both separate levels.
struct SafePath {
  bool ok = false;
  std::vector<std::string> parts;
  std::string refusal;  // why the name is refused, when !ok
};

// Refuses names that could land outside the extraction folder or somewhere
// other than they say: an empty name, an absolute path, a drive letter, an
// empty, "." or ".." level, a control byte; on Windows also a ':' (data
// streams), the bytes <>"|?*, a level ending in a dot or a space (Windows
// drops those, so "..." would act as "..") and the device names (CON,
// NUL, COM1, ...).
SafePath safeRelativePath(const std::string &entryName);

}  // namespace b1cli
