#include "command_support.h"

#include <cstdio>

#include "entry_paths.h"
#include "files.h"
#include "glob.h"
#include "messages.h"

namespace b1cli {

bool readCommandLine(const std::string &command, const Arguments &args,
                     const std::vector<OptionSpec> &specs, size_t operandsMin, size_t operandsMax,
                     ParsedArgs &parsed, int &status) {
  parsed = parseArgs(args, specs);
  if (parsed.help) {
    std::fputs(usageText(command).c_str(), stdout);
    status = EXIT_ALL_WELL;
    return false;
  }
  if (!parsed.error.empty()) {
    status = usageError(command, parsed.error);
    return false;
  }
  if (parsed.operands.size() < operandsMin) {
    status = usageError(command, parsed.operands.empty() ? "no archive given" : "too few operands");
    return false;
  }
  if (parsed.operands.size() > operandsMax) {
    status = usageError(command, "unexpected operand '" + parsed.operands[operandsMax] + "'");
    return false;
  }
  return true;
}

bool openArchive(ArchiveSession &session, const std::string &archivePath, bool rootEntry) {
  std::string message;
  if (session.open(archivePath, rootEntry, message)) return true;
  printError(archivePath, message);
  return false;
}

bool entryMatches(const std::string &pattern, const ArchiveEntry &entry) {
  return pathMatches(pattern, displayPath(entry.name)) ||
         pathMatches(pattern, shownPath(entry.name));
}

bool entryNamed(const std::string &path, const ArchiveEntry &entry) {
  return displayPath(entry.name) == path || shownPath(entry.name) == path;
}

bool progressWanted(const ParsedArgs &parsed) {
  return !parsed.has("-q") && isTerminal(stderr);
}

}  // namespace b1cli
