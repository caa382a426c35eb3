// b1: lists, extracts, tests and creates B1 archives. It reads archives
// only through the b1reader module, which it loads as a host does.
#include <cstdio>
#include <string>

#include "commands.h"
#include "console.h"
#include "messages.h"
#include "staged_file.h"

namespace {

struct Command {
  const char *name;
  int (*run)(const b1cli::Arguments &);
};

const Command COMMANDS[] = {
    {"list", &b1cli::runList}, {"extract", &b1cli::runExtract}, {"cat", &b1cli::runCat},
    {"test", &b1cli::runTest}, {"info", &b1cli::runInfo},       {"create", &b1cli::runCreate},
};

}  // namespace

int main(int argc, char **argv) {
  b1cli::Arguments args = b1cli::commandLineArguments(argc, argv);
  if (args.empty()) {
    b1cli::writeText(stderr, b1cli::usageText(""));
    return b1cli::EXIT_USAGE;
  }
  const std::string &first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    std::string text = b1cli::usageText(args.size() > 1 ? args[1] : "");
    if (text.empty()) return b1cli::usageError("", "unknown command '" + args[1] + "'");
    b1cli::writeText(stdout, text);
    return b1cli::EXIT_ALL_WELL;
  }
  if (first == "--version") {
    b1cli::writeText(stdout, b1cli::versionText());
    return b1cli::EXIT_ALL_WELL;
  }
  b1cli::removeTemporaryFilesOnInterrupt();
  for (const Command &command : COMMANDS) {
    if (first == command.name) return command.run(b1cli::Arguments(args.begin() + 1, args.end()));
  }
  return b1cli::usageError("", "unknown command '" + first + "'");
}
