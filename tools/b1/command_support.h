// Steps many commands take: opening the archive, deciding on the progress
// line, an entry's bytes to standard output.
#pragma once

#include <string>

#include "archive_session.h"
#include "cli_args.h"
#include "progress.h"

namespace b1cli {

// Opens the archive; on failure prints "b1: ARCHIVE: why" and returns false.
bool openArchive(ArchiveSession &session, const std::string &archivePath, bool rootEntry);

// The progress line is drawn only for a terminal, and never with -q.
bool progressWanted(const ParsedArgs &parsed);

// Writes a file entry's bytes to standard output. Returns why they are not
// all there (empty when they are); `outputFailed` when standard output
// itself could not take them.
std::string writeEntryToStdout(ArchiveSession &session, const ArchiveEntry &entry,
                               Progress *progress, bool &outputFailed);

}  // namespace b1cli
