/*
 * Picks the entries a command works on and keeps track of patterns that found nothing. Typed
 * patterns go through typedPatterns first, then selectEntries tests each entry against them and
 * against the excludes, and reportUnmatched prints what is left over. Names are compared both as
 * raw bytes and as shown, so a path copied from a listing also matches.
 */
#include "entry_selection.h"

#include "entry_paths.h"
#include "glob.h"
#include "messages.h"

namespace b1cli {

bool entryMatches(const std::string &pattern, const ArchiveEntry &entry) {
  return pathMatches(pattern, displayPath(entry.name)) ||
         pathMatches(pattern, shownPath(entry.name));
}

bool entryNamed(const std::string &path, const ArchiveEntry &entry) {
  return displayPath(entry.name) == path || shownPath(entry.name) == path;
}

bool nameExcluded(const std::vector<std::string> &excludes, const std::string &name) {
  if (excludes.empty()) return false;
  const std::string asIs = displayPath(name), shown = shownPath(name);
  for (const std::string &pattern : excludes) {
    if (excludeMatches(pattern, asIs) || excludeMatches(pattern, shown)) return true;
  }
  return false;
}

std::vector<std::string> typedPatterns(const std::vector<std::string> &typed) {
  std::vector<std::string> patterns;
  for (const std::string &pattern : typed) patterns.push_back(pathAsTyped(pattern));
  return patterns;
}

Selection selectEntries(const std::vector<ArchiveEntry> &entries,
                        const std::vector<std::string> &patterns,
                        const std::vector<std::string> &excludes) {
  Selection selection;
  std::vector<bool> used(patterns.size(), false);
  for (const ArchiveEntry &entry : entries) {
    bool wanted = patterns.empty();
    for (size_t i = 0; i < patterns.size(); ++i) {
      // The loop does not stop at the first match: a second pattern that fits the same entry must
      // be marked too, or it would be reported as unmatched.
      if (entryMatches(patterns[i], entry)) wanted = used[i] = true;
    }
    if (!wanted) continue;
    if (nameExcluded(excludes, entry.name)) {
      // The pattern stays marked as used, so an entry that is excluded does not make its pattern
      // unmatched.
      ++selection.excluded;
      continue;
    }
    // Points into the caller's vector, which must outlive the selection and not be resized
    // meanwhile.
    selection.entries.push_back(&entry);
  }
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (!used[i]) selection.unmatched.push_back(patterns[i]);
  }
  return selection;
}

size_t reportUnmatched(const std::string &archivePath, const Selection &selection) {
  for (const std::string &pattern : selection.unmatched) {
    printError(archivePath, "no entry matches " + pattern);
  }
  return selection.unmatched.size();
}

}  // namespace b1cli
