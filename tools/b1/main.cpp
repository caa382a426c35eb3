// b1: lists, extracts, tests and creates B1 archives. It reads archives
// only through the b1reader module, which it loads as a host does.
#include <cstdio>
#include <string>

#include "cli_args.h"
#include "commands.h"
#include "console.h"
#include "messages.h"
#include "staged_file.h"
#include "usage/help_text.h"

namespace {

// What runs each command of the command table.
struct Command {
  const char *name;
  int (*run)(const b1cli::ParsedArgs &);
};

// A command needs a row here and a specification that findCommand returns under the same name;
// with only one of them, main calls it unknown.
const Command COMMANDS[] = {
    {"list", &b1cli::runList}, {"extract", &b1cli::runExtract}, {"cat", &b1cli::runCat},
    {"test", &b1cli::runTest}, {"info", &b1cli::runInfo},       {"create", &b1cli::runCreate},
};

// The result points into the static table, so it stays valid; null means that no row has the name.
const Command *commandNamed(const std::string &name) {
  for (const Command &command : COMMANDS) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// b1 --help, b1 help, b1 help COMMAND.
int printHelp(const b1cli::Arguments &args) {
  // args[0] is the help word itself, so the command to explain is args[1]. Words after it are
  // ignored.
  if (args.size() < 2) {
    b1cli::writeText(stdout, b1cli::overviewText());
    return b1cli::EXIT_ALL_WELL;
  }
  const b1cli::CommandSpec *spec = b1cli::findCommand(args[1]);
  if (!spec) return b1cli::usageError("", "unknown command '" + args[1] + "'");
  b1cli::writeText(stdout, b1cli::usageText(*spec));
  return b1cli::EXIT_ALL_WELL;
}

}  // namespace

int main(int argc, char **argv) {
  b1cli::Arguments args = b1cli::commandLineArguments(argc, argv);
  if (args.empty()) {
    // Without arguments the overview goes to stderr with a usage status; help that was asked for
    // goes to stdout and counts as success.
    b1cli::writeText(stderr, b1cli::overviewText());
    return b1cli::EXIT_USAGE;
  }
  // This refers into args, which must stay unchanged while it is used.
  const std::string &first = args[0];
  if (first == "--help" || first == "-h" || first == "help") return printHelp(args);
  if (first == "--version") {
    b1cli::writeText(stdout, b1cli::versionText());
    return b1cli::EXIT_ALL_WELL;
  }
  const b1cli::CommandSpec *spec = b1cli::findCommand(first);
  const Command *command = commandNamed(first);
  if (!spec || !command) return b1cli::usageError("", "unknown command '" + first + "'");

  b1cli::ParsedArgs parsed(*spec);
  std::string error;
  // Only the words after the command name are parsed: "b1 list x" passes just "x".
  if (!b1cli::parseCommandLine(b1cli::Arguments(args.begin() + 1, args.end()), parsed, error)) {
    return b1cli::usageError(spec->name, error);
  }
  if (parsed.help) {
    b1cli::writeText(stdout, b1cli::usageText(*spec));
    return b1cli::EXIT_ALL_WELL;
  }
  // Reached only when a command is about to run; help, version and usage errors have returned
  // before.
  b1cli::removeTemporaryFilesOnInterrupt();
  return command->run(parsed);
}
