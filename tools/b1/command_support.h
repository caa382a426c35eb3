// Steps every command takes: reading its command line, opening the archive.
#pragma once

#include <string>
#include <vector>

#include "archive_session.h"
#include "cli_args.h"
#include "commands.h"

namespace b1cli {

// Parses the command line of `command`. Returns false when the command is
// done already - help printed, or a usage error reported - with its exit
// status in `status`. `operandsMin`/`operandsMax` bound the operands.
bool readCommandLine(const std::string &command, const Arguments &args,
                     const std::vector<OptionSpec> &specs, size_t operandsMin, size_t operandsMax,
                     ParsedArgs &parsed, int &status);

// Opens the archive; on failure prints "b1: ARCHIVE: why" and returns false.
bool openArchive(ArchiveSession &session, const std::string &archivePath, bool rootEntry);

// True when the pattern (as pathAsTyped gives it) matches the entry's path
// with its bytes as they are or as `list` shows them.
bool entryMatches(const std::string &pattern, const ArchiveEntry &entry);
// True when the entry is the one a typed path names.
bool entryNamed(const std::string &path, const ArchiveEntry &entry);

// The progress line is drawn only for a terminal, and never with -q.
bool progressWanted(const ParsedArgs &parsed);

}  // namespace b1cli
