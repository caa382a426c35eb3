// The command table as plain text: `b1 --help` and `b1 COMMAND --help`,
// and the pieces the man page shares with them.
#pragma once

#include <string>
#include <vector>

#include "command_specs.h"

namespace b1cli {

struct Paragraph {
  bool verbatim = false;  // shown as it is, each line less its first two spaces
  std::string text;
};

// The paragraphs of a text (see CommandSpec), in order.
std::vector<Paragraph> paragraphsOf(const std::string &text);
// The paragraphs of several texts, one after the other.
std::vector<Paragraph> paragraphsOf(std::span<const char *const> texts);

// The options of a command, -h, --help last.
std::vector<const OptionSpec *> optionsOf(const CommandSpec &command);

// "-C, --directory DIR", "--json".
std::string optionLabel(const OptionSpec &option);
// "[-C DIR]", "[--json]", "[-x PATTERN]...".
std::string optionSynopsis(const OptionSpec &option);

// b1 --help.
std::string overviewText();
// b1 COMMAND --help.
std::string usageText(const CommandSpec &command);

}  // namespace b1cli
