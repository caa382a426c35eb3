/*
 * Turns stored entry names into the forms that are shown, compared and written to disk. Display
 * works level by level: shownPath passes each level through levelName, and listedPath adds
 * terminal escaping. For writing, safeRelativePath splits a name and has levelRefusal judge each
 * level's raw bytes before levelName escapes them. storedLevelRefusal applies the same test when
 * names go into an archive, so both directions share one set of rules.
 */
#include "entry_paths.h"

#include <cctype>

#include "text_format.h"

namespace b1cli {

namespace {

bool isLevelSeparator(char c) {
  return c == '/' || c == '\\';
}

bool hasDriveLetter(const std::string &name) {
  return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

#ifdef _WIN32
bool isDeviceName(const std::string &part) {
  // An extension does not stop a name from meaning the device: "nul.txt" and "con .log" are cut to
  // "NUL" and "CON" before the comparison.
  std::string base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char &c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$") {
    return true;
  }
  // COM0 to COM9 and LPT0 to LPT9 match; "COM10" has five characters and passes.
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '0' && base[3] <= '9';
}
#endif

// Why one level cannot be written, or empty when it can.
std::string levelRefusal(const std::string &part) {
  if (part.empty()) return "it has an empty level";
  if (part == ".") return "it has a \".\" level";
  if (part == "..") return "it has a \"..\" level";
  for (char c : part) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return "it holds a control character";
  }
#ifdef _WIN32
  for (char c : part) {
    if (c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
      return std::string("it holds the character ") + c + ", which Windows cannot store";
    }
  }
  if (part.back() == '.' || part.back() == ' ') {
    return "a level ends in a dot or a space, which Windows drops";
  }
  if (isDeviceName(part)) return "it names the Windows device " + part;
#endif
  return "";
}

}  // namespace

std::string displayPath(const std::string &entryName) {
  std::string shown = entryName;
  for (char &c : shown) {
    if (c == '\\') c = '/';
  }
  return shown;
}

std::string pathAsTyped(const std::string &typed) {
  std::string path = displayPath(typed);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string levelName(const std::string &level) {
  return percentEscapedUnlessUtf8(level);
}

std::string shownPath(const std::string &entryName) {
  std::string shown, level;
  // The added backslash closes the last level, so the loop flushes it like the others; the '/'
  // this leaves at the end is popped below. An empty name comes out empty.
  for (char c : entryName + '\\') {
    if (!isLevelSeparator(c)) {
      level += c;
      continue;
    }
    shown += levelName(level) + '/';
    level.clear();
  }
  shown.pop_back();
  return shown;
}

std::string listedPath(const std::string &entryName, bool folder) {
  std::string shown = terminalSafe(shownPath(entryName));
  // A name that already ends in a separator keeps its one '/' instead of getting a second.
  if (folder && (shown.empty() || shown.back() != '/')) shown += '/';
  return shown;
}

std::string storedLevelRefusal(const std::string &level) {
  // Tested before levelRefusal, which lets a backslash through: stored as it is, "a\b" would be
  // read back as two levels.
  if (level.find('\\') != std::string::npos) {
    return "a backslash cannot be stored in a name (the archive separates levels with it)";
  }
  std::string refusal = levelRefusal(level);
  return refusal.empty() ? "" : refusal + ", which extraction refuses";
}

SafePath safeRelativePath(const std::string &entryName) {
  SafePath safe;
  if (entryName.empty()) {
    safe.refusal = "the name is empty";
    return safe;
  }
  if (isLevelSeparator(entryName[0])) {
    safe.refusal = "it is an absolute path";
    return safe;
  }
  // "C:x" has no leading separator, so the absolute path test above does not catch it.
  if (hasDriveLetter(entryName)) {
    safe.refusal = "it starts with a drive letter";
    return safe;
  }
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < entryName.size() && !isLevelSeparator(entryName[end])) ++end;
    std::string part = entryName.substr(start, end - start);
    std::string refusal = levelRefusal(part);
    if (!refusal.empty()) {
      // Levels accepted before the bad one are dropped, so a refused name leaves no partial path
      // behind.
      safe.parts.clear();
      safe.refusal = refusal;
      return safe;
    }
    safe.parts.push_back(levelName(part));
    if (safe.parts.back() != part) safe.escaped = true;
    // A name ending in a separator does not stop here: "a\" goes round once more with an empty
    // level and is refused.
    if (end == entryName.size()) break;
    start = end + 1;
  }
  safe.ok = true;
  return safe;
}

}  // namespace b1cli
