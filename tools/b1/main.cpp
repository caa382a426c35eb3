// b1: lists, extracts, tests and creates B1 archives. It reads archives
// only through the b1reader module, which it loads as a host does.
#include <cstdio>
#include <cstring>
#include <string>

#include "archive_session.h"
#include "commands.h"
#include "messages.h"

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
  if (argc < 2) {
    std::fputs(b1cli::usageText("").c_str(), stderr);
    return b1cli::EXIT_USAGE;
  }
  const char *first = argv[1];
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0 ||
      std::strcmp(first, "help") == 0) {
    std::string text = b1cli::usageText(argc > 2 ? argv[2] : "");
    if (text.empty())
      return b1cli::usageError("", std::string("unknown command '") + argv[2] + "'");
    std::fputs(text.c_str(), stdout);
    return b1cli::EXIT_ALL_WELL;
  }
  if (std::strcmp(first, "--version") == 0) {
    std::fputs((b1cli::versionText() + b1cli::moduleReport()).c_str(), stdout);
    return b1cli::EXIT_ALL_WELL;
  }
  for (const Command &command : COMMANDS) {
    if (std::strcmp(first, command.name) == 0) {
      return command.run(b1cli::Arguments(argv + 2, argv + argc));
    }
  }
  return b1cli::usageError("", std::string("unknown command '") + first + "'");
}
