// Entry names as the module gives them (levels joined by backslashes) and
// the forms the tool shows and writes.
#pragma once

#include <string>
#include <vector>

namespace b1cli {

// The name with every backslash shown as '/', its bytes as they are.
std::string displayPath(const std::string &entryName);

// A path the user typed, in the form displayPath gives: '\' as '/', and the
// '/' that `list` puts after a folder dropped.
std::string pathAsTyped(const std::string &typed);

// One level of a name as it is shown and written to disk, the same on every
// platform: unchanged when it is UTF-8; otherwise each byte that is not part
// of a UTF-8 character is written %XX and each '%' as %25 (so "caf\xe9"
// becomes "caf%E9", and the bytes can be told back).
std::string levelName(const std::string &level);
// The entry's path with '/' between levels, each level as levelName gives it.
std::string shownPath(const std::string &entryName);

// The path as `list` prints it: shownPath, control bytes as \xNN (so that
// a name cannot break a listing into more lines), and a folder's trailing '/'.
std::string listedPath(const std::string &entryName, bool folder);

// The levels of an entry name that can be written below the extraction
// folder, or why it cannot be. '/' and '\' both separate levels.
struct SafePath {
  bool ok = false;
  std::vector<std::string> parts;  // as levelName gives them
  bool escaped = false;            // some level was not UTF-8
  std::string refusal;             // why the name is refused, when !ok
};

// Refuses names that could land outside the extraction folder or somewhere
// other than they say: an empty name, an absolute path, a drive letter, an
// empty, "." or ".." level, a control byte; on Windows also a ':' (data
// streams), the bytes <>"|?*, a level ending in a dot or a space (Windows
// drops those, so "..." would act as "..") and the device names (CON,
// NUL, COM1, ...).
SafePath safeRelativePath(const std::string &entryName);

// Why `create` must not store a level of a path: what extraction on this
// platform would refuse, and a backslash (the archive's own separator).
// Empty when it can be stored.
std::string storedLevelRefusal(const std::string &level);

}  // namespace b1cli
