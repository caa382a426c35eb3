// Which entries a command works on: the PATTERNs a user gave to choose
// them, and the -x patterns that leave some out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_session.h"

namespace b1cli {

// True when the pattern (as pathAsTyped gives it) matches the entry's path
// with its bytes as they are or as `list` shows them.
bool entryMatches(const std::string &pattern, const ArchiveEntry &entry);
// True when the entry is the one a typed path names.
bool entryNamed(const std::string &path, const ArchiveEntry &entry);

// True when an exclude pattern matches the name (levels joined by '/' or
// '\', bytes as they are or as `list` shows them). A pattern without '/'
// is matched against each level, one with '/' against the whole path.
bool nameExcluded(const std::vector<std::string> &excludes, const std::string &name);

// Patterns as typed, in the form the matching takes: '\' as '/', a
// folder's trailing '/' dropped.
std::vector<std::string> typedPatterns(const std::vector<std::string> &typed);

struct Selection {
  std::vector<const ArchiveEntry *> entries;  // in archive order
  uint64_t excluded = 0;                      // entries chosen, then left out by an exclude
  std::vector<std::string> unmatched;         // patterns that match no entry
};

// The entries that match one of `patterns` (all when there are none), less
// those an exclude pattern matches. Both lists as typedPatterns gives them.
Selection selectEntries(const std::vector<ArchiveEntry> &entries,
                        const std::vector<std::string> &patterns,
                        const std::vector<std::string> &excludes);

// "b1: ARCHIVE: no entry matches P" for each unmatched pattern; their count.
size_t reportUnmatched(const std::string &archivePath, const Selection &selection);

}  // namespace b1cli
