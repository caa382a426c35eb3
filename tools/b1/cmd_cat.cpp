// b1 cat: one file entry's bytes to standard output.
#include <cstdio>

#include "command_support.h"
#include "entry_paths.h"
#include "messages.h"
#include "output_streams.h"

namespace b1cli {

int runCat(const Arguments &args) {
  static const std::vector<OptionSpec> specs = {};
  ParsedArgs parsed;
  int status = EXIT_ALL_WELL;
  if (!readCommandLine("cat", args, specs, 2, 2, parsed, status)) return status;
  const std::string &archivePath = parsed.operands[0];
  std::string wanted = pathAsTyped(parsed.operands[1]);

  ArchiveSession session;
  if (!openArchive(session, archivePath, false)) return EXIT_USAGE;
  const ArchiveEntry *found = nullptr;
  for (const ArchiveEntry &entry : session.entries()) {
    if (entryNamed(wanted, entry)) {
      found = &entry;
      if (!entry.folder) break;  // a file of that name wins over a folder
    }
  }
  if (!found) {
    printError(archivePath, "no entry " + wanted);
    return EXIT_SOME_FAILED;
  }
  if (found->folder) {
    printError(archivePath, wanted + " is a folder");
    return EXIT_SOME_FAILED;
  }

  StdoutOutput out;
  MeteredOutput meter;
  int32_t code = session.extract(found->index, meterOutput(meter, stdoutOutput(out), nullptr));
  std::string problem;
  if (code != 0) {
    problem = extractFailureText(code);
  } else if (meter.failed() || out.failed) {
    problem =
        "cannot write to standard output" + (out.error.text.empty() ? "" : ": " + out.error.text);
  } else if (meter.bytesWritten != found->size) {
    problem = "damaged data: " + std::to_string(meter.bytesWritten) + " of " +
              std::to_string(found->size) + " bytes found";
  }
  if (problem.empty()) return EXIT_ALL_WELL;
  printError(archivePath, wanted + ": " + problem);
  return EXIT_SOME_FAILED;
}

}  // namespace b1cli
