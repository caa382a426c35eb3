// The commands of b1, their options and their texts, in one table: the
// parser reads its options from it, and --help, the man page and the bash
// completion are all made from it, so that none can drift from another.
// Adding an option is adding a row to its command's table.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace b1cli {

// What an option's value or an operand is, for shell completion.
enum class Completion {
  Nothing,  // nothing to offer (a number, a pattern)
  Archive,  // a *.b1 file (the first volume of a multi-volume archive)
  Folder,   // a folder on disk
  Path,     // any file or folder on disk
  Entry,    // an entry path of the archive named by the first operand
  Command,  // a command name
};

struct OptionSpec {
  char shortName;         // 'l' for -l; 0 when there is none
  const char *longName;   // "--long": every option has one, and it is its key
  const char *valueName;  // "DIR" when the option takes a value; nullptr for a flag
  bool repeats;           // given more than once, every value counts (else the last)
  Completion value;       // what completes the value
  const char *help;       // text, as TextSpec below describes it
};

// Two options that cannot be given together, by their long names.
struct Conflict {
  const char *first;
  const char *second;
};

// Texts (descriptions, option help) are paragraphs separated by a blank
// line. A paragraph whose every line starts with two spaces is shown as it
// is (an example); every other one is filled to the width of the page.
struct CommandSpec {
  const char *name;
  const char *summary;   // a few words for the command list
  const char *operands;  // the operands as the usage line shows them: "ARCHIVE [PATTERN...]"
  size_t operandsMin;
  size_t operandsMax;
  const char *missingOperands;  // said when fewer than operandsMin are given (and some are)
  Completion firstOperand;
  Completion laterOperands;
  std::span<const char *const> description;  // texts, one after the other
  std::span<const OptionSpec> options;       // without -h, --help: every command has it
  std::span<const Conflict> conflicts;
  const char *notes;  // a text after the options, or nullptr
};

// -h, --help: understood by every command.
extern const OptionSpec HELP_OPTION;

// The tool as a whole: what its overview says before and after the list of
// commands.
struct ToolSpec {
  const char *summary;  // "list, extract, test and create B1 archives"
  std::span<const char *const> description;
  const char *exitStatus;
};

const ToolSpec &toolSpec();
std::span<const CommandSpec> commandSpecs();
// The command of that name, or null.
const CommandSpec *findCommand(const std::string &name);
// The option with that long name; the program stops when there is none,
// since that is a mistake in the code that asks, not in the command line.
const OptionSpec &optionNamed(const CommandSpec &command, const std::string &longName);
// "-l" for an option with a short name, else "--json": how messages name it.
std::string optionShownName(const OptionSpec &option);

}  // namespace b1cli
